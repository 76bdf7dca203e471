/*
 * Turns a fixed table of submenus into a GMenu model for the menu bar, with one GSimpleAction per
 * custom item. The table is built once and then only read; build_menu walks it by index, links the
 * finished model of a nested submenu into the one holding it, and stores custom actions under
 * their ids in the shared registry, each map behind its lock. Standard entries get a name and
 * shortcut from standard_action but no action object. Shortcut texts of custom items pass through
 * gtk_accelerator, and the resulting pairs go back to the caller with the bar.
 */
#include "desktop/menus.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <memory>

namespace desktop {

namespace {

using Kind = MenuEntry::Kind;

// The entry keeps views, not copies, of its texts. Pass string literals, as make_table does: the
// table lives until the process ends, so a view into a temporary string would dangle.
// Standard::About is mere filler here, since build_menu reads that field for Kind::Standard only.
MenuEntry item(std::string_view id, std::string_view label, std::string_view accelerator = "")
{
    return { Kind::Item, id, label, accelerator, Standard::About, 0 };
}
MenuEntry check(std::string_view id, std::string_view label, std::string_view accelerator = "")
{
    return { Kind::Check, id, label, accelerator, Standard::About, 0 };
}
// With an empty label build_menu falls back to the one from standard_action, so Standard::Hide
// would read "Hide" without the "Hide lumora" given in the table.
MenuEntry standard(Standard which, std::string_view label = "")
{
    return { Kind::Standard, "", label, "", which, 0 };
}
MenuEntry separator()
{
    return { Kind::Separator, "", "", "", Standard::About, 0 };
}
// The index must be lower than that of the submenu this entry stands in: build_menu goes through
// the table in ascending order and needs the nested model to exist already.
MenuEntry submenu(std::string_view title, size_t index)
{
    return { Kind::Submenu, "", title, "", Standard::About, index };
}

// The indexes of the submenus in the table; nested ones come before the submenus holding them.
enum : size_t {
    k_application,
    k_open_recent,
    k_file,
    k_edit,
    k_slide_layout,
    k_insert,
    k_slide,
    k_align,
    k_distribute,
    k_arrange,
    k_appearance,
    k_view,
    k_present,
    k_window,
    // Must stay last, because make_table sizes the table by it: 14 + 1 = 15 slots. An enumerator
    // added after it would index past the end.
    k_help,
};

std::vector<Submenu> make_table()
{
    std::vector<Submenu> table(k_help + 1);
    table[k_application] = { "lumora",
        {
            standard(Standard::About, "About lumora"),
            separator(),
            standard(Standard::Hide, "Hide lumora"),
            standard(Standard::HideOthers),
            standard(Standard::ShowAll),
            separator(),
            item("quit", "Quit lumora", "CmdOrCtrl+Q"),
        },
        true };
    // The placeholder stands alone before the separator and so gets a section of its own.
    // RecentMenu::section points to that section, whose entries can then change without touching
    // Clear Menu.
    table[k_open_recent] = { "Open Recent",
        {
            // The placeholder is made disabled and never registered (build_menu).
            item("recent-none", "No Recent Documents"),
            separator(),
            item("recent-clear", "Clear Menu"),
        } };
    table[k_file] = { "File",
        {
            item("new-document", "New Document", "CmdOrCtrl+N"),
            item("new", "New Window", "CmdOrCtrl+Alt+N"),
            item("view", "New View of Document", "CmdOrCtrl+Shift+N"),
            separator(),
            item("open", "Open…", "CmdOrCtrl+O"),
            submenu("Open Recent", k_open_recent),
            separator(),
            standard(Standard::CloseWindow),
            item("save", "Save", "CmdOrCtrl+S"),
            item("save-as", "Save As…", "CmdOrCtrl+Shift+S"),
            separator(),
            item("export", "Export…", "CmdOrCtrl+E"),
            separator(),
            item("document-settings", "Document Settings…"),
        },
        true };
    table[k_edit] = { "Edit",
        {
            item("undo", "Undo", "CmdOrCtrl+Z"),
            item("redo", "Redo", "CmdOrCtrl+Shift+Z"),
            separator(),
            standard(Standard::Cut),
            standard(Standard::Copy),
            standard(Standard::Paste),
            item("paste-style", "Paste Style", "CmdOrCtrl+Alt+V"),
            item("copy-style", "Copy Style", "CmdOrCtrl+Alt+C"),
            item("duplicate", "Duplicate", "CmdOrCtrl+D"),
            item("delete", "Delete"),
            standard(Standard::SelectAll),
            separator(),
            item("find-text", "Find and Replace…", "CmdOrCtrl+F"),
            item("find-slide", "Find Slide…", "CmdOrCtrl+Alt+F"),
        },
        true };
    table[k_slide_layout] = { "Slide with Layout",
        {
            item("insert-slide-title", "Title"),
            item("insert-slide-title-body", "Title and Body"),
            item("insert-slide-section", "Section"),
            item("insert-slide-blank", "Blank"),
        } };
    table[k_insert] = { "Insert",
        {
            item("insert-slide", "Slide", "CmdOrCtrl+Shift+Enter"),
            submenu("Slide with Layout", k_slide_layout),
            separator(),
            item("insert-text", "Text"),
            item("insert-rectangle", "Rectangle"),
            item("insert-ellipse", "Ellipse"),
            item("insert-image", "Image…"),
            separator(),
            item("comment", "Comment"),
        },
        true };
    table[k_slide] = { "Slide",
        {
            item("duplicate-slide", "Duplicate Slide"),
            item("hide-slide", "Hide Slide"),
            item("move-earlier", "Move Earlier in Deck"),
            item("move-later", "Move Later in Deck"),
            item("arrange-deck", "Arrange in Deck Order"),
            separator(),
            item("previous-slide", "Previous Slide"),
            item("next-slide", "Next Slide"),
            separator(),
            item("notes", "Presenter Notes…"),
        },
        true };
    table[k_align] = { "Align",
        {
            item("align-left", "Left"),
            item("align-center", "Center"),
            item("align-right", "Right"),
            separator(),
            item("align-top", "Top"),
            item("align-middle", "Middle"),
            item("align-bottom", "Bottom"),
        } };
    table[k_distribute] = { "Distribute",
        {
            item("distribute-horizontal", "Horizontally"),
            item("distribute-vertical", "Vertically"),
        } };
    table[k_arrange] = { "Arrange",
        {
            item("layer-front", "Bring to Front", "CmdOrCtrl+Alt+]"),
            item("layer-forward", "Bring Forward", "CmdOrCtrl+]"),
            item("layer-backward", "Send Backward", "CmdOrCtrl+["),
            item("layer-back", "Send to Back", "CmdOrCtrl+Alt+["),
            separator(),
            submenu("Align", k_align),
            submenu("Distribute", k_distribute),
            separator(),
            item("group", "Group", "CmdOrCtrl+G"),
            item("ungroup", "Ungroup", "CmdOrCtrl+Shift+G"),
        },
        true };
    // Nothing in the model makes these three exclusive: choosing one flips only its own mark, so
    // the other two have to be set through Menus::checks.
    table[k_appearance] = { "Appearance",
        {
            check("appearance-system", "Match System"),
            check("appearance-light", "Light"),
            check("appearance-dark", "Dark"),
        } };
    table[k_view] = { "View",
        {
            check("mode-canvas", "Canvas", "CmdOrCtrl+1"),
            check("mode-slide", "Slide", "CmdOrCtrl+2"),
            separator(),
            item("zoom-in", "Zoom In", "CmdOrCtrl+="),
            item("zoom-out", "Zoom Out", "CmdOrCtrl+-"),
            item("zoom-actual", "Actual Size", "CmdOrCtrl+0"),
            item("fit-all", "Zoom to Fit"),
            item("fit-selection", "Zoom to Selection"),
            separator(),
            check("sidebar-document", "Navigator", "CmdOrCtrl+Alt+1"),
            check("sidebar-inspector", "Inspector", "CmdOrCtrl+Alt+2"),
            check("thumbnails", "Slide Thumbnails"),
            check("map", "Canvas Map"),
            item("guides", "Rulers and Guides…"),
            separator(),
            item("review", "Review Changes", "CmdOrCtrl+Shift+R"),
            check("all-panels", "All Panels"),
            submenu("Appearance", k_appearance),
            separator(),
            standard(Standard::FullScreen),
        },
        true };
    table[k_present] = { "Present",
        {
            item("present", "Present from Current Slide", "CmdOrCtrl+Alt+P"),
            item("present-start", "Present from Start", "CmdOrCtrl+Shift+Alt+P"),
        },
        true };
    table[k_window] = { "Window",
        {
            standard(Standard::Minimize),
            standard(Standard::Maximize),
            separator(),
            item("windows", "Switch Window…"),
            separator(),
            standard(Standard::BringAllToFront),
        },
        true };
    table[k_help] = { "Help",
        {
            item("help", "lumora Help"),
            item("shortcuts", "Keyboard Shortcuts", "CmdOrCtrl+/"),
        },
        true };
    return table;
}

// GTK's names of the keys an accelerator text may end in.
std::optional<std::string> key_name(std::string_view key)
{
    static constexpr std::pair<std::string_view, std::string_view> names[] = {
        { "Enter", "Return" },
        { "[", "bracketleft" },
        { "]", "bracketright" },
        { "=", "equal" },
        { "-", "minus" },
        { "/", "slash" },
    };
    for (auto const& [text, name] : names)
        if (key == text)
            return std::string(name);
    // The result is in lower case because Shift is spelled out as a modifier: "S" becomes "s". The
    // casts to unsigned char keep the character functions defined for bytes above 127.
    if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0])))
        return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
    // Other longer names, such as "F5", end here, so a custom item can have such a key only after
    // it is added to the names above.
    return std::nullopt;
}

// What an activate handler needs, allocated once per signal connection. GObject deletes it through
// the destroy callback given to g_signal_connect_data, so it lives as long as the connection.
struct ActionContext {
    std::string id;
    std::function<void(std::string const&)> chosen;
};

// Returns a new action whose one reference belongs to the caller; the action map takes its own. A
// value in initial gives the action a boolean state, which makes its item a check item. Without
// chosen no handler is connected, and with null actions the action exists but is not added to any
// map.
GSimpleAction* add_action(GActionMap* actions, std::string const& name, std::optional<bool> initial,
    std::function<void(std::string const&)> const& chosen)
{
    GSimpleAction* action = initial
        ? g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(*initial))
        : g_simple_action_new(name.c_str(), nullptr);
    if (chosen) {
        auto* context = new ActionContext { name, chosen };
        g_signal_connect_data(
            action, "activate", G_CALLBACK(+[](GSimpleAction* self, GVariant*, gpointer data) {
                auto* context = static_cast<ActionContext*>(data);
                // A check item's mark flips when it is chosen, as a platform menu does.
                if (GVariant* state = g_action_get_state(G_ACTION(self))) {
                    // A connected activate handler replaces GSimpleAction's own toggling of
                    // boolean states, so the flip is done by hand. It comes before the call of
                    // chosen, which therefore runs with the new state in place. The action takes
                    // over the floating new variant, while the old state is a full reference and
                    // must be released.
                    g_simple_action_set_state(self, g_variant_new_boolean(!g_variant_get_boolean(state)));
                    g_variant_unref(state);
                }
                context->chosen(context->id);
            }),
            context, +[](gpointer data, GClosure*) { delete static_cast<ActionContext*>(data); }, GConnectFlags(0));
    }
    if (actions)
        g_action_map_add_action(actions, G_ACTION(action));
    return action;
}

}

std::vector<Submenu> const& menu_table()
{
    static std::vector<Submenu> const table = make_table();
    return table;
}

// Strips modifiers from the front one at a time, keeping their order, and translates the rest as
// the key: "CmdOrCtrl+Shift+S" gives "<Control>", then "<Shift>", then "s". An unknown modifier,
// such as "Ctrl", fails the whole text instead of being dropped.
std::optional<std::string> gtk_accelerator(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::string out;
    while (true) {
        // Searching from position 1 means that a leading "+" is not taken for a divider, so no
        // modifier is ever empty. In "CmdOrCtrl+-" the plus is found at 9, and the remaining "-"
        // is the key.
        auto const plus = text.find('+', 1);
        if (plus == std::string_view::npos)
            break;
        auto const modifier = text.substr(0, plus);
        if (modifier == "CmdOrCtrl")
            out += "<Control>";
        else if (modifier == "Alt")
            out += "<Alt>";
        else if (modifier == "Shift")
            out += "<Shift>";
        else
            return std::nullopt;
        text.remove_prefix(plus + 1);
    }
    auto key = key_name(text);
    if (!key)
        return std::nullopt;
    out += *key;
    guint keyval = 0;
    GdkModifierType modifiers {};
    // GTK has the last word on the text. The parsed values are not used further; only a keyval of
    // 0, which marks a failed parse, matters.
    gtk_accelerator_parse(out.c_str(), &keyval, &modifiers);
    if (keyval == 0)
        return std::nullopt;
    return out;
}

// Gives names only: GTK looks the action up on the application for "app." and on the window for
// "win.". The accelerators are already in GTK's form and skip gtk_accelerator, which is why F11
// can stand here although key_name would refuse it.
StandardAction standard_action(Standard which)
{
    switch (which) {
    case Standard::About:
        return { "app.about", "About", "" };
    case Standard::Hide:
        return { "app.hide", "Hide", "<Control>h" };
    case Standard::HideOthers:
        return { "app.hide-others", "Hide Others", "<Control><Alt>h" };
    case Standard::ShowAll:
        return { "app.show-all", "Show All", "" };
    case Standard::CloseWindow:
        return { "win.close", "Close Window", "<Control>w" };
    case Standard::Cut:
        return { "win.cut", "Cut", "<Control>x" };
    case Standard::Copy:
        return { "win.copy", "Copy", "<Control>c" };
    case Standard::Paste:
        return { "win.paste", "Paste", "<Control>v" };
    case Standard::SelectAll:
        return { "win.select-all", "Select All", "<Control>a" };
    case Standard::FullScreen:
        return { "win.fullscreen", "Full Screen", "F11" };
    case Standard::Minimize:
        return { "win.minimize", "Minimize", "<Control>m" };
    case Standard::Maximize:
        return { "win.maximize", "Maximize", "" };
    case Standard::BringAllToFront:
        return { "app.bring-all-to-front", "Bring All to Front", "" };
    }
    return {};
}

// Each GLib object made here starts with one reference. Menus, sections and menu items are
// released once a parent model holds them, while the actions of custom items pass their reference
// to the registry. The top-level menus are added in a second loop, so table order is also menu-bar
// order.
Result<BuiltMenu> build_menu(Menus& menus, GActionMap* actions, std::function<void(std::string const&)> chosen)
{
    auto const& table = menu_table();
    BuiltMenu built;
    std::vector<GMenu*> made(table.size(), nullptr);
    for (size_t index = 0; index < table.size(); ++index) {
        auto const& sub = table[index];
        GMenu* menu = g_menu_new();
        GMenu* section = g_menu_new();
        // The menu takes its own reference to the section, so the local one is dropped and a fresh
        // section begins. GTK draws the dividing lines between sections: File has four separators
        // and ends up with five sections, the last one closed by the call after the entries.
        auto close_section = [&] {
            g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
            g_object_unref(section);
            section = g_menu_new();
        };
        GMenu* recent_section = nullptr;
        for (auto const& entry : sub.entries) {
            switch (entry.kind) {
            case Kind::Separator:
                close_section();
                break;
            case Kind::Submenu:
                g_menu_append_submenu(section, std::string(entry.label).c_str(), G_MENU_MODEL(made[entry.submenu]));
                break;
            case Kind::Standard: {
                auto const action = standard_action(entry.standard);
                auto const label = entry.label.empty() ? action.label : entry.label;
                GMenuItem* menu_item = g_menu_item_new(std::string(label).c_str(), std::string(action.action).c_str());
                // An empty accelerator, as for About, adds neither the attribute nor a pair for
                // the caller to install.
                if (!action.accelerator.empty()) {
                    g_menu_item_set_attribute(menu_item, "accel", "s", std::string(action.accelerator).c_str());
                    built.accelerators.emplace_back(action.action, action.accelerator);
                }
                g_menu_append_item(section, menu_item);
                g_object_unref(menu_item);
                break;
            }
            case Kind::Item:
            case Kind::Check: {
                std::string const id(entry.id);
                // The placeholder gets no handler and is disabled, so it cannot be chosen. The
                // registry does not keep it, which is why its reference is dropped at the end of
                // this case.
                bool const placeholder = id == "recent-none";
                auto* action = add_action(actions, id, entry.kind == Kind::Check ? std::optional(true) : std::nullopt,
                    placeholder ? nullptr : chosen);
                if (placeholder) {
                    g_simple_action_set_enabled(action, FALSE);
                    // A borrowed pointer: the section outlives the unref in close_section because
                    // the menu holds it by then.
                    recent_section = section;
                } else if (entry.kind == Kind::Check) {
                    // The map owns the reference from add_action. Where the id is already present,
                    // from an earlier build or a repeated id, the old reference is released first,
                    // or it would leak.
                    std::lock_guard lock(menus.checks_lock);
                    if (auto old = menus.checks.find(id); old != menus.checks.end())
                        g_object_unref(old->second);
                    menus.checks[id] = action;
                } else {
                    std::lock_guard lock(menus.items_lock);
                    if (auto old = menus.items.find(id); old != menus.items.end())
                        g_object_unref(old->second);
                    menus.items[id] = action;
                }
                // The model needs the prefix of the application's actions, but the action itself
                // is registered without it: "save" in the map, "app.save" here.
                auto const name = "app." + id;
                GMenuItem* menu_item = g_menu_item_new(std::string(entry.label).c_str(), name.c_str());
                // A text that does not parse is no error: the item appears without a shortcut,
                // just like one with an empty text.
                if (auto accelerator = gtk_accelerator(entry.accelerator)) {
                    g_menu_item_set_attribute(menu_item, "accel", "s", accelerator->c_str());
                    built.accelerators.emplace_back(name, *accelerator);
                }
                g_menu_append_item(section, menu_item);
                g_object_unref(menu_item);
                if (placeholder)
                    g_object_unref(action);
                break;
            }
            }
        }
        if (recent_section) {
            // The entries of Open Recent share one action whose parameter is the entry's id.
            if (actions && chosen) {
                // The string parameter lets one action serve a list that changes, with no action
                // to add or remove per path. It is not stored in Menus, so after the unref below
                // the action map keeps it alive.
                auto* open = g_simple_action_new("recent-open", G_VARIANT_TYPE_STRING);
                g_signal_connect_data(
                    open, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* id, gpointer data) {
                        auto* context = static_cast<ActionContext*>(data);
                        context->chosen(g_variant_get_string(id, nullptr));
                    }),
                    new ActionContext { "recent-open", chosen },
                    +[](gpointer data, GClosure*) { delete static_cast<ActionContext*>(data); }, GConnectFlags(0));
                g_action_map_add_action(actions, G_ACTION(open));
                g_object_unref(open);
            }
            std::lock_guard lock(menus.recent_lock);
            // Starts the record in step with what the menu shows: the placeholder and no paths. It
            // takes no reference to the section, so the pointer is good only while the menu model
            // lives.
            menus.recent = RecentMenu { { "recent-none" }, {}, recent_section };
        }
        close_section();
        g_object_unref(section);
        made[index] = menu;
    }
    built.bar = g_menu_new();
    for (size_t index = 0; index < table.size(); ++index) {
        if (table[index].top_level)
            g_menu_append_submenu(built.bar, std::string(table[index].title).c_str(), G_MENU_MODEL(made[index]));
    }
    // The bar holds the top-level menus and those hold the nested ones, so the references in made
    // can go, and the caller's reference to the bar keeps the whole model alive.
    for (auto* menu : made)
        g_object_unref(menu);
    return built;
}

}
