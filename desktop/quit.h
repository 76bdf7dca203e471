// The quit handshake: the application never ends behind an open window's back. A quit asks every
// window's page whether it may close ("canvas-quit" with a fresh token), waits for one
// "quit_ready" per window, and only when all are ready flushes the window layout and exits with
// status 0. One refusal cancels the quit and brings the refusing window forward; a window that
// stays silent for 10 seconds makes the quit pause with a message to every page.
#pragma once

#include "desktop/commands.h"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace desktop {

inline constexpr std::chrono::seconds QUIT_WAIT { 10 };
inline constexpr std::string_view QUIT_PAUSED
    = "Quit paused because a window did not respond. Your drafts are kept; try quitting again.";

// Starts a quit: exits at once without windows, does nothing while another quit is pending.
void begin_quit(Connection& connection, Host& host);
// The watchdog of the quit `token`: drops that quit if it is still pending and tells every page.
void quit_stalled(Connection& connection, Host& host, uint64_t token);

// "quit_ready" {"token", "ready"}: the calling window's answer; null on every path.
Result<json::Value> quit_ready_command(CommandEnvironment& env, Call const& call);
// "quit_app": starts a quit as the menu does.
Result<json::Value> quit_app_command(CommandEnvironment& env, Call const& call);

}
