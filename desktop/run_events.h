// What the shell does when windows come and go, when the system hands the application files or
// launches it again, and when the run loop ends, so that the window registry, the service's editor
// states, the assistant and the saved layout stay in step with what the user does.
#pragma once

#include "desktop/chats.h"
#include "desktop/commands.h"
#include "desktop/windows.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// A window has been closed: its conversation ends, the service forgets its editor state (in the
// background), its record leaves the registry and the saved layout is written at once; a failed
// write is reported on standard error as "Remember closed window: {error}". Nothing while a
// quit's final flush runs.
void window_gone(Connection& connection, Chats& chats, std::string const& label);

// The run loop ends: every registered window's editor state is forgotten in the service (answers
// ignored), the layout is saved unless a completed quit saved it already, the store flushed and
// the assistant shut down.
void application_ending(Connection& connection, Chats& chats);

// The local path a file URL names: the scheme "file", no host or the host "localhost", and the
// path percent-decoded. None for anything else (another scheme, another host, no path, a
// malformed escape or an encoded NUL).
std::optional<std::filesystem::path> local_file(std::string_view url);

// Files the system asks the application to open: each URL that names a local file is opened in
// the order given, as open_file does (blocks on the service); the others are skipped silently.
void open_files(Connection& connection, Host& host, std::vector<std::string> const& urls);

// The application is launched again while it runs: the frontmost window comes back (shown,
// unminimized and focused), or, with no window left, a new empty window opens (an error of its
// creation is ignored).
void reopen(Host& host, std::optional<std::string> const& frontmost);

}
