/*
 * Applies the pages' wishes to the native menu: which actions are enabled or checked, and which
 * documents Open Recent lists. The list goes from set_recent_documents to show_recent_documents,
 * which compares it with the one on show and rebuilds the section only on a difference. The GIO
 * menu, the entry ids and the stored paths change together under recent_lock, because an id is
 * just a position in those paths.
 */
#include "desktop/menu_state.h"

#include "desktop/configuration.h"
#include "desktop/menus.h"

#include <fmt/format.h>
#include <gio/gio.h>

namespace desktop {

namespace {

// Paths compared component by component, so that "/a//b" and "/a/b/" name "/a/b".
bool same_path(std::filesystem::path const& a, std::filesystem::path const& b)
{
    // A trailing slash yields an empty last part, which is dropped. The root part stays, so "/a"
    // and "a" remain different.
    auto components = [](std::filesystem::path const& path) {
        std::vector<std::filesystem::path> parts;
        for (auto const& part : path)
            if (!part.empty())
                parts.push_back(part);
        return parts;
    };
    return components(a) == components(b);
}

std::filesystem::path last_component(std::filesystem::path const& path)
{
    std::filesystem::path last;
    // Skipping empty parts makes "/a/b/" give "b", where filename() would give an empty name. The
    // root alone gives an empty path.
    for (auto const& part : path)
        if (!part.empty() && part != "/")
            last = part;
    return last;
}

std::filesystem::path parent_of(std::filesystem::path const& path)
{
    std::filesystem::path parent;
    std::filesystem::path previous;
    for (auto const& part : path) {
        if (part.empty() || part == "/")
            continue;
        // parent trails one component behind previous: for "/a/b/plan.lumo" it ends as "b", and
        // for "/plan.lumo" it stays empty.
        parent = previous;
        previous = part;
    }
    return parent;
}

}

std::vector<std::string> recent_titles(std::vector<std::filesystem::path> const& paths)
{
    std::vector<std::string> titles;
    for (auto const& path : paths) {
        auto const name = last_component(path);
        size_t same = 0;
        // The count includes the path itself, so only a value above 1 means a shared name.
        // "/w/a/plan.lumo" and "/w/b/plan.lumo" become "plan.lumo — a" and "plan.lumo — b".
        for (auto const& other : paths)
            same += last_component(other) == name;
        auto const parent = parent_of(path);
        titles.push_back(
            same > 1 && !parent.empty() ? fmt::format("{} — {}", path_text(name), path_text(parent)) : path_text(name));
    }
    return titles;
}

Result<void> show_recent_documents(Menus& menus, std::vector<std::filesystem::path> paths)
{
    // Cut before the comparison below, so a longer list whose first entries are already on show
    // does not cause a rebuild.
    if (paths.size() > MAX_RECENT_DOCUMENTS)
        paths.resize(MAX_RECENT_DOCUMENTS);
    std::lock_guard lock(menus.recent_lock);
    if (!menus.recent)
        return {};
    auto& recent = *menus.recent;
    if (std::equal(paths.begin(), paths.end(), recent.paths.begin(), recent.paths.end(), same_path))
        return {};
    // The section of Open Recent holds only its entries: the separator and "Clear Menu" follow it.
    g_menu_remove_all(recent.section);
    recent.items.clear();
    if (paths.empty()) {
        GMenuItem* placeholder = g_menu_item_new("No Recent Documents", "app.recent-none");
        g_menu_insert_item(recent.section, 0, placeholder);
        // Inserting copies the item's attributes into the menu, so the reference made here must be
        // released.
        g_object_unref(placeholder);
        recent.items.push_back("recent-none");
    } else {
        auto const titles = recent_titles(paths);
        for (size_t i = 0; i < paths.size(); ++i) {
            // The number is the entry's index in recent.paths, which on_menu_event uses to find
            // the document: "recent:2" is the third path.
            auto const id = fmt::format("recent:{}", i);
            GMenuItem* entry = g_menu_item_new(titles[i].c_str(), nullptr);
            g_menu_item_set_action_and_target_value(entry, "app.recent-open", g_variant_new_string(id.c_str()));
            g_menu_insert_item(recent.section, static_cast<gint>(i), entry);
            g_object_unref(entry);
            recent.items.push_back(id);
        }
    }
    // Stored under the same lock as the new entries, so an id is never looked up in a list from
    // another rebuild. The titles are already made, so the paths can be moved.
    recent.paths = std::move(paths);
    return {};
}

Result<json::Value> set_menu_state(CommandEnvironment& env, Call const& call)
{
    // Only the window that receives menu actions sets the menu; the others' calls are ignored.
    if (auto const target = env.host.menu_window(); target && *target != call.label)
        return json::Value();
    if (!env.menus)
        return json::Value();
    auto& menus = *env.menus;
    // Both locks are held for the whole update. Code that needs both must take them in this order,
    // or two threads could deadlock.
    std::lock_guard items_lock(menus.items_lock);
    std::lock_guard checks_lock(menus.checks_lock);
    for (auto const& [id, value] : call.args["enabled"].as_object()) {
        GSimpleAction* action = nullptr;
        // "enabled" may name a plain item or a check item, with plain items looked up first. An id
        // found in neither map is skipped.
        if (auto item = menus.items.find(id.str()); item != menus.items.end())
            action = item->second;
        else if (auto check = menus.checks.find(id.str()); check != menus.checks.end())
            action = check->second;
        if (action)
            g_simple_action_set_enabled(action, value.as_bool());
    }
    for (auto const& [id, value] : call.args["checked"].as_object())
        if (auto check = menus.checks.find(id.str()); check != menus.checks.end())
            g_simple_action_set_state(check->second, g_variant_new_boolean(value.as_bool()));
    return json::Value();
}

Result<json::Value> set_recent_documents(CommandEnvironment& env, Call const& call)
{
    if (!env.menus)
        return json::Value();
    std::vector<std::filesystem::path> paths;
    // The page's order is kept and becomes the order of the menu entries.
    for (auto const& path : call.args["paths"].as_array())
        paths.emplace_back(std::string(path.as_string()));
    TRY(show_recent_documents(*env.menus, std::move(paths)));
    return json::Value();
}

}
