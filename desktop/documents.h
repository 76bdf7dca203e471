// Which document each window shows. Paths given by the page or the system are made canonical by
// opening them in the document service; the registry then records the canonical path, so that
// titles, the saved layout and documents opened from the system find the right window.
#pragma once

#include "desktop/commands.h"

#include <filesystem>
#include <string>

namespace desktop {

// Opens the document in the service (or finds its open session) and answers the service's path
// for it; "Document path missing" when the answer has none.
Result<std::filesystem::path> canonical_document(std::string const& socket, std::string const& path);

// "new_window": a new window, empty or on a document, with the view if one is given; answers its
// label. An invalid view is refused before the service is asked anything.
Result<json::Value> new_window(CommandEnvironment& env, Call const& call);
// "set_window_document": the calling window now shows the document. Its title follows; its saved
// view survives only when the document is the one it already showed.
Result<json::Value> set_window_document(CommandEnvironment& env, Call const& call);

// Brings a document into a window: the window that already shows it comes to the front, else a
// window without a document takes it (and hears "canvas-open" when its page is ready), else a new
// window opens on it. Blocks on the service; failures go to standard error as
// "Open document: {}". Files without a document extension are left alone.
void open_file(Connection& connection, Host& host, std::filesystem::path const& path);

}
