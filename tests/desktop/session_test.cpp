/*
 * Checks how a saved window layout is read, validated, written and fitted to the monitors. Small
 * helpers assemble session JSON from raw fragments, the tests write it to a temporary folder, and
 * Session::load either refuses the whole file or drops single bad entries and keeps a backup. The
 * view tests call View::validate and View::read directly, without a file. One test pins the exact
 * output of to_text and loads it again, and the last one feeds frames and monitor lists to
 * Bounds::visible_on.
 */
#include "desktop/session.h"
#include "foundation/json_reader.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using test_files::TempFolder;

// Matches the "/ws" written out in session_text and in the document paths; changing one alone
// makes load refuse the files.
std::string const k_workspace = "/ws";

// Both arguments are pasted in as raw JSON, so a document path must bring its own quotes, as in
// R"("/ws/sub/deck.lumo")". Doubled braces are fmt's escape for a single one.
std::string window_entry(std::string_view bounds = "null", std::string_view document = "null")
{
    return fmt::format(R"({{"document": {}, "view": null, "bounds": {}}})", document, bounds);
}

// The numbers are passed as text so that a case controls their spelling, such as "1e7" or
// "759.99". The other values stay fixed, so x and width alone decide whether the entry is kept.
std::string bounds_text(std::string_view x, std::string_view width)
{
    return fmt::format(
        R"({{"x": {}, "y": 10, "width": {}, "height": 600, "maximized": false, "fullscreen": false}})", x, width);
}

// The extra text lands right after the windows array and must start with its own comma, as in R"(,
// "activeWindow": 2)".
std::string session_text(std::vector<std::string> const& windows, std::string_view extra = "")
{
    std::string list;
    for (auto const& window : windows)
        list += (list.empty() ? "" : ", ") + window;
    return fmt::format(R"({{"format": 1, "workspace": "/ws", "windows": [{}]{}}})", list, extra);
}

// Looks only at the folder's own entries, in no set order, and throws if the folder does not
// exist.
std::vector<std::filesystem::path> partial_backups(std::filesystem::path const& folder)
{
    std::vector<std::filesystem::path> found;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().find(".partial-") != std::string::npos)
            found.push_back(entry.path());
    return found;
}

TEST(SessionLoad, RefusesFilesThatAreNotThisWorkspaces)
{
    struct Case {
        std::string name;
        std::string text;
        std::string error;
    };
    // One more than the 128 windows that a later test shows to be accepted. Every entry is valid
    // by itself, so only the count can cause the refusal.
    std::vector<std::string> many(129, window_entry());
    // A format of 1.0 is refused although it equals 1 as a number, so the check depends on the
    // JSON type too. When every entry is bad, load fails instead of returning an empty layout. In
    // the last case the text is a single brace, so the input ends at column 2.
    std::vector<Case> const cases = {
        { "format as a float", R"({"format": 1.0, "workspace": "/ws", "windows": []})",
            "Session does not match this workspace" },
        { "format as text", R"({"format": "1", "workspace": "/ws", "windows": []})",
            "Session does not match this workspace" },
        { "no format", R"({"workspace": "/ws", "windows": []})", "Session does not match this workspace" },
        { "another workspace", R"({"format": 1, "workspace": "/ws2", "windows": []})",
            "Session does not match this workspace" },
        { "129 windows", session_text(many), "Session does not match this workspace" },
        { "windows not an array", R"({"format": 1, "workspace": "/ws", "windows": {}})", "Invalid session windows" },
        { "top level an array", "[]", "Invalid session windows" },
        { "every entry bad", session_text({ "5", R"({"bogus": 1})" }), "No valid window entries in saved session" },
        { "not JSON", "{", "unexpected end of JSON input at line 1 column 2" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        auto const file = folder.write("layout.json", c.text);
        EXPECT_THAT(session::Session::load(file, k_workspace), FailsWith(c.error));
        // A refused file must stay on disk byte for byte.
        EXPECT_EQ(test_files::read_file(file), c.text);
    }
}

TEST(SessionLoad, ReadsExactlyFourMebibytesAndRefusesOneByteMore)
{
    TempFolder folder;
    auto const body = session_text({ window_entry() });
    // The two sizes sit on either side of the limit, which is therefore inclusive: the limit
    // itself loads and one byte more does not.
    for (size_t size : { session::MAX_SESSION_FILE_BYTES, session::MAX_SESSION_FILE_BYTES + 1 }) {
        SCOPED_TRACE(size);
        // JSON allows white space after the value, so the file is padded to the size wanted.
        auto const file = folder.write("layout.json", body + std::string(size - body.size(), ' '));
        auto loaded = session::Session::load(file, k_workspace);
        if (size == session::MAX_SESSION_FILE_BYTES) {
            ASSERT_THAT(loaded, IsOk());
            EXPECT_EQ(loaded->windows.size(), 1u);
        } else {
            EXPECT_THAT(loaded, FailsWith("Invalid session file"));
        }
    }
}

TEST(SessionLoad, RefusesASymbolicLinkAndAFolder)
{
    TempFolder folder;
    // The link's target is a valid session file, so the refusal can only come from the link
    // itself.
    auto const real = folder.write("real.json", session_text({ window_entry() }));
    std::filesystem::create_symlink(real, folder.path() / "link.json");
    std::filesystem::create_directory(folder.path() / "folder.json");
    EXPECT_THAT(session::Session::load(folder.path() / "link.json", k_workspace), FailsWith("Invalid session file"));
    EXPECT_THAT(session::Session::load(folder.path() / "folder.json", k_workspace), FailsWith("Invalid session file"));
}

TEST(SessionLoad, AMissingFileIsTheEmptyLayout)
{
    TempFolder folder;
    // Even the parent folder is missing here; that too counts as a first start and not as an
    // error.
    auto loaded = session::Session::load(folder.path() / "missing" / "layout.json", k_workspace);
    ASSERT_THAT(loaded, IsOk());
    EXPECT_EQ(loaded->format, 1u);
    // With no file to read, the workspace can only come from the argument.
    EXPECT_EQ(loaded->workspace, k_workspace);
    EXPECT_TRUE(loaded->windows.empty());
    EXPECT_FALSE(loaded->active_window);
    EXPECT_TRUE(partial_backups(folder.path()).empty());
}

// Each case is one entry between two good ones: kept or dropped on its own.
TEST(SessionLoad, DropsABadEntryAndKeepsItsNeighbours)
{
    // The flag fixes three results at once. A kept entry gives 3 windows, 0 dropped and no backup;
    // a dropped one gives 2 windows, 1 dropped and one backup.
    struct Case {
        std::string name;
        std::string entry;
        bool kept;
    };
    // The pairs mark the limits: a width of 760 passes and 759.99 does not, while x may be 9999999
    // but not 1e7, so that bound is exclusive. "/ws2/deck.lumo" begins with the same characters as
    // the workspace "/ws", so comparing plain text prefixes would wrongly accept it. The entry
    // without a "document" key is kept, which shows that the key is optional.
    std::vector<Case> const cases = {
        { "unknown key", R"({"document": null, "extra": 1})", false },
        { "all null", R"({"view": null, "bounds": null})", true },
        { "width 759.99", window_entry(bounds_text("10", "759.99")), false },
        { "width 760", window_entry(bounds_text("10", "760")), true },
        { "x 1e7", window_entry(bounds_text("1e7", "800")), false },
        { "x 9999999", window_entry(bounds_text("9999999", "800")), true },
        { "bounds missing a key", window_entry(R"({"x": 0, "y": 0, "width": 800, "height": 600})"), false },
        { "document with ..", window_entry("null", R"("/ws/../other/deck.lumo")"), false },
        { "document in a sibling folder", window_entry("null", R"("/ws2/deck.lumo")"), false },
        { "relative document", window_entry("null", R"("deck.lumo")"), false },
        { "document inside", window_entry("null", R"("/ws/sub/deck.lumo")"), true },
        { "invalid view", R"({"view": {"mode": "Page", "zoom": 1, "centerX": 0, "centerY": 0, "fit": true,
            "sidebars": {}}})",
            false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        auto const text = session_text({ window_entry(), c.entry, window_entry() });
        auto const file = folder.write("layout.json", text);
        auto loaded = session::Session::load(file, k_workspace);
        ASSERT_THAT(loaded, IsOk());
        EXPECT_EQ(loaded->windows.size(), c.kept ? 3u : 2u);
        EXPECT_EQ(loaded->dropped, c.kept ? 0u : 1u);
        auto const backups = partial_backups(folder.path());
        // An ASSERT, because the lines below index backups[0].
        ASSERT_EQ(backups.size(), c.kept ? 0u : 1u);
        if (!c.kept) {
            // The backup holds the whole original text, including the good entries, so nothing of
            // the dropped one is lost.
            EXPECT_EQ(test_files::read_file(backups[0]), text);
            EXPECT_TRUE(backups[0].filename().string().starts_with("layout.partial-"));
            EXPECT_EQ(backups[0].extension(), ".json");
        }
        // Loading leaves the session file as it was, even when an entry was dropped.
        EXPECT_EQ(test_files::read_file(file), text);
    }
}

TEST(SessionLoad, FollowsTheActiveWindowThroughDroppedEntries)
{
    struct Case {
        std::string name;
        std::vector<std::string> entries;
        std::string active;
        std::optional<size_t> expected;
    };
    auto const bad = std::string(R"({"bad": true})");
    auto const good = window_entry();
    // The index in the file counts the entries as written, while the result counts those that
    // survive. With good, bad, good and index 2, the bad entry goes and the active window becomes
    // 1. If the active entry itself was dropped, or the index is beyond the list, the first window
    // is taken. A negative, null or absent value names no window at all and does not make the load
    // fail.
    std::vector<Case> const cases = {
        { "entry before it dropped", { good, bad, good }, R"(, "activeWindow": 2)", 1 },
        { "the active entry dropped", { good, bad, good }, R"(, "activeWindow": 1)", 0 },
        { "beyond the list", { good, good }, R"(, "activeWindow": 7)", 0 },
        { "none named", { good, good }, "", std::nullopt },
        { "negative", { good, good }, R"(, "activeWindow": -1)", std::nullopt },
        { "null", { good, good }, R"(, "activeWindow": null)", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        auto const file = folder.write("layout.json", session_text(c.entries, c.active));
        auto loaded = session::Session::load(file, k_workspace);
        ASSERT_THAT(loaded, IsOk());
        EXPECT_EQ(loaded->active_window, c.expected);
    }
}

// The accepted side of the limit; the 129 windows of the refusal test are the other side.
TEST(SessionLoad, Takes128Windows)
{
    TempFolder folder;
    auto const file = folder.write("layout.json", session_text(std::vector<std::string>(128, window_entry())));
    auto loaded = session::Session::load(file, k_workspace);
    ASSERT_THAT(loaded, IsOk());
    EXPECT_EQ(loaded->windows.size(), 128u);
}

// Sets just the mode and leaves the rest at its defaults. The result must pass validation by
// itself, which the "minimal" case checks; otherwise the invalid cases could fail for a reason
// other than their own change.
session::View minimal_view()
{
    session::View view;
    view.mode = "page";
    return view;
}

TEST(SessionView, ValidatesEnumerationsAndRanges)
{
    struct Case {
        std::string name;
        // Alters one aspect of a fresh minimal view, so a case cannot inherit a change from the
        // one before it.
        std::function<void(session::View&)> change;
        bool valid;
    };
    // Several limits are tested from both sides: zoom accepts 64 but neither 64.0001 nor 0, a rail
    // width accepts 180 but not 179.5, and the node ids may number 512 but not 513. The map keys
    // are checked as well, so a sound width of 200 fails under "left".
    std::vector<Case> const cases = {
        { "minimal", [](session::View&) {}, true },
        { "zoom 64", [](session::View& v) { v.zoom = 64; }, true },
        { "zoom 64.0001", [](session::View& v) { v.zoom = 64.0001; }, false },
        { "zoom 0", [](session::View& v) { v.zoom = 0; }, false },
        { "rail width 180", [](session::View& v) { v.rail_widths["export"] = 180; }, true },
        { "rail width 179.5", [](session::View& v) { v.rail_widths["export"] = 179.5; }, false },
        { "rail width under another key", [](session::View& v) { v.rail_widths["left"] = 200; }, false },
        { "sidebar under another key", [](session::View& v) { v.sidebars["chat"] = true; }, false },
        { "513 node ids", [](session::View& v) { v.node_ids.assign(513, "n"); }, false },
        { "512 node ids", [](session::View& v) { v.node_ids.assign(512, "n"); }, true },
        { "mode differing in case", [](session::View& v) { v.mode = "Scene"; }, false },
        { "centre beyond 1e12", [](session::View& v) { v.center_x = 1.5e12; }, false },
        { "scroll NaN", [](session::View& v) { v.scroll_top = std::nan(""); }, false },
        { "snap grid 10000",
            [](session::View& v) {
                v.snap = session::Snap { true, 10000, 6 };
            },
            true },
        { "snap negative zero",
            [](session::View& v) {
                // Negative zero compares equal to zero, so it must pass a lower bound of zero; a
                // check of the sign bit would refuse it.
                v.snap = session::Snap { false, -0.0, 0 };
            },
            true },
        { "snap tolerance NaN",
            [](session::View& v) {
                // Ordered comparisons with NaN are false, so a check that only asks whether the
                // value is below the minimum or above the maximum would let it through.
                v.snap = session::Snap { false, 0, std::nan("") };
            },
            false },
        { "shell theme unknown",
            [](session::View& v) {
                v.shell = session::ShellView { "layers", "icons", "edits", "blue" };
            },
            false },
        { "studio pane",
            [](session::View& v) {
                v.studio = session::StudioView { true, true, false, "review", true };
            },
            true },
        { "studio pane unknown",
            [](session::View& v) {
                // Differs from the valid case above only in the pane's name.
                v.studio = session::StudioView { true, true, false, "layers", true };
            },
            false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = minimal_view();
        c.change(view);
        if (c.valid)
            EXPECT_THAT(session::View::validate(view), IsOk());
        else
            EXPECT_THAT(session::View::validate(view), FailsWith("Invalid window view"));
    }
}

TEST(SessionView, ReadsDefaultsAndRefusesNullWhereADefaultStands)
{
    // The JSON parse is unwrapped here, so the texts below must be well-formed and the errors
    // matched are those of View::read.
    auto read = [](std::string_view text) { return session::View::read(json::read_strict(text).release_value()); };
    // A null "rootId" reads as unset, and the absent "scrollLeft" takes its default of 0.
    auto view = read(R"({"mode": "scene", "zoom": 2, "centerX": 1, "centerY": -1, "fit": false, "sidebars":
        {"document": true}, "rootId": null})");
    ASSERT_THAT(view, IsOk());
    EXPECT_EQ(view->scroll_left, 0);
    EXPECT_TRUE(view->node_ids.empty());
    EXPECT_FALSE(view->root_id);
    EXPECT_EQ(view->zoom, 2.0);

    // A field with a default may be left out but not given as null, unlike "rootId" above.
    EXPECT_THAT(read(R"({"mode": "scene", "zoom": 1, "centerX": 0, "centerY": 0, "fit": false, "sidebars": {},
        "scrollLeft": null})"),
        FailsWith("invalid type: null, expected f64 (field `scrollLeft`)"));
    EXPECT_THAT(read(R"({"zoom": 1, "centerX": 0, "centerY": 0, "fit": false, "sidebars": {}})"),
        FailsWith("missing field `mode`"));
    // The message lists the accepted keys in order, so adding, renaming or moving a field of the
    // view means changing this text too.
    EXPECT_THAT(read(R"({"mode": "page", "zoom": 1, "centerX": 0, "centerY": 0, "fit": false, "sidebars": {},
        "colour": 1})"),
        FailsWith("unknown field `colour`, expected one of `shell`, `studio`, `mode`, `rootId`, `nodeId`, `deckId`, "
                  "`exportScope`, `nodeIds`, `snap`, `zoom`, `centerX`, `centerY`, `fit`, `sidebars`, `filmstrip`, "
                  "`filmstripAll`, `railWidths`, `scrollLeft`, `scrollTop`"));
}

TEST(SessionText, WritesRecordsInTheirOrderAndReadsBack)
{
    session::Session layout = session::Session::empty("/ws");
    auto view = minimal_view();
    // Left at its defaults, so the expected text below also pins them: no objects, a grid of 0.0
    // and a tolerance of 6.0.
    view.snap = session::Snap {};
    view.sidebars["document"] = true;
    layout.windows.push_back(
        { std::filesystem::path("/ws/a.lumo"), view, session::Bounds { 1, 2, 800, 600, true, false } });
    // An empty window, to show that its document, view and bounds are written as null and not left
    // out.
    layout.windows.push_back({});
    layout.active_window = 1;
    auto const text = layout.to_text();
    // Compared as a whole, so key order, indentation and the final newline all count. Whole
    // floating-point values keep their ".0", while "format" and "activeWindow" are plain integers.
    // An unset "rootId" or "nodeId" is written as null, but other unset parts of the view, such as
    // "shell" or "railWidths", do not appear.
    EXPECT_EQ(text, R"({
  "format": 1,
  "workspace": "/ws",
  "windows": [
    {
      "document": "/ws/a.lumo",
      "view": {
        "mode": "page",
        "rootId": null,
        "nodeId": null,
        "snap": {
          "objects": false,
          "grid": 0.0,
          "tolerance": 6.0
        },
        "zoom": 1.0,
        "centerX": 0.0,
        "centerY": 0.0,
        "fit": false,
        "sidebars": {
          "document": true
        },
        "scrollLeft": 0.0,
        "scrollTop": 0.0
      },
      "bounds": {
        "x": 1.0,
        "y": 2.0,
        "width": 800.0,
        "height": 600.0,
        "maximized": true,
        "fullscreen": false
      }
    },
    {
      "document": null,
      "view": null,
      "bounds": null
    }
  ],
  "activeWindow": 1
}
)");
    TempFolder folder;
    auto loaded = session::Session::load(folder.write("layout.json", text), "/ws");
    ASSERT_THAT(loaded, IsOk());
    EXPECT_EQ(loaded->windows, layout.windows);
    EXPECT_EQ(loaded->active_window, layout.active_window);
}

TEST(SessionBounds, BringsAFrameBackOntoTheMonitors)
{
    using Monitor = session::Bounds::Monitor;
    struct Case {
        std::string name;
        // The values are x, y, width and height, then the maximized and fullscreen flags, which
        // are false when left out.
        session::Bounds frame;
        std::vector<Monitor> monitors;
        session::Bounds expected;
    };
    // On this 900 × 700 screen a frame at x 870 shows only 30 points of its width and is moved.
    // One at x -300 with width 400 shows exactly 100 and stays. A top at 660 leaves 40 points and
    // stays; at 661 it leaves 39 and is moved.
    std::vector<Monitor> const screen { { 0, 0, 900, 700 } };
    // A moved frame goes to 20, 20 and is shrunk, if need be, to the first monitor less 40 points
    // each way: 1600 × 1000 on 1440 × 900 becomes 1400 × 860. The minimum size wins over that, so
    // a 700 × 400 monitor gives 760 × 500 and not 660 × 360. Being reachable on a later monitor is
    // enough to stay put, and with no monitors the frame comes back unchanged. The maximized flag
    // survives the move.
    std::vector<Case> const cases = {
        { "right edge beyond reach", { 870, 100, 400, 300 }, screen, { 20, 20, 400, 300 } },
        { "exactly 100 points showing", { -300, 100, 400, 300 }, screen, { -300, 100, 400, 300 } },
        { "top too low", { 100, 661, 800, 600 }, screen, { 20, 20, 800, 600 } },
        { "top at the limit", { 100, 660, 800, 600 }, screen, { 100, 660, 800, 600 } },
        { "x 5000 on 1440 × 900", { 5000, 100, 1600, 1000, true }, { { 0, 0, 1440, 900 } },
            { 20, 20, 1400, 860, true } },
        { "shrunk to the first monitor", { 5000, 0, 2000, 1500 }, { { 0, 0, 1024, 700 } }, { 20, 20, 984, 660 } },
        { "never below 760 × 500", { 5000, 0, 990, 880 }, { { 0, 0, 700, 400 } }, { 20, 20, 760, 500 } },
        { "second monitor keeps it", { 2000, 100, 800, 600 }, { { 0, 0, 1440, 900 }, { 1440, 0, 1920, 1080 } },
            { 2000, 100, 800, 600 } },
        { "no monitors", { 99999, 99999, 800, 600 }, {}, { 99999, 99999, 800, 600 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(session::Bounds::visible_on(c.frame, c.monitors), c.expected);
    }
}

}
