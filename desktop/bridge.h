// The bridge between the pages and the document service: "canvas_request" forwards a page's
// request over the private socket, stamping the window's identity on the editor-state methods and
// adding the window's start-up facts to a status answer; the watch long-polls the service's
// change cursor and tells every window "canvas-change" when it moves.
#pragma once

#include "desktop/commands.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace desktop {

// "canvas_request": the service method's result, or the service error and its causes.
Result<json::Value> canvas_request(CommandEnvironment& env, Call const& call);

// The change cursor of the watch. It starts empty, so the first answer only records the cursor;
// after that an answer whose cursor differs is a change, whatever its "changed" says. A service
// that is replaced answers with its own instance's cursor, which is one change.
class ChangeWatch {
public:
    // The next "watch_changes" request, waiting in the service up to 20 s.
    json::Value request() const;
    // Takes an answer: the payload of "canvas-change" when it is a change.
    std::optional<json::Value> take(json::Value const& answer);
    std::string const& cursor() const { return m_cursor; }

private:
    std::string m_cursor;
};

// How long the watch waits after a failed request before it asks again.
inline constexpr std::chrono::seconds WATCH_RETRY { 2 };

// Watches the service at `socket` for the life of the process: one request outstanding, sent
// again at once after each answer and WATCH_RETRY after a failure, keeping the cursor.
[[noreturn]] void watch_service_changes(std::string socket, std::function<void(json::Value)> changed);

}
