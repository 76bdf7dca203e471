/*
 * Checks how the desktop program turns its command line, app defaults and folders into settings.
 * option(), document_list() and launch_files() read the same argument list in different ways;
 * settle() puts the command line before the app defaults and those before built-in values, and its
 * result goes into agent_command(). The tests of settle() share a fixture whose temporary folder
 * holds the surroundings. The last ones cover reading the defaults file, choosing the documents
 * folder and copying the samples.
 */
#include "desktop/configuration.h"
#include "foundation/json_reader.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <gtest/gtest.h>

namespace {

using test_files::TempFolder;

// Puts the program path first, as in a real argument list; launch_files() skips that place and
// would otherwise lose a file.
std::vector<std::string> argv(std::initializer_list<std::string> rest)
{
    std::vector<std::string> args { "/app/bin/lumora-desktop" };
    args.insert(args.end(), rest);
    return args;
}

TEST(DesktopOptions, ReadsTheArgumentAfterTheFirstOccurrence)
{
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string flag;
        std::optional<std::string> expected;
    };
    // The next argument is the value whatever it looks like, so `--root --socket` gives
    // `--socket`. The search starts at the program path itself, as the last case shows, and the
    // `--root=/w` form is not recognised.
    std::vector<Case> const cases = {
        { "plain", argv({ "--root", "/w" }), "--root", "/w" },
        { "first occurrence wins", argv({ "--root", "/a", "--root", "/b" }), "--root", "/a" },
        { "last argument has no value", argv({ "--ephemeral-service", "--root" }), "--root", std::nullopt },
        { "value that looks like an option", argv({ "--root", "--socket" }), "--root", "--socket" },
        { "absent", argv({ "--socket", "/s" }), "--root", std::nullopt },
        { "not a prefix match", argv({ "--root=/w" }), "--root", std::nullopt },
        { "the program path takes part", { "--root", "/w" }, "--root", "/w" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desktop::option(c.args, c.flag), c.expected);
    }
}

TEST(DesktopOptions, CollectsEveryDocumentInOrder)
{
    // `a` and `b` are taken, `/w` belongs to another option, and the trailing `--document` has no
    // value and adds nothing. A document named twice is kept twice.
    EXPECT_EQ(desktop::document_list(argv({ "--document", "a", "--root", "/w", "--document", "b", "--document" })),
        (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(desktop::document_list(argv({ "--document", "a", "--document", "a" })),
        (std::vector<std::string> { "a", "a" }));
    EXPECT_TRUE(desktop::document_list(argv({ "--document" })).empty());
}

TEST(DesktopOptions, TakesTheFilesNamedByThemselves)
{
    struct Case {
        std::string_view name;
        std::vector<std::string> args;
        std::vector<std::string> expected;
    };
    // An option with a value takes the next argument with it, so `d.lumo` after `--document` is
    // not a launch file; a plain flag such as `--automation` takes nothing. Unlike in option(),
    // the first argument is skipped, even when it ends in `.lumo`.
    Case const cases[] = {
        { "files among options", argv({ "a.lumo", "--ephemeral-service", "b.lumo" }), { "a.lumo", "b.lumo" } },
        { "option values are not files",
            argv({ "--root", "/w", "--output-root", "/e", "--socket", "/s", "--session-file", "/l", "--focus-root", "r",
                "--focus-node", "n", "--document", "d.lumo", "x.lumo" }),
            { "x.lumo" } },
        { "a flag's neighbour is a file", argv({ "--automation", "x.lumo" }), { "x.lumo" } },
        { "a valued option at the end", argv({ "x.lumo", "--root" }), { "x.lumo" } },
        { "the program's own path is not a file", { "/bin/lumora-desktop.lumo" }, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desktop::launch_files(c.args), c.expected);
    }
}

class SettleTest : public ::testing::Test {
protected:
    // Creates the folders before settle() sees them, since a root that does not exist fails at the
    // socket step. It may be called again in one test, as existing folders are left as they are.
    // `defaults` has to be valid JSON, because the parsed value is released without a check.
    desktop::Surroundings surroundings(std::vector<std::string> args, std::string_view defaults = "{}")
    {
        std::filesystem::create_directories(m_folder.path() / "dev");
        std::filesystem::create_directories(m_folder.path() / "home");
        std::filesystem::create_directories(m_folder.path() / "ws");
        return { std::move(args), json::read_strict(defaults).release_value(), (m_folder.path() / "home").string(),
            m_folder.path() / "dev" };
    }
    std::filesystem::path path(std::string_view name) const { return m_folder.path() / name; }

    TempFolder m_folder;
};

TEST_F(SettleTest, ResolvesRootsFromTheCommandLineThenTheDefaultsThenBuiltIn)
{
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string defaults;
        std::filesystem::path root;
        std::filesystem::path output_root;
        bool portable;
        bool explicit_location;
    };
    auto const ws = path("ws").string();
    // A root from the app defaults does not move the exports, which stay in `dev/exports`. A
    // trailing `--root` has no value and gives way to the defaults. A root of 5 is no usable path,
    // so `dev` is taken, but the key alone makes the location explicit. `portableDefaults` has to
    // be the boolean true, not the text.
    std::vector<Case> const cases = {
        { "development defaults", argv({}), "{}", path("dev"), path("dev/exports"), false, false },
        { "command line", argv({ "--root", ws, "--output-root", ws + "/out" }), "{}", path("ws"), path("ws/out"), false,
            true },
        { "app defaults", argv({}), R"({"root": ")" + ws + R"("})", path("ws"), path("dev/exports"), false, true },
        { "portable", argv({}), R"({"portableDefaults": true})", path("home"), path("home/Documents/lumora/Exports"),
            true, false },
        { "portable as text stays off", argv({}), R"({"portableDefaults": "true"})", path("dev"), path("dev/exports"),
            false, false },
        { "--root as the last argument", argv({ "--root" }), R"({"root": ")" + ws + R"("})", path("ws"),
            path("dev/exports"), false, true },
        { "a root that is not text is no value but a location", argv({}), R"({"root": 5})", path("dev"),
            path("dev/exports"), false, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto settled = desktop::settle(surroundings(c.args, c.defaults));
        ASSERT_THAT(settled, IsOk());
        EXPECT_EQ(settled->root, c.root);
        EXPECT_EQ(settled->output_root, c.output_root);
        EXPECT_EQ(settled->portable, c.portable);
        EXPECT_EQ(settled->explicit_location, c.explicit_location);
        // surroundings() makes no export folder, so finding one shows that settle() created it.
        EXPECT_TRUE(std::filesystem::is_directory(c.output_root));
    }
}

TEST_F(SettleTest, FailsWithTheStepsText)
{
    auto no_home = surroundings(argv({}));
    // Home is required even here, where the portable defaults are off and the roots would come
    // from `dev`.
    no_home.home.reset();
    EXPECT_THAT(desktop::settle(no_home), FailsWith("Find your home folder"));

    test_files::write_file(path("file"), "x");
    EXPECT_THAT(desktop::settle(surroundings(argv({ "--output-root", path("file/sub").string() }))),
        FailsWith("Create export directory: Not a directory"));
    // The default socket is worked out even when --socket names one.
    EXPECT_THAT(desktop::settle(surroundings(argv({ "--root", path("missing").string(), "--socket", "/tmp/s" }))),
        FailsWith("Choose socket: No such file or directory"));
}

TEST_F(SettleTest, TheSocketComesFromTheCommandLineThenTheDefaults)
{
    EXPECT_EQ(desktop::settle(surroundings(argv({ "--socket", "/s/a.sock" }), R"({"socket": "/s/b.sock"})"))->socket,
        "/s/a.sock");
    EXPECT_EQ(desktop::settle(surroundings(argv({}), R"({"socket": "/s/b.sock"})"))->socket, "/s/b.sock");
    auto settled = desktop::settle(surroundings(argv({ "--document", "a", "--document", "b", "--ephemeral-service" })));
    ASSERT_THAT(settled, IsOk());
    // Neither place names a socket here, so settle() works out the path itself.
    EXPECT_TRUE(settled->socket.ends_with("/service.sock"));
    EXPECT_TRUE(settled->ephemeral);
    EXPECT_EQ(settled->documents, (std::vector<std::string> { "a", "b" }));
}

TEST_F(SettleTest, TheAgentToolIsToldTheAppDefaultsOnlyWhenNothingWasNamed)
{
    std::filesystem::create_directories(path("Resources"));
    // An empty file is enough, as the tool is looked for but not run.
    test_files::write_file(path("Resources/lumora"), "");
    auto const tool = path("Resources/lumora").string();
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string defaults;
        std::vector<std::string> tail;
    };
    // `--app-defaults` needs portable defaults, no explicit location and a service that is not
    // ephemeral. A root of 5 counts as an explicit location, so that case, like the ephemeral one,
    // tells the tool the socket instead.
    std::vector<Case> const cases = {
        { "portable", argv({}), R"({"portableDefaults": true})", { "--app-defaults" } },
        { "portable with a root of 5", argv({}), R"({"portableDefaults": true, "root": 5})", { "--socket", "SOCKET" } },
        { "portable but ephemeral", argv({ "--ephemeral-service" }), R"({"portableDefaults": true})",
            { "--socket", "SOCKET" } },
        { "not portable", argv({}), "{}", { "--socket", "SOCKET" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto settled = desktop::settle(surroundings(c.args, c.defaults)).release_value();
        auto command = desktop::agent_command(settled, path("Resources"), path("bin"));
        ASSERT_TRUE(command);
        std::vector<std::string> expected { tool, "mcp" };
        // `SOCKET` is replaced here because the real path is known only after settle() has run for
        // the case.
        for (auto const& part : c.tail)
            expected.push_back(part == "SOCKET" ? settled.socket : part);
        EXPECT_EQ(*command, expected);
    }
    auto settled = desktop::settle(surroundings(argv({}))).release_value();
    EXPECT_FALSE(desktop::agent_command(settled, path("nowhere"), path("bin")));
}

TEST(DesktopConfiguration, AppDefaultsThatCannotBeReadAreEmpty)
{
    TempFolder folder;
    EXPECT_EQ(desktop::read_app_defaults(std::nullopt), json::Value::empty_object());
    // The folder exists without a `connection.json`; like the broken file below, that gives an
    // empty object and no error.
    EXPECT_EQ(desktop::read_app_defaults(folder.path()), json::Value::empty_object());
    folder.write("connection.json", "{ broken");
    EXPECT_EQ(desktop::read_app_defaults(folder.path()), json::Value::empty_object());
    folder.write("connection.json", R"({"portableDefaults": true})");
    EXPECT_EQ(desktop::read_app_defaults(folder.path())["portableDefaults"], json::Value(true));
    // The folder beside `bin`: up from the program file twice, then `Resources`.
    EXPECT_EQ(desktop::resources_folder("/app/bin/lumora-desktop"), std::filesystem::path("/app/Resources"));
}

TEST(DesktopConfiguration, PicksTheDocumentsFolder)
{
    struct Case {
        std::string name;
        bool portable;
        std::filesystem::path exports;
        std::filesystem::path expected;
    };
    // With portable defaults the folder above the exports is taken, without them the exports
    // folder itself, in both cases provided the exports lie inside the home folder; otherwise home
    // is the answer.
    std::vector<Case> const cases = {
        { "portable defaults", true, "/home/u/Documents/lumora/Exports", "/home/u/Documents/lumora" },
        { "portable, exports outside", true, "/elsewhere/Exports", "/home/u" },
        { "exports inside", false, "/home/u/out", "/home/u/out" },
        { "exports outside", false, "/elsewhere", "/home/u" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desktop::documents_folder(c.portable, c.exports, "/home/u"), c.expected);
    }
}

TEST(DesktopConfiguration, CopiesSamplesWithoutReplacingACopy)
{
    TempFolder folder;
    auto const source = folder.path() / "samples";
    auto const workspace = folder.path() / "ws";
    std::filesystem::create_directories(source);
    std::filesystem::create_directories(workspace);
    test_files::write_file(source / "deck.lumo", "new");
    test_files::write_file(source / "notes.txt", "not a document");
    std::filesystem::create_directories(workspace / ".tessary/samples");
    test_files::write_file(workspace / ".tessary/samples/deck.lumo", "edited by the user");
    // The extension is matched without regard to case, and the copy keeps its name.
    test_files::write_file(source / "other.PEN", "pen");

    auto copied = desktop::copy_samples(source, workspace);
    ASSERT_THAT(copied, IsOk());
    EXPECT_EQ(*copied, workspace / ".tessary");
    EXPECT_EQ(test_files::read_file(workspace / ".tessary/samples/deck.lumo"), "edited by the user");
    EXPECT_EQ(test_files::read_file(workspace / ".tessary/samples/other.PEN"), "pen");
    EXPECT_EQ(test_files::permissions(workspace / ".tessary/samples/other.PEN"), 0600u);
    EXPECT_FALSE(std::filesystem::exists(workspace / ".tessary/samples/notes.txt"));

    // A private folder that leads out of the workspace is refused.
    auto const second = folder.path() / "ws2";
    std::filesystem::create_directories(second);
    // The link is made before its target, so by the time of the copy it leads to an existing
    // folder outside `ws2`. The refusal therefore comes from where it leads, not from a missing
    // folder.
    std::filesystem::create_directory_symlink(folder.path() / "elsewhere", second / ".tessary");
    std::filesystem::create_directories(folder.path() / "elsewhere");
    EXPECT_THAT(desktop::copy_samples(source, second), FailsWith("Sample folder is outside the workspace"));
}

}
