// Showing a workspace file in the desktop's file manager ("reveal_path"). The path is resolved
// first and must lie inside the workspace; the file manager is asked over its D-Bus interface to
// show the item selected, and when no file manager answers the item's folder is opened instead.
#pragma once

#include "desktop/commands.h"

#include <filesystem>
#include <string>

namespace desktop {

// The canonical form of `path`, which must exist and lie inside the workspace root: the system's
// text when it cannot be resolved, "Path is outside the workspace" when it lies elsewhere.
Result<std::filesystem::path> reveal_target(std::string const& path, std::filesystem::path const& workspace_root);

// Shows the canonical path in the file manager: "Cannot reveal the file in the file manager" when
// neither the file manager nor the folder's opener succeeds, the system's text when the opener
// cannot be started.
Result<void> reveal(std::filesystem::path const& canonical);

// "reveal_path" {"path"}: null once shown.
Result<json::Value> reveal_path_command(CommandEnvironment& env, Call const& call);

}
