#include "desktop/view_commands.h"

#include "desktop/windows.h"

#include <mutex>
#include <optional>

namespace desktop {

Result<json::Value> remember_view(CommandEnvironment& env, Call const& call)
{
    std::optional<session::View> view;
    if (auto const& given = call.args["view"]; !given.is_null()) {
        auto read = session::View::read(given);
        if (read.is_error())
            return Error("Invalid window view");
        TRY(session::View::validate(*read));
        view = read.release_value();
    }
    // The final flush of a quit writes the layout as it stood when every window agreed.
    if (env.connection.quitting.load(std::memory_order_acquire))
        return json::Value();
    {
        std::lock_guard lock(env.connection.windows_lock);
        if (auto found = env.connection.windows.find(call.label); found != env.connection.windows.end()) {
            // A page that has no view to report while it shows a document keeps the one it had.
            if (view || !found->second.document)
                found->second.view = std::move(view);
        }
    }
    env.host.record_bounds(call.label, false);
    persist_session(env.connection);
    return json::Value();
}

Result<json::Value> restore_keyboard(CommandEnvironment& env, Call const& call)
{
    if (!TRY(env.host.is_focused(call.label)))
        return json::Value(false);
    TRY(env.host.focus_page(call.label));
    return json::Value(true);
}

}
