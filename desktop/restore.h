// Window restore at set-up: where the workspace's saved layout lives, how a layout that cannot be
// used is set aside, and which labelled windows the saved entries and the --document paths become.
#pragma once

#include "desktop/session.h"
#include "desktop/windows.h"
#include "foundation/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

inline constexpr std::string_view UNUSABLE_LAYOUT_NOTICE
    = "Cannot restore the saved window layout. Your documents are unchanged.";

// The given file, else "sessions/{first 16 hex of the SHA-256 of the workspace root}.json" in the
// application data folder.
std::filesystem::path session_file(std::optional<std::filesystem::path> const& given,
    std::filesystem::path const& data_folder, std::filesystem::path const& workspace_root);

struct LoadedLayout {
    session::Session layout;
    // What every window shows about the layout ("sessionNotice").
    std::optional<std::string> notice;
};

// Loads the layout; a file that cannot be used is reported as "Restore window session: {error}"
// on standard error and, when it is a regular file, renamed aside to "{name}.invalid-{ns}.json";
// an empty layout is used then. Fails only when the file cannot be set aside.
Result<LoadedLayout> load_layout(std::filesystem::path const& file, std::string const& workspace);

// Entry 0 shows in "main", entry i in "document-{i}". Every --document path no saved window shows
// is appended (a path given twice twice), and one empty window when nothing is left.
struct Restore {
    session::Session layout;
    std::string active_label;
};
Restore plan_restore(session::Session layout, std::vector<std::string> const& documents);

}
