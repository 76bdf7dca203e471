/*
 * Runs the remember_view and restore_keyboard commands against a recording host and a real session
 * store in a temporary folder. The call() helper takes the path of a request: look up the command,
 * check its arguments, run its handler with the shared connection. Tests then compare the
 * connection's window records, the host's recordings and the layout file. Because the store writes
 * in the background, that file is read through saved_layout(), which flushes first.
 */
#include "desktop/view_commands.h"
#include "service/service_fixture.h"
#include "support/matchers.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using service_test::parse;
using test_files::TempFolder;

// The two views differ in mode, so comparing the mode alone is enough to tell which of them was
// written to disk.
constexpr std::string_view PAGE_VIEW = R"({"mode": "page", "zoom": 2, "centerX": 10, "centerY": 20, "fit": false,
    "sidebars": {}})";
constexpr std::string_view SCENE_VIEW = R"({"mode": "scene", "zoom": 1, "centerX": 0, "centerY": 0, "fit": true,
    "sidebars": {}})";

// Windows that are labels with a focus flag; frame captures and keyboard requests are recorded.
class ViewHost final : public desktop::Host {
public:
    bool has_window(std::string const& label) override { return active.contains(label); }
    Result<void> focus_window(std::string const&) override { return {}; }
    // An unknown label is an error, while a known window without focus is a plain false; the
    // keyboard test depends on telling the two apart.
    Result<bool> is_focused(std::string const& label) override
    {
        auto found = active.find(label);
        if (found == active.end())
            return Error("Window not found");
        return found->second;
    }
    // The label is recorded before the refusal, so a refused request shows up in the list as well.
    Result<void> focus_page(std::string const& label) override
    {
        keyboard.push_back(label);
        if (refuse_focus)
            return Error("The window refused focus");
        return {};
    }
    // Notes the label and the flag and touches no window record, so any change to a stored view
    // comes from the command itself.
    void record_bounds(std::string const& label, bool settle) override { captured.push_back({ label, settle }); }

    std::map<std::string, bool> active { { "main", true }, { "document-1", false } };
    std::vector<std::string> keyboard;
    std::vector<std::pair<std::string, bool>> captured;
    bool refuse_focus = false;
};

class ViewCommands : public ::testing::Test {
protected:
    // The two windows cover both branches of remember_view: "main" has a document and "document-1"
    // has none. The order of 1 puts "document-1" after "main" in the saved layout, and a test
    // below reads the entries by that position.
    ViewCommands()
    {
        m_connection.workspace_root = m_folder.path();
        m_connection.windows["main"].document = m_folder.path() / "a.lumo";
        m_connection.windows["document-1"].order = 1;
        auto store = session::Store::start(layout_file());
        VERIFY(store.is_ok());
        m_connection.store = store.release_value();
    }

    Result<json::Value> call(std::string_view name, std::string const& label, std::string_view args = "{}")
    {
        auto const* command = desktop::find_command(name);
        VERIFY(command != nullptr);
        auto const parsed = parse(args);
        // A failed check returns from here as the result, so a test sees an argument error in the
        // same way as an error of the handler.
        TRY(desktop::check_arguments(*command, parsed));
        desktop::CommandEnvironment env { m_connection, m_host, nullptr };
        return command->handler(env, desktop::Call { label, parsed });
    }

    // Unwraps the result without a check, so the text has to be a complete view.
    static session::View view_of(std::string_view text) { return *session::View::read(parse(text)); }
    std::filesystem::path layout_file() const { return m_folder.path() / "layout.json"; }
    // The layout as written once every queued snapshot is on disk; null when none was queued.
    json::Value saved_layout()
    {
        // Without the flush the newest snapshot might still be waiting, and the file would be
        // absent or old.
        VERIFY(desktop::flush_store(m_connection).is_ok());
        if (!std::filesystem::exists(layout_file()))
            return json::Value();
        std::ifstream in(layout_file());
        std::stringstream text;
        text << in.rdbuf();
        return parse(text.str());
    }

    TempFolder m_folder;
    desktop::Connection m_connection;
    ViewHost m_host;
};

// Each case starts from both windows holding a stored view; "main" shows a document.
TEST_F(ViewCommands, RemembersTheViewOfTheCallingWindow)
{
    struct Case {
        std::string_view name;
        std::string label;
        std::string args;
        std::optional<std::string_view> kept; // the view the window holds afterwards
    };
    Case const cases[] = {
        { "a view replaces the stored one", "main", R"({"view": )" + std::string(SCENE_VIEW) + "}", SCENE_VIEW },
        { "no view keeps the view of a window with a document", "main", "{}", PAGE_VIEW },
        { "a null view is no view", "main", R"({"view": null})", PAGE_VIEW },
        { "no view clears the view of a window without a document", "document-1", "{}", std::nullopt },
        { "a view for a window without a document", "document-1", R"({"view": )" + std::string(SCENE_VIEW) + "}",
            SCENE_VIEW },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Both views and the recordings are reset for each case, as the fixture and its connection
        // are shared by the whole loop.
        m_connection.windows["main"].view = view_of(PAGE_VIEW);
        m_connection.windows["document-1"].view = view_of(PAGE_VIEW);
        m_host.captured.clear();
        auto const answer = call("remember_view", c.label, c.args);
        ASSERT_THAT(answer, IsOk());
        EXPECT_TRUE(answer->is_null());
        auto const& stored = m_connection.windows[c.label].view;
        if (c.kept)
            EXPECT_EQ(stored, view_of(*c.kept));
        else
            EXPECT_FALSE(stored);
        // The frame is recorded without settling a presentation's end.
        EXPECT_EQ(m_host.captured, (std::vector<std::pair<std::string, bool>> { { c.label, false } }));
        auto const layout = saved_layout();
        ASSERT_TRUE(layout.is_object());
        auto const& windows = layout["windows"].as_array();
        ASSERT_EQ(windows.size(), 2u);
        // "main" is saved first because of the order given in the fixture's constructor.
        auto const& saved = c.label == "main" ? windows[0] : windows[1];
        if (c.kept)
            EXPECT_EQ(saved["view"]["mode"], view_of(*c.kept).to_value()["mode"]);
        else
            EXPECT_TRUE(!saved.contains("view") || saved["view"].is_null());
    }
}

TEST_F(ViewCommands, AnInvalidViewStoresNothing)
{
    m_connection.windows["main"].view = view_of(PAGE_VIEW);
    struct Case {
        std::string_view args;
        std::string_view error;
    };
    // The first two views have the right shape but bad values, such as a zoom of 900 where 64 is
    // the maximum, and fail validation. The last two cannot be read as a view at all and are
    // reported as a bad argument.
    Case const cases[] = {
        { R"({"view": {"mode": "page", "zoom": 900, "centerX": 0, "centerY": 0, "fit": false, "sidebars": {}}})",
            "Invalid window view" },
        { R"({"view": {"mode": "sideways", "zoom": 1, "centerX": 0, "centerY": 0, "fit": false, "sidebars": {}}})",
            "Invalid window view" },
        { R"({"view": {"mode": "page"}})", "invalid args `view` for command `remember_view`: expected a window view" },
        { R"({"view": 3})", "invalid args `view` for command `remember_view`: expected a window view" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_THAT(call("remember_view", "main", c.args), FailsWith(std::string(c.error)));
    }
    EXPECT_EQ(m_connection.windows["main"].view, view_of(PAGE_VIEW));
    EXPECT_TRUE(m_host.captured.empty());
    // Null means that no layout file exists even after a flush, so the failed calls queued no
    // snapshot.
    EXPECT_TRUE(saved_layout().is_null());
}

TEST_F(ViewCommands, StoresNothingWhileAQuitFlushes)
{
    // This window has no document, so outside a quit "{}" would clear its view and the second call
    // would replace it. An unchanged view therefore shows that both calls were ignored, though
    // they still answer with success.
    m_connection.windows["document-1"].view = view_of(PAGE_VIEW);
    m_connection.quitting = true;
    for (auto const& args : { std::string("{}"), R"({"view": )" + std::string(SCENE_VIEW) + "}" }) {
        SCOPED_TRACE(args);
        auto const answer = call("remember_view", "document-1", args);
        ASSERT_THAT(answer, IsOk());
        EXPECT_TRUE(answer->is_null());
    }
    EXPECT_EQ(m_connection.windows["document-1"].view, view_of(PAGE_VIEW));
    EXPECT_TRUE(m_host.captured.empty());
    EXPECT_TRUE(saved_layout().is_null());
}

TEST_F(ViewCommands, AWindowWithoutARecordStillSavesTheLayout)
{
    ASSERT_THAT(call("remember_view", "document-7", R"({"view": )" + std::string(SCENE_VIEW) + "}"), IsOk());
    // Uses contains() because operator[] would itself create the record whose absence is being
    // checked.
    EXPECT_FALSE(m_connection.windows.contains("document-7"));
    // The count stays at the two known windows: the unknown one triggers a save but gets no entry.
    EXPECT_EQ(saved_layout()["windows"].as_array().size(), 2u);
}

TEST_F(ViewCommands, RestoresTheKeyboardOnlyInTheFocusedWindow)
{
    // A window without focus gets false as a normal answer, and the empty list below shows that
    // the host was not asked to move the keyboard.
    EXPECT_EQ(*call("restore_keyboard", "document-1"), json::Value(false));
    EXPECT_TRUE(m_host.keyboard.empty());
    EXPECT_EQ(*call("restore_keyboard", "main"), json::Value(true));
    EXPECT_EQ(m_host.keyboard, std::vector<std::string> { "main" });
    // The host does not know this label, and its error comes back as a failure instead of turning
    // into false.
    EXPECT_THAT(call("restore_keyboard", "document-5"), FailsWith("Window not found"));
    m_host.refuse_focus = true;
    EXPECT_THAT(call("restore_keyboard", "main"), FailsWith("The window refused focus"));
}

}
