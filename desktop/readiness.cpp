/*
 * Records how far each window's page has come and gives focus to windows. The flags sit in the
 * window records under windows_lock, and the last window to report itself restored triggers the
 * focus of the saved active window. Locks are released before the host is called.
 */
#include "desktop/readiness.h"

#include <algorithm>
#include <iostream>

namespace desktop {

Result<json::Value> window_ready(CommandEnvironment& env, Call const& call)
{
    {
        std::lock_guard lock(env.connection.windows_lock);
        if (auto found = env.connection.windows.find(call.label); found != env.connection.windows.end())
            found->second.ready = true;
    }
    std::cerr << "lumora window ready: " << call.label << "\n";
    return json::Value();
}

Result<json::Value> window_restored(CommandEnvironment& env, Call const& call)
{
    bool everyone = true;
    {
        std::lock_guard lock(env.connection.windows_lock);
        if (auto found = env.connection.windows.find(call.label); found != env.connection.windows.end())
            found->second.restored = true;
        // Judged under the same lock that sets the flag. With windows a and b, a's call still
        // finds b unrestored and skips the focus; b's call finds both done.
        everyone = std::all_of(env.connection.windows.begin(), env.connection.windows.end(),
            [](auto const& entry) { return entry.second.restored; });
    }
    if (everyone) {
        // The saved active window is focused once, by the call that finds every window restored.
        std::optional<std::string> active;
        {
            std::lock_guard lock(env.connection.pending_active_lock);
            // Taking the label out while locked means that a later call, which may also find every
            // window restored, gets nothing and does not steal the focus again.
            active = std::exchange(env.connection.pending_active, std::nullopt);
        }
        if (active && env.host.has_window(*active))
            (void)env.host.focus_window(*active);
    }
    persist_session(env.connection);
    std::cerr << "lumora view restored: " << call.label << "\n";
    return json::Value();
}

Result<json::Value> focus_window(CommandEnvironment& env, Call const& call)
{
    std::string const label(call.args["label"].as_string());
    bool known = false;
    {
        std::lock_guard lock(env.connection.windows_lock);
        known = env.connection.windows.contains(label);
    }
    if (!known || !env.host.has_window(label))
        return Error("Window not found");
    TRY(env.host.focus_window(label));
    return json::Value();
}

}
