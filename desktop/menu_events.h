// The one handler of menu choices: "quit", "new" and the entries of Open Recent are carried out
// here; every other id goes to the window that receives menu actions as "canvas-menu", whose page
// decides what it means there.
#pragma once

#include "desktop/commands.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace desktop {

// The number of a "recent:{n}" id: decimal digits with one optional leading "+", no overflow.
std::optional<uint64_t> recent_index(std::string_view id);

// Handles a chosen menu id on the run-loop thread; `open` brings a recent document into a window
// without blocking the run loop.
void on_menu_event(
    CommandEnvironment& env, std::string const& id, std::function<void(std::filesystem::path)> const& open);

}
