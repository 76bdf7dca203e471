/*
 * Exercises the file dialogs and the reveal check of the desktop shell. The name helpers are
 * called directly with tables of paths. The dialog commands go through their table row, argument
 * check and handler, with a host that returns a preset answer and keeps each request, so both the
 * question and the reply can be checked. The reveal test works on real files and a symlink in a
 * temporary folder.
 */
#include "desktop/dialogs.h"
#include "desktop/reveal.h"
#include "service/service_fixture.h"

#include <gtest/gtest.h>

namespace {

using service_test::parse;
using test_files::TempFolder;

TEST(NewDocumentDialog, SuggestsAFolderAndANameFromTheSource)
{
    std::filesystem::path const root = "/home/ann/ws";
    struct Case {
        std::optional<std::string> source;
        std::string folder;
        std::string name;
    };
    // The extension is matched without regard to case, so "Board.PEN" is recognised and becomes
    // "Board.lumo", while .lumo and .varn sources gain " copy". A file of another type still sets
    // the folder but not the name. Being inside the root goes by whole path components:
    // "/home/ann/wsx" shares the characters of "/home/ann/ws" but is outside, so the root is
    // suggested. The file ".lumo" has no extension in std::filesystem terms and gives
    // "Untitled.lumo".
    Case const cases[] = {
        { "/home/ann/ws/talks/Board.PEN", "/home/ann/ws/talks", "Board.lumo" },
        { "/home/ann/ws/talks/Board.varn", "/home/ann/ws/talks", "Board copy.lumo" },
        { "/home/ann/ws/Board.lumo", "/home/ann/ws", "Board copy.lumo" },
        { "/home/ann/ws/notes.txt", "/home/ann/ws", "Untitled.lumo" },
        { "/home/ann/other/Board.lumo", "/home/ann/ws", "Untitled.lumo" },
        { "/home/ann/wsx/Board.lumo", "/home/ann/ws", "Untitled.lumo" },
        { std::nullopt, "/home/ann/ws", "Untitled.lumo" },
        // The test is lexical: ".." after the root's own components still counts as inside.
        { "/home/ann/ws/../x/Plan.lumo", "/home/ann/ws/../x", "Plan copy.lumo" },
        { "/home/ann/ws/.lumo", "/home/ann/ws", "Untitled.lumo" },
    };
    for (auto const& [source, folder, name] : cases) {
        SCOPED_TRACE(source.value_or("none"));
        auto const suggestion = desktop::suggest_new_document(source, root);
        EXPECT_EQ(suggestion.folder, folder);
        EXPECT_EQ(suggestion.name, name);
    }
}

TEST(NewDocumentDialog, CompletesOnlyANameWithoutAnExtension)
{
    EXPECT_EQ(desktop::with_document_extension("/w/Notes"), "/w/Notes.lumo");
    // An extension of another type is kept as typed, neither replaced nor followed by a second
    // one.
    EXPECT_EQ(desktop::with_document_extension("/w/Notes.txt"), "/w/Notes.txt");
    EXPECT_EQ(desktop::with_document_extension("/w/Deck.lumo"), "/w/Deck.lumo");
}

// A host whose dialog answers what the test says and remembers what it was asked.
class DialogHost final : public desktop::Host {
public:
    bool has_window(std::string const&) override { return true; }
    Result<void> focus_window(std::string const&) override { return {}; }
    Result<std::optional<std::filesystem::path>> choose(desktop::DialogRequest const& request) override
    {
        // Stored as a copy, so the test can inspect the request after the handler has returned.
        asked.push_back(request);
        return chosen;
    }
    // Starts as a success without a path, which stands for a cancelled dialog; an Error here
    // stands for a dialog that failed.
    Result<std::optional<std::filesystem::path>> chosen = std::optional<std::filesystem::path>();
    std::vector<desktop::DialogRequest> asked;
};

TEST(FileDialogs, AskTheDialogAndAnswerThePathOrNull)
{
    desktop::Connection connection;
    connection.workspace_root = "/home/ann/ws";
    DialogHost host;
    desktop::CommandEnvironment env { connection, host };
    // As the shell runs a command: the row's argument checks first, then the handler.
    auto run = [&](std::string_view name, std::string_view args) -> Result<json::Value> {
        auto const* command = desktop::find_command(name);
        VERIFY(command != nullptr);
        auto const parsed = parse(args);
        // A failed check returns its error from the lambda, so the handler does not run on
        // arguments that its row refuses.
        TRY(desktop::check_arguments(*command, parsed));
        return command->handler(env, desktop::Call { "main", parsed });
    };

    // The host still holds its initial empty answer, so a cancelled dialog has to come out as JSON
    // null and not as an error.
    EXPECT_TRUE(run("choose_document", "{}")->is_null());
    EXPECT_EQ(host.asked.back().filter_name, "Documents");
    EXPECT_EQ(host.asked.back().extensions, (std::vector<std::string> { "lumo", "varn", "pen" }));
    EXPECT_EQ(host.asked.back().folder, "/home/ann/ws");

    host.chosen = std::optional<std::filesystem::path>("/home/ann/ws/Notes");
    // A sourcePath of the wrong type counts as no source: the 7 causes no error, and the suggested
    // name is "Untitled.lumo". The chosen "Notes" has no extension, so ".lumo" is added to the
    // answer.
    EXPECT_EQ(run("choose_new_document", R"({"sourcePath": 7})")->as_string(), "/home/ann/ws/Notes.lumo");
    EXPECT_EQ(host.asked.back().name, "Untitled.lumo");
    EXPECT_EQ(host.asked.back().kind, desktop::DialogKind::Save);

    host.chosen = std::optional<std::filesystem::path>("/tmp/exports");
    EXPECT_EQ(run("choose_export_folder", R"({"directory": "/tmp/e"})")->as_string(), "/tmp/exports");
    EXPECT_EQ(host.asked.back().folder, "/tmp/e");
    EXPECT_EQ(host.asked.back().kind, desktop::DialogKind::Folder);
    EXPECT_THAT(run("choose_export_folder", "{}"),
        FailsWith("invalid args `directory` for command `choose_export_folder`: command choose_export_folder missing "
                  "required key directory"));

    // The host still answers the folder set above. It comes back unchanged, so the extensions
    // narrow what the dialog offers but are not checked against the answer.
    EXPECT_EQ(run("choose_image", "{}")->as_string(), "/tmp/exports");
    EXPECT_EQ(host.asked.back().extensions, (std::vector<std::string> { "png", "jpg", "jpeg", "webp" }));

    host.chosen = Error("The chosen item is not a local file");
    EXPECT_THAT(run("choose_image", "{}"), FailsWith("The chosen item is not a local file"));
}

TEST(Reveal, ResolvesThePathAndKeepsItInsideTheWorkspace)
{
    TempFolder folder;
    auto const root = folder.path() / "ws";
    std::filesystem::create_directories(root / "deck");
    folder.write("ws/deck/a.lumo", "{}");
    folder.write("outside.lumo", "{}");
    // The link lies inside the workspace and its target outside, so this row fails unless links
    // are resolved before the comparison.
    std::filesystem::create_symlink(folder.path() / "outside.lumo", root / "link.lumo");
    // The folder has to exist: otherwise the "../etc" row could fail as a missing file and would
    // say nothing about the workspace boundary.
    std::filesystem::create_directories(folder.path() / "etc");

    struct Case {
        std::string path;
        std::optional<std::string> error;
    };
    // No error means the path must resolve. The root itself counts as inside, and ".." is accepted
    // as long as the resolved path stays in the workspace.
    Case const cases[] = {
        { (root / "deck/a.lumo").string(), std::nullopt },
        { (root / "deck/../deck/./a.lumo").string(), std::nullopt },
        { root.string(), std::nullopt },
        { (root / "../etc").string(), "Path is outside the workspace" },
        { (root / "link.lumo").string(), "Path is outside the workspace" },
        { (root / "missing.lumo").string(), "No such file or directory" },
    };
    for (auto const& [path, error] : cases) {
        SCOPED_TRACE(path);
        auto const target = desktop::reveal_target(path, root);
        // std::filesystem::canonical throws for a path that does not exist, so it is called just
        // for the rows that expect success.
        if (error)
            EXPECT_THAT(target, FailsWith(*error));
        else
            EXPECT_EQ(*target, std::filesystem::canonical(path));
    }
}

}
