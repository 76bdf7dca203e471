/*
 * Turns the pages' dialog commands into DialogRequest values for the host and its answers into
 * JSON. Each command builds a request and waits in env.host.choose; three of them pass the outcome
 * straight through answer. Naming a new document takes two more steps, a suggestion worked out
 * before the dialog and an extension check after it.
 */
#include "desktop/dialogs.h"

#include "desktop/configuration.h"
#include "document/document.h"
#include "foundation/fs.h"

#include <fmt/format.h>

namespace desktop {

namespace {

bool is_pen(std::filesystem::path const& path)
{
    // Only ASCII letters are lowered, so the result does not depend on the locale: ".PEN" and
    // ".Pen" both count.
    auto extension = path.extension().string();
    for (auto& c : extension)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension == ".pen";
}

Result<json::Value> answer(Result<std::optional<std::filesystem::path>> chosen)
{
    // A failed dialog leaves here as an error, while a cancelled one is a success holding null, so
    // a page can tell them apart.
    auto const path = TRY(std::move(chosen));
    return path ? json::Value(path_text(*path)) : json::Value();
}

}

NewDocumentSuggestion suggest_new_document(
    std::optional<std::string> const& source, std::filesystem::path const& workspace_root)
{
    if (!source || !document::is_document_path(*source) || !fs::is_inside(*source, workspace_root))
        return { workspace_root, "Untitled.lumo" };
    std::filesystem::path const path(*source);
    auto folder = path.parent_path();
    if (folder.empty())
        folder = workspace_root;
    auto const stem = path_text(path.stem());
    // For "/w/a/plan.lumo" this gives "/w/a" and "plan copy.lumo"; for "/w/a/sketch.PEN" it gives
    // "sketch.lumo", which already differs from its source's name.
    return { folder, is_pen(path) ? fmt::format("{}.lumo", stem) : fmt::format("{} copy.lumo", stem) };
}

std::filesystem::path with_document_extension(std::filesystem::path chosen)
{
    // "plan" becomes "plan.lumo", while "plan.txt" is kept as the user typed it.
    if (!chosen.has_extension())
        chosen += ".lumo";
    return chosen;
}

Result<json::Value> choose_document_command(CommandEnvironment& env, Call const&)
{
    return answer(env.host.choose(
        { DialogKind::OpenFile, env.connection.workspace_root, std::nullopt, "Documents", { "lumo", "varn", "pen" } }));
}

Result<json::Value> choose_image_command(CommandEnvironment& env, Call const&)
{
    return answer(env.host.choose({ DialogKind::OpenFile, env.connection.workspace_root, std::nullopt, "Images",
        { "png", "jpg", "jpeg", "webp" } }));
}

Result<json::Value> choose_export_folder_command(CommandEnvironment& env, Call const& call)
{
    std::string const directory(call.args["directory"].as_string());
    return answer(env.host.choose({ DialogKind::Folder, directory, std::nullopt, std::nullopt, {} }));
}

Result<json::Value> choose_new_document_command(CommandEnvironment& env, Call const& call)
{
    // A source of the wrong type counts as no source: the dialog still opens.
    std::optional<std::string> source;
    if (auto const text = call.args["sourcePath"].get_string())
        source = std::string(*text);
    auto const suggestion = suggest_new_document(source, env.connection.workspace_root);
    auto chosen = TRY(
        env.host.choose({ DialogKind::Save, suggestion.folder, suggestion.name, "lumora documents", { "lumo" } }));
    // Cancelling must be handled before the extension is added, since there is no path to extend.
    if (!chosen)
        return json::Value();
    return json::Value(path_text(with_document_extension(std::move(*chosen))));
}

}
