// The one client operation of the local document service: send one request, read one reply.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"

#include <string>

namespace service {

// Connects to the socket, writes the request as one line of compact JSON, reads one reply line
// and closes; blocks for the whole exchange (a 90-second read and 15-second write time-out) and
// never retries. Returns the reply's "result" (null when it has none). A failure the service
// reports comes back with exactly the reply's "error" text and no cause, so callers can show it
// unchanged; a service that does not listen is "No local document service at {path}; start serve
// or the desktop app". Any thread may call it at any time.
Result<json::Value> call(std::string const& socket_path, json::Value const& request);

}
