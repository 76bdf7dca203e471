// The page's commands: one table of name, how it runs, its arguments and its handler, as the
// service has one method table. A synchronous command runs on the run-loop thread; an
// asynchronous one on a worker thread of its own, so that a service call or a flush never stalls
// the windows. A command knows the window that called it and reaches the window system only
// through `Host`. The arguments are checked against the row before the handler runs, so a
// handler reads only keys of the declared kinds.
#pragma once

#include "desktop/windows.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <array>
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
struct Menus;

// What the commands need of the window system; the shell implements it. Every call may come from
// any thread: the shell carries it out on the run-loop thread and waits for it.
class Host {
public:
    virtual ~Host() = default;
    // Whether a window of that label exists.
    virtual bool has_window(std::string const& label) = 0;
    // Asks the window to take keyboard focus.
    virtual Result<void> focus_window(std::string const& label) = 0;
    // Shows the window, takes it out of its minimized state and focuses it; failures are ignored.
    virtual void present_window(std::string const&) { }
    // Sets the window's title.
    virtual Result<void> set_title(std::string const&, std::string const&) { return {}; }
    // Whether the window is full screen now, and asking it to enter or leave full screen.
    virtual Result<bool> is_fullscreen(std::string const&) { return Error("Window not found"); }
    virtual Result<void> set_fullscreen(std::string const&, bool) { return Error("Window not found"); }
    // Whether the window is the focused one, and giving its page the keyboard.
    virtual Result<bool> is_focused(std::string const&) { return Error("Window not found"); }
    virtual Result<void> focus_page(std::string const&) { return Error("Window not found"); }
    // Records the window's frame in its record as a window event does (see record_frame).
    virtual void record_bounds(std::string const&, bool) { }
    // Registers the record under a new "document-{n}" label, shows its window and saves the
    // layout; answers the label.
    virtual Result<std::string> create_window(WindowSpec) { return Error("Windows cannot be created here"); }
    // The labels of the webview windows that exist now.
    virtual std::vector<std::string> window_labels() { return {}; }
    // Sends an event to one window or, without a label, to every window; failures are ignored.
    virtual void emit(std::string const&, json::Value const&, std::optional<std::string> const&) { }
    // The window that receives menu actions: the focused one, else the one that last had focus.
    virtual std::optional<std::string> menu_window() { return std::nullopt; }
    // Starts a quit: every window is asked first, as the menu's Quit does.
    virtual void quit() { }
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
    // The menu registry; none where no menu bar was built.
    Menus* menus = nullptr;
};

enum class Mode : uint8_t { Synchronous, Asynchronous };

// The kinds of argument values: a view is an object that reads as a window view, a map an object
// of booleans, strings an array of texts.
enum class Kind : uint8_t { String, Boolean, U64, Json, View, Map, Strings };

struct Argument {
    std::string_view key;
    Kind kind = Kind::Json;
    // An optional argument may be absent or null.
    bool optional = false;
};

inline constexpr size_t MAX_ARGUMENTS = 7;

struct Command {
    std::string_view name;
    Mode mode;
    // The arguments in the order they are read; rows with fewer leave the rest empty.
    std::array<Argument, MAX_ARGUMENTS> arguments;
    Result<json::Value> (*handler)(CommandEnvironment&, Call const&);
};

std::span<Command const> command_table();
// The command of that name, or nothing ("Command {} not found" is the caller's answer).
Command const* find_command(std::string_view name);
// Checks the arguments against the command's row, in the row's order. The first argument that is
// missing or null where it is not optional fails with "invalid args `{key}` for command `{name}`:
// command {name} missing required key {key}", one of another kind with "invalid args `{key}` for
// command `{name}`: expected {what}".
Result<void> check_arguments(Command const& command, json::Value const& args);

// The window's identity in the service's editor states: the process id, ":" and the label.
std::string window_id(std::string_view label);

// The error of an argument of the wrong kind, for handlers that read deeper than the row does.
Error argument_error(std::string_view command, std::string_view key, std::string_view expected);

}
