/*
 * Builds the desktop menu into a fresh GIO action group for each fixture test and compares the
 * result with literal tables. The fixture's setup calls build_menu, which fills the registry and
 * the action group and hands back the menu bar. The tests then read the bar through top and
 * lines_of, which flatten a GMenuModel into text, or activate actions on the group and look at the
 * ids the callback collected. Links fetched from a menu model come with a reference of their own,
 * so the helpers and tests pair them with g_object_unref. The translation of accelerator texts is
 * checked separately, without a menu.
 */
#include "desktop/menus.h"
#include "support/matchers.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace {

// Reads a string attribute of one menu item. A missing attribute, or one that is not a string,
// gives "", so callers can join the fields without checking; an item without a shortcut simply
// ends in an empty field.
std::string attribute(GMenuModel* model, int index, char const* name)
{
    gchar* value = nullptr;
    if (!g_menu_model_get_item_attribute(model, index, name, "s", &value))
        return "";
    // The "s" format hands over an allocated copy, so the text is taken into a std::string before
    // the copy is freed.
    std::string text = value;
    g_free(value);
    return text;
}

// A submenu as lines: "label|action|accelerator" per item, "---" between sections, and
// "> title" for a nested submenu.
std::vector<std::string> lines_of(GMenuModel* menu)
{
    std::vector<std::string> lines;
    for (int s = 0; s < g_menu_model_get_n_items(menu); ++s) {
        // The separator goes in front of a section from the second one on, so three sections give
        // two "---" lines and none at either end.
        if (s > 0)
            lines.push_back("---");
        // Expects each direct item of the menu to be a section link. For a plain item this would
        // be null, and the loop below needs a model to count.
        GMenuModel* section = g_menu_model_get_item_link(menu, s, G_MENU_LINK_SECTION);
        for (int i = 0; i < g_menu_model_get_n_items(section); ++i) {
            // The link is fetched just to learn whether the item opens a submenu. Its contents are
            // not walked, so a nested menu appears as a single "> title" line whatever it holds.
            if (GMenuModel* nested = g_menu_model_get_item_link(section, i, G_MENU_LINK_SUBMENU)) {
                lines.push_back("> " + attribute(section, i, "label"));
                g_object_unref(nested);
                continue;
            }
            lines.push_back(attribute(section, i, "label") + "|" + attribute(section, i, "action") + "|"
                + attribute(section, i, "accel"));
        }
        g_object_unref(section);
    }
    return lines;
}

class MenuBar : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The group has to exist before build_menu runs, since it is passed in as the action map.
        m_actions = g_simple_action_group_new();
        // The callback keeps a pointer to the fixture and appends the id of the chosen item, so
        // m_chosen shows both which items fired and in what order.
        auto built = desktop::build_menu(
            m_menus, G_ACTION_MAP(m_actions), [this](std::string const& id) { m_chosen.push_back(id); });
        ASSERT_THAT(built, IsOk());
        m_bar = built->bar;
        m_accelerators = built->accelerators;
    }
    void TearDown() override
    {
        // The fixture took over the bar's reference from the build result in SetUp and gives it up
        // here, together with the group it created itself.
        g_object_unref(m_bar);
        g_object_unref(m_actions);
    }

    // Finds a top-level menu by its label and returns its submenu with a new reference, which the
    // caller must release. No match gives null, so callers check before using it.
    GMenuModel* top(std::string const& title)
    {
        for (int i = 0; i < g_menu_model_get_n_items(G_MENU_MODEL(m_bar)); ++i)
            if (attribute(G_MENU_MODEL(m_bar), i, "label") == title)
                return g_menu_model_get_item_link(G_MENU_MODEL(m_bar), i, G_MENU_LINK_SUBMENU);
        return nullptr;
    }

    // Filled by build_menu. Items and checks map an id to its action, and recent describes the
    // entries of the recent documents submenu.
    desktop::Menus m_menus;
    GSimpleActionGroup* m_actions = nullptr;
    GMenu* m_bar = nullptr;
    std::vector<std::pair<std::string, std::string>> m_accelerators;
    std::vector<std::string> m_chosen;
};

TEST_F(MenuBar, HasTheTopLevelMenusInOrder)
{
    // Titles are collected in bar order and compared as a whole vector, so a moved, missing or
    // extra menu fails the test.
    std::vector<std::string> titles;
    for (int i = 0; i < g_menu_model_get_n_items(G_MENU_MODEL(m_bar)); ++i)
        titles.push_back(attribute(G_MENU_MODEL(m_bar), i, "label"));
    EXPECT_EQ(titles,
        (std::vector<std::string> {
            "lumora", "File", "Edit", "Insert", "Slide", "Arrange", "View", "Present", "Window", "Help" }));
}

TEST_F(MenuBar, BuildsTheSubmenusAsTheyAreListed)
{
    struct Case {
        std::string title;
        std::vector<std::string> lines;
    };
    // Lines use the format of lines_of. "Save|app.save|<Control>s" has all three fields, while
    // "About lumora|app.about|" ends in a bar because it has no shortcut. The prefix tells which
    // action group GTK looks in: "app." for the application, "win." for the window.
    std::vector<Case> const cases = {
        { "lumora",
            { "About lumora|app.about|", "---", "Hide lumora|app.hide|<Control>h",
                "Hide Others|app.hide-others|<Control><Alt>h", "Show All|app.show-all|", "---",
                "Quit lumora|app.quit|<Control>q" } },
        { "File",
            { "New Document|app.new-document|<Control>n", "New Window|app.new|<Control><Alt>n",
                "New View of Document|app.view|<Control><Shift>n", "---", "Open…|app.open|<Control>o", "> Open Recent",
                "---", "Close Window|win.close|<Control>w", "Save|app.save|<Control>s",
                "Save As…|app.save-as|<Control><Shift>s", "---", "Export…|app.export|<Control>e", "---",
                "Document Settings…|app.document-settings|" } },
        { "Edit",
            { "Undo|app.undo|<Control>z", "Redo|app.redo|<Control><Shift>z", "---", "Cut|win.cut|<Control>x",
                "Copy|win.copy|<Control>c", "Paste|win.paste|<Control>v", "Paste Style|app.paste-style|<Control><Alt>v",
                "Copy Style|app.copy-style|<Control><Alt>c", "Duplicate|app.duplicate|<Control>d", "Delete|app.delete|",
                "Select All|win.select-all|<Control>a", "---", "Find and Replace…|app.find-text|<Control>f",
                "Find Slide…|app.find-slide|<Control><Alt>f" } },
        { "Insert",
            { "Slide|app.insert-slide|<Control><Shift>Return", "> Slide with Layout", "---", "Text|app.insert-text|",
                "Rectangle|app.insert-rectangle|", "Ellipse|app.insert-ellipse|", "Image…|app.insert-image|", "---",
                "Comment|app.comment|" } },
        { "Arrange",
            { "Bring to Front|app.layer-front|<Control><Alt>bracketright",
                "Bring Forward|app.layer-forward|<Control>bracketright",
                "Send Backward|app.layer-backward|<Control>bracketleft",
                "Send to Back|app.layer-back|<Control><Alt>bracketleft", "---", "> Align", "> Distribute", "---",
                "Group|app.group|<Control>g", "Ungroup|app.ungroup|<Control><Shift>g" } },
        { "View",
            { "Canvas|app.mode-canvas|<Control>1", "Slide|app.mode-slide|<Control>2", "---",
                "Zoom In|app.zoom-in|<Control>equal", "Zoom Out|app.zoom-out|<Control>minus",
                "Actual Size|app.zoom-actual|<Control>0", "Zoom to Fit|app.fit-all|",
                "Zoom to Selection|app.fit-selection|", "---", "Navigator|app.sidebar-document|<Control><Alt>1",
                "Inspector|app.sidebar-inspector|<Control><Alt>2", "Slide Thumbnails|app.thumbnails|",
                "Canvas Map|app.map|", "Rulers and Guides…|app.guides|", "---",
                "Review Changes|app.review|<Control><Shift>r", "All Panels|app.all-panels|", "> Appearance", "---",
                "Full Screen|win.fullscreen|F11" } },
        { "Present",
            { "Present from Current Slide|app.present|<Control><Alt>p",
                "Present from Start|app.present-start|<Control><Shift><Alt>p" } },
        { "Window",
            { "Minimize|win.minimize|<Control>m", "Maximize|win.maximize|", "---", "Switch Window…|app.windows|", "---",
                "Bring All to Front|app.bring-all-to-front|" } },
        { "Help", { "lumora Help|app.help|", "Keyboard Shortcuts|app.shortcuts|<Control>slash" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        GMenuModel* menu = top(c.title);
        // A missing menu has to end the test here, because lines_of cannot count the items of a
        // null model.
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(lines_of(menu), c.lines);
        g_object_unref(menu);
    }
}

TEST_F(MenuBar, RegistersEveryCustomItemCheckedAndEnabled)
{
    // These totals are tied to the menu table: adding or removing a custom item or a check means
    // changing them too.
    EXPECT_EQ(m_menus.items.size(), 62u);
    EXPECT_EQ(m_menus.checks.size(), 10u);
    for (auto const& [id, action] : m_menus.checks) {
        SCOPED_TRACE(id);
        // The state comes with a reference that is dropped below, and an action without a state
        // returns null, hence the assertion before it is read as a boolean.
        GVariant* state = g_action_get_state(G_ACTION(action));
        ASSERT_NE(state, nullptr);
        EXPECT_TRUE(g_variant_get_boolean(state));
        g_variant_unref(state);
    }
    for (auto const& [id, action] : m_menus.items)
        EXPECT_TRUE(g_action_get_enabled(G_ACTION(action))) << id;
    // The placeholder is shown, disabled, and out of reach of the registry.
    EXPECT_FALSE(m_menus.items.contains("recent-none"));
    EXPECT_FALSE(g_action_group_get_action_enabled(G_ACTION_GROUP(m_actions), "recent-none"));
    ASSERT_TRUE(m_menus.recent);
    // With no recent documents the submenu still lists one id, the placeholder, while paths stays
    // empty because nothing can be opened from it.
    EXPECT_EQ(m_menus.recent->items, std::vector<std::string> { "recent-none" });
    EXPECT_TRUE(m_menus.recent->paths.empty());

    size_t submenus = 0;
    size_t separators = 0;
    size_t standards = 0;
    // Counts the source table, not the built bar. Nested submenus have entries of their own there,
    // which is why 15 are expected while the bar shows ten titles.
    for (auto const& sub : desktop::menu_table()) {
        ++submenus;
        for (auto const& entry : sub.entries) {
            // The comparison adds 1 when the kind matches and 0 otherwise.
            separators += entry.kind == desktop::MenuEntry::Kind::Separator;
            standards += entry.kind == desktop::MenuEntry::Kind::Standard;
        }
    }
    // The system's Services submenu has no counterpart here, nor its separator.
    EXPECT_EQ(submenus, 15u);
    EXPECT_EQ(separators, 22u);
    EXPECT_EQ(standards, 13u);
}

TEST_F(MenuBar, ChoosingAnItemPassesItsIdAndFlipsACheck)
{
    // The group knows its actions by bare names; the "app." prefix appears just in the menu model.
    g_action_group_activate_action(G_ACTION_GROUP(m_actions), "save-as", nullptr);
    g_action_group_activate_action(G_ACTION_GROUP(m_actions), "map", nullptr);
    EXPECT_EQ(m_chosen, (std::vector<std::string> { "save-as", "map" }));
    GVariant* state = g_action_group_get_action_state(G_ACTION_GROUP(m_actions), "map");
    // Checks start out true, so a single activation leaves "map" at false. Its id reached the
    // callback as well, so a check both flips and reports.
    EXPECT_FALSE(g_variant_get_boolean(state));
    g_variant_unref(state);
}

TEST(MenuAccelerators, TranslatesTheTextsAndRefusesTheRest)
{
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    // Modifiers keep the order of the text, letters become lower case, and other keys take their
    // GTK names: "CmdOrCtrl+Shift+Enter" gives "<Control><Shift>Return" and "/" gives "slash". An
    // empty text, an unknown modifier, a missing key after the last plus and an unknown key name
    // give no accelerator at all, not a partial one.
    std::vector<Case> const cases = {
        { "CmdOrCtrl+Shift+S", "<Control><Shift>s" },
        { "CmdOrCtrl+Shift+Alt+P", "<Control><Shift><Alt>p" },
        { "CmdOrCtrl+Shift+Enter", "<Control><Shift>Return" },
        { "CmdOrCtrl+/", "<Control>slash" },
        { "CmdOrCtrl+-", "<Control>minus" },
        { "", std::nullopt },
        { "Hyper+S", std::nullopt },
        { "CmdOrCtrl+Shift+", std::nullopt },
        { "CmdOrCtrl+Space bar", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(desktop::gtk_accelerator(c.text), c.expected);
    }
}

}
