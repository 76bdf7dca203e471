// The menu bar follows the page in front: "set_menu_state" enables and checks items by id for the
// window that receives menu actions, and "set_recent_documents" rebuilds Open Recent from the
// page's list, at most 12 entries whose ids "recent:{n}" open the n-th path shown.
#pragma once

#include "desktop/commands.h"

#include <filesystem>
#include <string>
#include <vector>

namespace desktop {

inline constexpr size_t MAX_RECENT_DOCUMENTS = 12;

Result<json::Value> set_menu_state(CommandEnvironment& env, Call const& call);
Result<json::Value> set_recent_documents(CommandEnvironment& env, Call const& call);

// The titles of Open Recent's entries: the file name, and " — " with the parent folder's name
// where another path of the list has the same file name.
std::vector<std::string> recent_titles(std::vector<std::filesystem::path> const& paths);

// Replaces the entries of Open Recent by the paths (the first 12); an unchanged list leaves the
// menu untouched, an empty one brings back the disabled "No Recent Documents".
Result<void> show_recent_documents(Menus& menus, std::vector<std::filesystem::path> paths);

}
