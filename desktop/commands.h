// The page's commands: one table of name, how it runs and its handler, as the service has one
// method table. A synchronous command runs on the run-loop thread; an asynchronous one on a
// worker thread of its own, so that a service call or a flush never stalls the windows. A command
// knows the window that called it and reaches the window system only through `Host`.
#pragma once

#include "desktop/windows.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace desktop {

// What the commands need of the window system; the shell implements it on the run-loop thread.
class Host {
public:
    virtual ~Host() = default;
    // Whether a window of that label exists.
    virtual bool has_window(std::string const& label) = 0;
    // Asks the window to take keyboard focus.
    virtual Result<void> focus_window(std::string const& label) = 0;
};

struct Call {
    // The label of the window whose page sent the command.
    std::string label;
    json::Value args;
};

struct CommandEnvironment {
    Connection& connection;
    Host& host;
};

enum class Mode : uint8_t { Synchronous, Asynchronous };

struct Command {
    std::string_view name;
    Mode mode;
    Result<json::Value> (*handler)(CommandEnvironment&, Call const&);
};

std::span<Command const> command_table();
// The command of that name, or nothing ("Command {} not found" is the caller's answer).
Command const* find_command(std::string_view name);

// The window's identity in the service's editor states: the process id, ":" and the label.
std::string window_id(std::string_view label);

}
