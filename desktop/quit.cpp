/*
 * Runs a quit as a vote of the open windows, held in connection.quit under quit_lock. begin_quit
 * records a token and the labels to wait for, then sets the watchdog and asks the pages;
 * quit_ready_command strikes off one label per answer, and the last one flushes the store and
 * exits. Refusal, timeout and completion all clear the pending quit, so whichever comes first wins
 * and later answers or timers find nothing to do.
 */
#include "desktop/quit.h"


#include <fmt/format.h>

namespace desktop {

void begin_quit(Connection& connection, Host& host)
{
    auto const labels = host.window_labels();
    if (labels.empty()) {
        host.exit(0);
        return;
    }
    // The token is drawn even when the quit is then ignored, as window numbers are.
    auto const token = connection.sequence.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard lock(connection.quit_lock);
        if (connection.quit)
            return;
        connection.quit = PendingQuit { token, std::set<std::string>(labels.begin(), labels.end()) };
    }
    // The timer is not cancelled when a quit ends, so it carries its token: if quit 7 was refused
    // and quit 9 is pending, the timer of 7 sees a different token and returns. Both captured
    // references must outlive the wait.
    host.after(QUIT_WAIT, [&connection, &host, token] { quit_stalled(connection, host, token); });
    // The event reaches every page at each emission, so each page hears the token once per
    // window and answers it once.
    for (auto const& label : labels)
        if (host.has_window(label))
            host.emit("canvas-quit", json::Value(token), label);
}

void quit_stalled(Connection& connection, Host& host, uint64_t token)
{
    {
        std::lock_guard lock(connection.quit_lock);
        if (!connection.quit || connection.quit->token != token)
            return;
        connection.quit.reset();
    }
    host.emit("canvas-session-error", json::Value(std::string(QUIT_PAUSED)), std::nullopt);
}

Result<json::Value> quit_ready_command(CommandEnvironment& env, Call const& call)
{
    auto const token = *call.args["token"].get_u64();
    auto const ready = call.args["ready"].as_bool();
    auto& connection = env.connection;
    {
        std::lock_guard lock(connection.quit_lock);
        if (!connection.quit || connection.quit->token != token)
            return json::Value();
        if (!ready) {
            connection.quit.reset();
            (void)env.host.focus_window(call.label);
            return json::Value();
        }
        // Erasing a label that is already gone does nothing, so a repeated answer does not count
        // twice.
        connection.quit->awaited.erase(call.label);
        if (!connection.quit->awaited.empty())
            return json::Value();
        connection.quit.reset();
        connection.quitting.store(true, std::memory_order_release);
    }
    if (auto flushed = flush_store(connection); flushed.is_error()) {
        connection.quitting.store(false, std::memory_order_release);
        env.host.emit("canvas-session-error",
            json::Value(fmt::format("Cannot save the window layout: {}", flushed.error().full_text())), std::nullopt);
        (void)env.host.focus_window(call.label);
        return json::Value();
    }
    env.host.exit(0);
    return json::Value();
}

Result<json::Value> quit_app_command(CommandEnvironment& env, Call const&)
{
    begin_quit(env.connection, env.host);
    return json::Value();
}

}
