/*
 * Routes a chosen menu id to an action in the host, to the open callback, or to the pages. Ids
 * handled here return early, so the order of the checks decides what a page ever sees. Recent
 * entries carry only a number, which is looked up in the shared list under recent_lock.
 */
#include "desktop/menu_events.h"

#include "desktop/menus.h"

#include <charconv>
#include <iostream>

namespace desktop {

std::optional<uint64_t> recent_index(std::string_view id)
{
    constexpr std::string_view prefix = "recent:";
    if (!id.starts_with(prefix))
        return std::nullopt;
    auto digits = id.substr(prefix.size());
    // std::from_chars accepts no leading "+", so one is removed first. "recent:+3" gives 3, while
    // "recent:++3" fails the digit check below.
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9')
        return std::nullopt;
    uint64_t number = 0;
    auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The end check refuses trailing text such as "recent:3x"; the error check refuses numbers
    // beyond 64 bits.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

void on_menu_event(
    CommandEnvironment& env, std::string const& id, std::function<void(std::filesystem::path)> const& open)
{
    if (id == "quit") {
        env.host.quit();
        return;
    }
    if (id == "new") {
        if (auto made = env.host.create_window({}); made.is_error())
            std::cerr << "New window: " << made.error().full_text() << "\n";
        return;
    }
    if (id.starts_with("recent:")) {
        auto const index = recent_index(id);
        if (!index || !env.menus)
            return;
        // The path is copied so that open runs without recent_lock held. An index past the end of
        // the list leaves it empty and the choice does nothing.
        std::optional<std::filesystem::path> path;
        {
            std::lock_guard lock(env.menus->recent_lock);
            if (env.menus->recent && *index < env.menus->recent->paths.size())
                path = env.menus->recent->paths[*index];
        }
        if (path)
            open(*path);
        return;
    }
    auto const target = env.host.menu_window();
    if (!target) {
        // With no window to take them, Open and New Document start from a blank window.
        if (id == "open" || id == "new-document")
            (void)env.host.create_window({});
        return;
    }
    env.host.emit("canvas-menu", json::Value::object({ { "action", id }, { "window", *target } }), std::nullopt);
}

}
