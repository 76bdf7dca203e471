/*
 * Covers how the saved window layout is found, read and turned into windows at startup.
 * session_file picks the path, load_layout reads it and answers with a layout and an optional
 * notice, and plan_restore merges that layout with the documents given at launch. Loading succeeds
 * even when the file is unusable: the caller gets an empty layout, and the cause goes to standard
 * error. Tests that touch files work in temporary folders and capture standard error where they
 * check the log.
 */
#include "desktop/restore.h"
#include "foundation/crypto.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <gtest/gtest.h>

namespace {

using test_files::TempFolder;

// A saved window that has a document and nothing in its two other optional fields.
session::Window showing(std::string document)
{
    return { std::filesystem::path(document), std::nullopt, std::nullopt };
}

TEST(DesktopRestore, NamesTheSessionFileAfterTheWorkspace)
{
    // A path given explicitly is used as it stands; the data folder and the workspace play no
    // part.
    EXPECT_EQ(desktop::session_file(std::filesystem::path("/x/l.json"), "/data", "/ws"), "/x/l.json");
    // The name uses the first 16 hex digits of the SHA-256 of the workspace path, so workspaces
    // sharing a data folder keep separate layouts and the path needs no escaping.
    auto const digest = crypto::sha256_hex("/ws").substr(0, 16);
    EXPECT_EQ(desktop::session_file(std::nullopt, "/data", "/ws"), "/data/sessions/" + digest + ".json");
}

TEST(DesktopRestore, PlansWhichWindowShowsWhat)
{
    struct Case {
        std::string name;
        std::vector<session::Window> saved;
        std::optional<size_t> active;
        std::vector<std::string> documents;
        std::vector<std::optional<std::filesystem::path>> shown;
        std::string active_label;
    };
    // Saved windows come first and given documents follow, skipping those a saved window already
    // shows: saved a with given a and b makes two windows. Given paths are not compared with each
    // other, so a twice makes two windows as well. With nothing at all, one empty window remains.
    // The active index counts from zero, where 0 is "main" and 2 is "document-2".
    std::vector<Case> const cases = {
        { "nothing saved, nothing given", {}, std::nullopt, {}, { std::nullopt }, "main" },
        { "documents open in main, then document-1", {}, std::nullopt, { "/ws/a", "/ws/b" }, { "/ws/a", "/ws/b" },
            "main" },
        { "a saved document opens no second window", { showing("/ws/a") }, 0, { "/ws/a", "/ws/b" },
            { "/ws/a", "/ws/b" }, "main" },
        { "a path given twice opens twice", {}, std::nullopt, { "/ws/a", "/ws/a" }, { "/ws/a", "/ws/a" }, "main" },
        { "active window 2", { showing("/ws/a"), showing("/ws/b"), showing("/ws/c") }, 2, {},
            { "/ws/a", "/ws/b", "/ws/c" }, "document-2" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto layout = session::Session::empty("/ws");
        layout.windows = c.saved;
        layout.active_window = c.active;
        auto const plan = desktop::plan_restore(layout, c.documents);
        std::vector<std::optional<std::filesystem::path>> shown;
        for (auto const& window : plan.layout.windows)
            shown.push_back(window.document);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(plan.active_label, c.active_label);
    }
}

TEST(DesktopRestore, SetsAnUnusableFileAsideWithANotice)
{
    TempFolder folder;
    auto const file = folder.write("layout.json", "{ broken");
    // Loading logs the reason to standard error, so the capture must start before the call.
    testing::internal::CaptureStderr();
    auto loaded = desktop::load_layout(file, "/ws");
    auto const log = testing::internal::GetCapturedStderr();
    ASSERT_THAT(loaded, IsOk());
    EXPECT_TRUE(loaded->layout.windows.empty());
    EXPECT_EQ(loaded->notice, std::string(desktop::UNUSABLE_LAYOUT_NOTICE));
    EXPECT_TRUE(log.starts_with("Restore window session: "));
    // The file is moved, not copied: its old name is free again and exactly one "layout.invalid-"
    // file holds the content.
    EXPECT_FALSE(std::filesystem::exists(file));
    size_t aside = 0;
    for (auto const& entry : std::filesystem::directory_iterator(folder.path()))
        aside += entry.path().filename().string().starts_with("layout.invalid-");
    EXPECT_EQ(aside, 1u);
}

TEST(DesktopRestore, LeavesASymbolicLinkInPlace)
{
    TempFolder folder;
    auto const real = folder.write("real.json", "{}");
    // The load goes through the link's path, not the file behind it. The link is refused and,
    // unlike a broken regular file, not moved aside.
    std::filesystem::create_symlink(real, folder.path() / "layout.json");
    testing::internal::CaptureStderr();
    auto loaded = desktop::load_layout(folder.path() / "layout.json", "/ws");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Restore window session: Invalid session file\n");
    ASSERT_THAT(loaded, IsOk());
    EXPECT_TRUE(std::filesystem::is_symlink(folder.path() / "layout.json"));
}

TEST(DesktopRestore, ReportsDroppedEntries)
{
    TempFolder folder;
    // An entry with a null document and an empty object both count as windows; the one with just
    // an unknown key is dropped. That makes 2 restored and 1 invalid.
    auto const file = folder.write("layout.json",
        R"({"format": 1, "workspace": "/ws", "windows": [{"document": null}, {"bad": 1}, {}], "activeWindow": null})");
    auto loaded = desktop::load_layout(file, "/ws");
    ASSERT_THAT(loaded, IsOk());
    EXPECT_EQ(loaded->notice, "Restored 2 windows; 1 invalid entries were preserved in a session backup.");
    // A layout that could be read in part stays under its own name, unlike one that could not be
    // read at all.
    EXPECT_TRUE(std::filesystem::exists(file));
    // A missing file in a missing folder is an empty layout without a notice.
    auto missing = desktop::load_layout(folder.path() / "none" / "layout.json", "/ws");
    ASSERT_THAT(missing, IsOk());
    EXPECT_FALSE(missing->notice);
}

}
