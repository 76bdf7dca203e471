/*
 * Checks the menus from the list of recent documents through to a menu choice. Two table tests
 * cover the recent titles and the parsing of "recent:" ids. The others share a fixture that builds
 * the real menu model on a private GLib action group: commands change the model through the
 * handlers, choices come back through the action callback into on_menu_event, and the effects land
 * in the fake host or in a list of opened paths. The model has to be built before a handler or a
 * choice can use it.
 */
#include "desktop/menu_events.h"
#include "desktop/menu_state.h"
#include "desktop/menus.h"
#include "fake_host.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "support/matchers.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

namespace {

TEST(RecentTitles, NamesTheFolderOnlyForSharedNames)
{
    struct Case {
        std::vector<std::filesystem::path> paths;
        std::vector<std::string> titles;
    };
    // A name that occurs twice gets its parent folder, even when both entries are the same path.
    // "/Deck.lumo" has no named parent, so its title stays bare. Doubled and trailing slashes make
    // no difference: "/a//Deck.lumo/" still reads as "Deck.lumo" in "a".
    Case const cases[] = {
        { { "/a/Deck.lumo", "/b/Deck.lumo", "/c/Other.lumo" }, { "Deck.lumo — a", "Deck.lumo — b", "Other.lumo" } },
        { { "/a/Deck.lumo", "/a/Deck.lumo" }, { "Deck.lumo — a", "Deck.lumo — a" } },
        { { "/Deck.lumo", "/b/Deck.lumo" }, { "Deck.lumo", "Deck.lumo — b" } },
        { { "/a//Deck.lumo/", "/b/Deck.lumo" }, { "Deck.lumo — a", "Deck.lumo — b" } },
        { { "Deck.lumo" }, { "Deck.lumo" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.paths.front().string());
        EXPECT_EQ(desktop::recent_titles(c.paths), c.titles);
    }
}

TEST(RecentIndex, ReadsDigitsWithAnOptionalPlus)
{
    struct Case {
        std::string_view id;
        std::optional<uint64_t> index;
    };
    // The text after "recent:" must be digits to its end, with at most one plus in front; a space
    // on either side spoils it. 18446744073709551615 is the largest uint64_t, and one more gives
    // no index instead of wrapping to 0.
    Case const cases[] = {
        { "recent:0", 0 },
        { "recent:+1", 1 },
        { "recent:18446744073709551615", UINT64_MAX },
        { "recent:18446744073709551616", std::nullopt },
        { "recent:-1", std::nullopt },
        { "recent:", std::nullopt },
        { "recent:+", std::nullopt },
        { "recent:x", std::nullopt },
        { "recent:1 ", std::nullopt },
        { "recent: 1", std::nullopt },
        { "recent:++1", std::nullopt },
        { "recent-clear", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.id));
        EXPECT_EQ(desktop::recent_index(c.id), c.index);
    }
}

// The real menu model, with its actions kept apart from any application.
class MenuState : public ::testing::Test {
protected:
    MenuState()
    {
        m_actions = g_simple_action_group_new();
        // The callback runs at each choice, later than this constructor, so it captures the
        // fixture and builds a new environment from its members each time.
        auto built = desktop::build_menu(m_menus, G_ACTION_MAP(m_actions), [this](std::string const& id) {
            desktop::CommandEnvironment env { m_connection, m_host, &m_menus };
            desktop::on_menu_event(env, id, [this](std::filesystem::path path) { m_opened.push_back(path); });
        });
        VERIFY(built.is_ok());
        m_bar = built->bar;
        // Borrowed from the menus, so the destructor does not release it, unlike the bar and the
        // action group.
        m_section = m_menus.recent->section;
        // Connected after the build, so m_changes counts later edits to the section and not its
        // first filling. The unary plus turns the lambda into the plain function pointer that
        // G_CALLBACK needs, and the counter travels as user data.
        g_signal_connect(m_section, "items-changed",
            G_CALLBACK(+[](GMenuModel*, gint, gint, gint, gpointer count) { ++*static_cast<int*>(count); }),
            &m_changes);
    }
    ~MenuState() override
    {
        g_object_unref(m_bar);
        g_object_unref(m_actions);
    }

    Result<json::Value> call(Result<json::Value> (*handler)(desktop::CommandEnvironment&, desktop::Call const&),
        std::string const& label, std::string_view args)
    {
        desktop::CommandEnvironment env { m_connection, m_host, &m_menus };
        // The arguments must be valid JSON, because the parse result is unwrapped without a check.
        return handler(env, desktop::Call { label, json::read_strict(args).release_value() });
    }

    std::vector<std::string> shown()
    {
        std::vector<std::string> titles;
        for (int i = 0; i < g_menu_model_get_n_items(G_MENU_MODEL(m_section)); ++i) {
            gchar* label = nullptr;
            // GLib hands back a copy of the label, which has to be freed. If the attribute is
            // absent the pointer stays null and an empty title is listed.
            g_menu_model_get_item_attribute(G_MENU_MODEL(m_section), i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
            titles.emplace_back(label ? label : "");
            g_free(label);
        }
        return titles;
    }

    void choose(std::string const& id)
    {
        // The recent entries share the action "recent-open" and differ in the id passed as its
        // parameter. The new variant is floating and is taken over by the activation, so it needs
        // no unref here.
        g_action_group_activate_action(G_ACTION_GROUP(m_actions), "recent-open", g_variant_new_string(id.c_str()));
    }

    bool enabled(char const* id) { return g_action_group_get_action_enabled(G_ACTION_GROUP(m_actions), id); }
    bool checked(char const* id)
    {
        // The state comes back as a reference owned by the caller, hence the unref. Use this for
        // checkable items, since reading the boolean requires a boolean state.
        GVariant* state = g_action_group_get_action_state(G_ACTION_GROUP(m_actions), id);
        bool const on = g_variant_get_boolean(state);
        g_variant_unref(state);
        return on;
    }

    desktop::Connection m_connection;
    desktop_test::FakeHost m_host { m_connection };
    desktop::Menus m_menus;
    GSimpleActionGroup* m_actions = nullptr;
    GMenu* m_bar = nullptr;
    GMenu* m_section = nullptr;
    int m_changes = 0;
    std::vector<std::filesystem::path> m_opened;
};

TEST_F(MenuState, RebuildsOpenRecentOnlyWhenTheListChanges)
{
    EXPECT_EQ(shown(), std::vector<std::string> { "No Recent Documents" });
    ASSERT_THAT(
        call(desktop::set_recent_documents, "main", R"({"paths": ["/a/Deck.lumo", "/b/Deck.lumo", "/c/Other.lumo"]})"),
        IsOk());
    EXPECT_EQ(shown(), (std::vector<std::string> { "Deck.lumo — a", "Deck.lumo — b", "Other.lumo" }));
    EXPECT_EQ(m_menus.recent->items, (std::vector<std::string> { "recent:0", "recent:1", "recent:2" }));

    // The next call comes from another window and spells the same three paths with extra slashes.
    // After normalising, the list is equal, so the section must not emit another change.
    int const before = m_changes;
    ASSERT_THAT(call(desktop::set_recent_documents, "document-1",
                    R"({"paths": ["/a//Deck.lumo", "/b/Deck.lumo/", "/c/Other.lumo"]})"),
        IsOk());
    EXPECT_EQ(m_changes, before);

    // Builds "/d/0.lumo" to "/d/12.lumo", thirteen paths against a limit of twelve. The first
    // twelve are kept, so the last item is "recent:11" and "/d/12.lumo" is dropped. The closing
    // brackets are added in the call.
    std::string thirteen = R"({"paths": [)";
    for (int i = 0; i < 13; ++i)
        thirteen += (i ? ", " : "") + fmt::format(R"("/d/{}.lumo")", i);
    ASSERT_THAT(call(desktop::set_recent_documents, "main", thirteen + "]}"), IsOk());
    ASSERT_EQ(m_menus.recent->items.size(), 12u);
    EXPECT_EQ(m_menus.recent->items.back(), "recent:11");
    EXPECT_EQ(m_menus.recent->paths.back(), std::filesystem::path("/d/11.lumo"));

    ASSERT_THAT(call(desktop::set_recent_documents, "main", R"({"paths": []})"), IsOk());
    EXPECT_EQ(shown(), std::vector<std::string> { "No Recent Documents" });
    // The placeholder is already showing, so a second empty list must leave the section untouched.
    int const emptied = m_changes;
    ASSERT_THAT(call(desktop::set_recent_documents, "main", R"({"paths": []})"), IsOk());
    EXPECT_EQ(m_changes, emptied);
}

TEST_F(MenuState, OpensTheChosenRecentDocument)
{
    ASSERT_THAT(call(desktop::set_recent_documents, "main", R"({"paths": ["/a.lumo", "/b.lumo"]})"), IsOk());
    choose("recent:0");
    choose("recent:+1");
    // The list has indexes 0 and 1, so 2 parses but lies past the end. The two ids after it do not
    // parse, and the three open nothing.
    choose("recent:2");
    choose("recent:-1");
    choose("recent:x");
    EXPECT_EQ(m_opened, (std::vector<std::filesystem::path> { "/a.lumo", "/b.lumo" }));
    EXPECT_TRUE(m_host.events.empty());
}

TEST_F(MenuState, RoutesChoicesToTheMenuWindow)
{
    desktop::CommandEnvironment env { m_connection, m_host, &m_menus };
    auto const none = [](std::filesystem::path) {};
    // No menu window: Open starts a blank window, Save goes nowhere.
    desktop::on_menu_event(env, "save", none);
    desktop::on_menu_event(env, "open", none);
    desktop::on_menu_event(env, "new-document", none);
    // One window each for "open" and "new-document"; "save" adds neither a window nor an event.
    EXPECT_EQ(m_host.created.size(), 2u);
    EXPECT_TRUE(m_host.events.empty());

    m_host.menu = "document-1";
    for (auto const* id : { "save", "recent-clear" })
        desktop::on_menu_event(env, id, none);
    ASSERT_EQ(m_host.events.size(), 2u);
    EXPECT_EQ(m_host.events[0].name, "canvas-menu");
    // The payload names the menu window because the event itself has no label: each page hears it
    // and can tell from "window" whom the choice concerns.
    EXPECT_EQ(json::write_compact(m_host.events[0].payload), R"({"action":"save","window":"document-1"})");
    EXPECT_FALSE(m_host.events[0].label) << "every window hears it";
    EXPECT_EQ(m_host.events[1].payload["action"], json::Value("recent-clear"));

    desktop::on_menu_event(env, "new", none);
    desktop::on_menu_event(env, "quit", none);
    // "new" creates a window even with a menu window present, and neither it nor "quit" is passed
    // on to the pages, so the event count stays at 2.
    EXPECT_EQ(m_host.created.size(), 3u);
    EXPECT_EQ(m_host.quits, 1);
    EXPECT_EQ(m_host.events.size(), 2u);
}

TEST_F(MenuState, OnlyTheMenuWindowSetsItemStates)
{
    // The same arguments are sent twice, first from a window that is not the menu window. They
    // include an unknown id and a check mark for "undo", and neither makes the call fail.
    m_host.menu = "document-1";
    auto const args
        = R"({"enabled": {"undo": false, "map": false, "nonsense": true}, "checked": {"map": false, "undo": true}})";
    ASSERT_THAT(call(desktop::set_menu_state, "main", args), IsOk());
    // The call from "main" succeeded but was ignored: "undo" keeps its enabled state until
    // "document-1" sends the same arguments.
    EXPECT_TRUE(enabled("undo"));
    ASSERT_THAT(call(desktop::set_menu_state, "document-1", args), IsOk());
    EXPECT_FALSE(enabled("undo"));
    EXPECT_FALSE(enabled("map"));
    EXPECT_FALSE(checked("map"));

    // With no menu window any window's call applies.
    m_host.menu.reset();
    ASSERT_THAT(
        call(desktop::set_menu_state, "main", R"({"enabled": {"undo": true}, "checked": {"map": true}})"), IsOk());
    EXPECT_TRUE(enabled("undo"));
    EXPECT_TRUE(checked("map"));
}

}
