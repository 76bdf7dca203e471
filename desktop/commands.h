// The page's commands: one table of name, how it runs and its handler, as the service has one
// method table. A synchronous command runs on the run-loop thread; an asynchronous one on a
// worker thread of its own, so that a service call or a flush never stalls the windows. A command
// knows the window that called it and reaches the window system only through `Host`.
#pragma once

#include "desktop/windows.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

namespace clipboard {
class Board;
}
struct DialogRequest;

// What the commands need of the window system; the shell implements it on the run-loop thread.
class Host {
public:
    virtual ~Host() = default;
    // Whether a window of that label exists.
    virtual bool has_window(std::string const& label) = 0;
    // Asks the window to take keyboard focus.
    virtual Result<void> focus_window(std::string const& label) = 0;
    // The labels of the webview windows that exist now.
    virtual std::vector<std::string> window_labels() { return {}; }
    // Sends an event to one window's page or, without a label, to every page.
    virtual void emit(std::string const&, json::Value const&, std::optional<std::string> const&) { }
    // Ends the application with the status once the run loop returns.
    virtual void exit(int) { }
    // Runs `work` on the run-loop thread once `delay` has passed.
    virtual void after(std::chrono::seconds, std::function<void()>) { }
    // The desktop's clipboard, or nothing where there is none.
    virtual clipboard::Board* clipboard() { return nullptr; }
    // Shows a native file dialog on the run loop and waits for the user, from a worker thread:
    // the chosen path, or nothing when cancelled.
    virtual Result<std::optional<std::filesystem::path>> choose(DialogRequest const&)
    {
        return Error("File dialogs are unavailable");
    }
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
