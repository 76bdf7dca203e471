/*
 * Carries one request and its reply over a fresh socket connection, checks size and encoding
 * before parsing, and unwraps the reply's envelope into a result or an error.
 */
#include "service/client.h"

#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/utf.h"
#include "service/wire.h"

#include <chrono>

namespace service {

Result<json::Value> call(std::string const& socket_path, json::Value const& request)
{
    auto connected = connect(socket_path);
    if (connected.is_error())
        return connected.release_error().with_context(
            "No local document service at " + socket_path + "; start serve or the desktop app");
    auto const socket = connected.release_value();
    TRY(set_timeouts(socket, std::chrono::seconds(90), std::chrono::seconds(15)));
    auto line = json::write_compact(request);
    // Tested before the newline goes on, so a request of exactly MAX_REQUEST_BYTES passes and is
    // sent one byte longer.
    if (line.size() > MAX_REQUEST_BYTES)
        return Error("Request too large");
    line.push_back('\n');
    TRY(send_all(socket, line));
    auto const reply = TRY(read_line(socket, MAX_REPLY_BYTES));
    if (!utf::is_valid(reply))
        return Error(std::string(k_invalid_utf8));
    auto parsed = json::read_strict(reply);
    if (parsed.is_error())
        return parsed.release_error().with_context("Malformed local service response");
    auto const& envelope = parsed.value();
    if (envelope["ok"].get_bool() == true)
        return envelope["result"];
    // An "ok" that is missing or not a boolean also lands here; without a string "error" the
    // general message below applies.
    if (auto const error = envelope["error"].get_string())
        return Error(std::string(*error));
    return Error("Local service failed");
}

}
