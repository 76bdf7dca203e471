// The native file dialogs the pages ask for: opening a document or an image, choosing an export
// folder and naming a new document. The dialog waits for the user on the run loop while the
// command's worker thread waits for the answer; a cancelled dialog answers null.
#pragma once

#include "desktop/commands.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

enum class DialogKind : uint8_t { OpenFile, Save, Folder };

// What a dialog shows: where it starts, the suggested name of a save, and its one filter.
struct DialogRequest {
    DialogKind kind = DialogKind::OpenFile;
    std::filesystem::path folder;
    std::optional<std::string> name;
    std::optional<std::string> filter_name;
    std::vector<std::string> extensions;
};

// Where "choose_new_document" starts and the name it suggests, from the optional source document.
struct NewDocumentSuggestion {
    std::filesystem::path folder;
    std::string name;
};
// A source that is a document path lexically inside the workspace gives its folder and
// "{stem} copy.lumo" ("{stem}.lumo" for a "pen" source in any case); anything else the workspace
// root and "Untitled.lumo".
NewDocumentSuggestion suggest_new_document(
    std::optional<std::string> const& source, std::filesystem::path const& workspace_root);
// The chosen save path with ".lumo" added when it has no extension at all.
std::filesystem::path with_document_extension(std::filesystem::path chosen);

// "choose_document", "choose_image", "choose_export_folder" {"directory"} and
// "choose_new_document" {"sourcePath"?}: the chosen path as text, or null when cancelled.
Result<json::Value> choose_document_command(CommandEnvironment& env, Call const& call);
Result<json::Value> choose_image_command(CommandEnvironment& env, Call const& call);
Result<json::Value> choose_export_folder_command(CommandEnvironment& env, Call const& call);
Result<json::Value> choose_new_document_command(CommandEnvironment& env, Call const& call);

}
