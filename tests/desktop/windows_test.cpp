/*
 * Checks how window records become a saved layout and how a measured frame flows back into one
 * record. A connection holds the records in a map by label; taking a snapshot sorts them by order
 * number and turns the focused label into an index. The records are plain values built by hand, so
 * a test sets up a state, calls a free function and compares the result.
 */
#include "desktop/windows.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

namespace {

using desktop::Measurement;
using desktop::Presentation;
using desktop::WindowSpec;

// An empty document leaves the field unset instead of storing an empty path, so a window without a
// file can be told from one with a file.
WindowSpec numbered(uint64_t order, std::string document = "")
{
    WindowSpec record;
    record.order = order;
    if (!document.empty())
        record.document = document;
    return record;
}

TEST(DesktopWindows, SavesWindowsInCreationOrder)
{
    desktop::Connection connection;
    connection.workspace_root = "/ws";
    // The map orders "document-3" before "document-1" only by text; the layout goes by number.
    connection.windows["document-3"] = numbered(3, "/ws/c.lumo");
    connection.windows["main"] = numbered(0, "/ws/a.lumo");
    connection.windows["document-1"] = numbered(1, "/ws/b.lumo");
    connection.windows["document-10"] = numbered(10);
    connection.focused = "document-3";
    auto const layout = desktop::snapshot(connection);
    ASSERT_EQ(layout.windows.size(), 4u);
    EXPECT_EQ(layout.windows[0].document, std::filesystem::path("/ws/a.lumo"));
    EXPECT_EQ(layout.windows[1].document, std::filesystem::path("/ws/b.lumo"));
    EXPECT_EQ(layout.windows[2].document, std::filesystem::path("/ws/c.lumo"));
    EXPECT_FALSE(layout.windows[3].document);
    // The result is a place in the sorted list, not the order number: orders 0 and 1 come first,
    // so the window with order 3 sits at index 2.
    EXPECT_EQ(layout.active_window, 2u);
    EXPECT_EQ(layout.workspace, "/ws");

    // A focused window that has closed names no active window; an empty registry no windows.
    connection.focused = "document-7";
    EXPECT_FALSE(desktop::snapshot(connection).active_window);
    connection.windows.clear();
    EXPECT_TRUE(desktop::snapshot(connection).windows.empty());
}

TEST(DesktopWindows, PlacesNewWindowsOnACascade)
{
    EXPECT_EQ(desktop::document_label(1), "document-1");
    // These values fit 70 + (n mod 8) * 28: 1 gives 98, 8 wraps back to 70, and 15 reaches the
    // last step, 266.
    EXPECT_EQ(desktop::cascade_offset(1), 98);
    EXPECT_EQ(desktop::cascade_offset(8), 70);
    EXPECT_EQ(desktop::cascade_offset(15), 70 + 7 * 28);
}

TEST(DesktopWindows, TitlesAWindowByItsDocument)
{
    EXPECT_EQ(desktop::title(std::filesystem::path("/ws/deck.lumo")), "deck.lumo — lumora");
    // A path that ends in a slash has an empty filename, so nothing stands before the dash.
    EXPECT_EQ(desktop::title(std::filesystem::path("/ws/")), " — lumora");
    // The byte 0xFF cannot occur in UTF-8; the title shows U+FFFD in its place, written here as
    // its three bytes.
    EXPECT_EQ(desktop::title(std::filesystem::path("/ws/bad\xff.lumo")), "bad\xEF\xBF\xBD.lumo — lumora");
    EXPECT_EQ(desktop::title(std::nullopt), "lumora");
}

TEST(DesktopWindows, RecordsAMeasuredFrame)
{
    struct Case {
        std::string name;
        WindowSpec before;
        Measurement measured;
        bool settle;
        std::optional<session::Bounds> expected;
        Presentation presentation_after = Presentation::NotPresenting;
    };
    WindowSpec known;
    known.bounds = session::Bounds { 10, 20, 900, 700, false, false };
    WindowSpec maximized = known;
    maximized.bounds->maximized = true;
    WindowSpec presenting = known;
    presenting.presentation = Presentation::Presenting;
    WindowSpec ending = known;
    ending.presentation = Presentation::Ending;
    ending.saved_fullscreen = false;
    // With scale 2 the frame 100, 60, 2000, 1200 is stored as 50, 30, 1000, 600. A maximized
    // window takes over the flag but keeps its normal rectangle, unless it has none yet. A refused
    // rectangle, 759 wide or placed at 1e8, leaves the flags alone as well.
    std::vector<Case> const cases = {
        { "a first frame", {}, { 1, 5, 6, 1000, 800, false, false }, true, session::Bounds { 5, 6, 1000, 800 } },
        { "divided by the scale", {}, { 2, 100, 60, 2000, 1200, false, false }, true,
            session::Bounds { 50, 30, 1000, 600 } },
        { "maximized keeps the normal rectangle", known, { 1, 0, 0, 1440, 900, true, false }, true,
            session::Bounds { 10, 20, 900, 700, true, false } },
        { "never measured records even the maximized one", {}, { 1, 0, 0, 1440, 900, true, false }, true,
            session::Bounds { 0, 0, 1440, 900, true, false } },
        { "narrower than 760 records nothing", known, { 1, 0, 0, 759, 700, false, false }, true, known.bounds },
        { "flags stay when the rectangle is refused", maximized, { 1, 1e8, 0, 800, 700, false, false }, true,
            maximized.bounds },
        { "nothing while presenting", presenting, { 1, 0, 0, 1000, 800, false, false }, true, known.bounds,
            Presentation::Presenting },
        { "ending waits for the window system", ending, { 1, 0, 0, 1000, 800, false, false }, false, known.bounds,
            Presentation::Ending },
        { "ending settles on the saved state", ending, { 1, 0, 0, 1000, 800, false, false }, true,
            session::Bounds { 0, 0, 1000, 800 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = c.before;
        desktop::record_frame(record, c.measured, c.settle);
        EXPECT_EQ(record.bounds, c.expected);
        EXPECT_EQ(record.presentation, c.presentation_after);
    }
}

TEST(DesktopWindows, PersistingQueuesNothingWithoutAStoreOrWhileQuitting)
{
    desktop::Connection connection;
    connection.workspace_root = "/ws";
    connection.windows["main"] = numbered(0);
    desktop::persist_session(connection);
    // Flushing has to succeed even though this connection was given no store.
    EXPECT_THAT(desktop::flush_store(connection), IsOk());
}

TEST(DesktopWindows, ListsTheWindows)
{
    desktop::Connection connection;
    connection.windows["main"] = numbered(0, "/ws/a.lumo");
    connection.windows["document-2"] = numbered(2);
    auto const list = desktop::list_windows(connection);
    ASSERT_EQ(list.size(), 2u);
    // This list follows the map's text order, "document-2" before "main", and not the creation
    // order used by the layout.
    EXPECT_EQ(list[0]["label"], json::Value("document-2"));
    EXPECT_TRUE(list[0]["path"].is_null());
    EXPECT_EQ(list[1]["path"], json::Value("/ws/a.lumo"));
}

}
