// The document service on a bound socket: a thread per connection reads the one request line,
// answers "watch_changes" itself from the change stream and passes every other request through a
// bounded queue to one worker thread, which alone touches the Workspace, one request at a time,
// first in, first out. The worker builds every reply line, and after a successful changing
// request it advances the change cursor before the reply is written. A connection reads its line
// as service/request_line says: one deadline for the whole line, and room within the budget of all
// lines in flight. Running out of memory while a connection is served fails that connection only.
//
// A round trip pays for as few hand-offs between threads as it can: when a new connection's
// request line has arrived whole (a short one, in one read) by the time it is accepted, or within
// a moment after (the accept loop watches a few such connections for a few milliseconds beside
// the listener), the accept loop reads it and queues it for the worker with the connection
// itself, and the worker writes the reply (what the client's buffer cannot take at once is
// finished by a thread of its own) and closes it, so no connection thread is woken.
// "watch_changes", "shutdown", a line still coming and a line that does not read as a request go
// to a connection thread, with the bytes already read. The peer's user is checked for every
// connection; its reply's write time-out is a wait on the socket, not an option set on it.
//
// A line that arrived whole is answered by the accept loop itself, without waking the worker, with
// the reply the worker last wrote when that reply is one the handler says the same request gets
// again (RequestHandler::repeats: "status" for the workspace), the line reads as that very request
// (the same tokens; JSON whitespace aside) and the worker has been idle since with nothing queued:
// that reply is then exactly the one the worker would give at this point in the order of
// requests. A debug build queues the request all the same, and the worker stops when its own reply
// differs from the one given.
//
// "shutdown" is answered by the worker, which then takes no further entry: requests still queued
// are answered "Document service stopped" without being started. Once the reply is written the
// socket file is removed; a standalone service then ends its process with status 0 (after the
// worker has finished), while a service on a thread of a host program returns from serve.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "service/socket.h"
#include "workspace/workspace.h"

#include <cstddef>
#include <memory>
#include <string>

namespace service {

// The most connections served at once; one more is answered with an error line and closed, so
// that idle clients cannot use up the threads of the process.
inline constexpr size_t MAX_CONNECTIONS = 512;
// Requests waiting for the worker; connection threads wait while the queue is full.
inline constexpr size_t WORK_QUEUE_ENTRIES = 128;

// What answers the requests that reach the worker; the Workspace in the service. The worker also
// has it write each reply line (service/wire's reply_line by default), so that a handler that
// keeps the text of answers it gives again can copy it.
class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    virtual Result<json::Value> handle(json::Value const& request) = 0;
    virtual std::string reply(Result<json::Value> const& outcome);
    // Whether `request`, just answered with success, would get the same reply line again for as
    // long as no other request is handled, whatever happens outside meanwhile (on disk, on the
    // clock): the server may then give that line again itself. None does by default.
    virtual bool repeats(json::Value const& request);
    // Called once each reply line of the worker is written, or handed to the thread that writes
    // it: what the handler kept to free only after the reply (the Workspace's replaced revision)
    // is freed here.
    virtual void after_reply() { }
};

enum class ServeMode : uint8_t {
    // The service is the process: "shutdown" ends it with exit status 0.
    Standalone,
    // The service runs on a thread of a host program: "shutdown" stops serving and serve
    // returns; a "shutdown" meant for standalone services only is refused.
    InProcess,
};

// Serves until an accept fails (its error is returned) or, in process, until "shutdown" (then
// success). On return the worker has finished and the listener is dropped.
Result<void> serve(LocalListener listener, std::unique_ptr<RequestHandler> handler, ServeMode mode);
Result<void> serve(LocalListener listener, workspace::Workspace workspace, ServeMode mode);

// The reply to a request whose handling failed unexpectedly (an exception escaped the method).
Error guarded(json::Value const& request);

}
