// The menu bar: one for the whole process, built once during set-up from the table in menus.cpp,
// as a GMenu model whose custom items are GActions of the application, with accelerators. Every
// custom item is registered under its text id in `Menus`, through which the interface later
// enables, disables and checks items and the Open Recent submenu is rebuilt.
#pragma once

#include "foundation/error.h"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GMenu GMenu;
typedef struct _GSimpleAction GSimpleAction;
typedef struct _GActionMap GActionMap;

namespace desktop {

// The standard actions the shell carries out by itself; choosing one never reaches the menu
// handler.
enum class Standard : uint8_t {
    About,
    Hide,
    HideOthers,
    ShowAll,
    CloseWindow,
    Cut,
    Copy,
    Paste,
    SelectAll,
    FullScreen,
    Minimize,
    Maximize,
    BringAllToFront,
};

struct MenuEntry {
    enum class Kind : uint8_t { Item, Check, Standard, Separator, Submenu };
    Kind kind = Kind::Item;
    std::string_view id;
    std::string_view label;
    // Modifiers and one key joined by "+", such as "CmdOrCtrl+Shift+S"; empty for none.
    std::string_view accelerator;
    Standard standard = Standard::About;
    // The submenu's index in menu_table() for Kind::Submenu.
    size_t submenu = 0;
};

struct Submenu {
    std::string_view title;
    std::vector<MenuEntry> entries;
    // Top-level submenus stand in the menu bar; the others are nested.
    bool top_level = false;
};

// Every submenu with its entries in menu order; the top-level ones in menu-bar order.
std::vector<Submenu> const& menu_table();

// The GTK accelerator of an accelerator text ("CmdOrCtrl+Alt+]" is "<Control><Alt>bracketright");
// none when the text does not parse.
std::optional<std::string> gtk_accelerator(std::string_view text);

// The standard action's name in the model ("win.copy", "app.about") and its label and shortcut.
struct StandardAction {
    std::string_view action;
    std::string_view label;
    std::string_view accelerator;
};
StandardAction standard_action(Standard standard);

struct RecentMenu {
    // The item ids shown above the separator of Open Recent, in menu order.
    std::vector<std::string> items;
    std::vector<std::filesystem::path> paths;
    // The section of Open Recent that holds them.
    GMenu* section = nullptr;
};

// The menu registry: each field behind its own lock; `items` before `checks` when both are held.
struct Menus {
    std::mutex items_lock;
    std::map<std::string, GSimpleAction*> items;
    std::mutex checks_lock;
    std::map<std::string, GSimpleAction*> checks;
    std::mutex recent_lock;
    std::optional<RecentMenu> recent;
};

// Builds the model and its actions: registers every custom item in `menus` and adds its action
// to `actions` (the application); `chosen` receives the id of a chosen custom item. Answers the
// menu bar (owned by the caller) and the accelerators to install, action name to accelerator.
struct BuiltMenu {
    GMenu* bar = nullptr;
    std::vector<std::pair<std::string, std::string>> accelerators;
};
Result<BuiltMenu> build_menu(Menus& menus, GActionMap* actions, std::function<void(std::string const&)> chosen);

}
