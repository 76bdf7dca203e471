// The application context: the fixed description of the application that the shell is built
// from: its identity, the first window's configuration, the pages' content security policy, the
// grants of the shell's own page commands, the page-side library every page gets, and the
// embedded interface. Every value is fixed when the program is built; at start the context is
// only assembled, once, on a thread with an 8 MiB stack.
#pragma once

#include "desktop/assets.h"
#include "foundation/error.h"

#include <string>
#include <string_view>
#include <vector>

namespace desktop {

inline constexpr std::string_view PRODUCT_NAME = "lumora";
inline constexpr std::string_view IDENTIFIER = "com.varnel.app";
// The pages' own origin: every window loads lumora://localhost/index.html.
inline constexpr std::string_view SCHEME = "lumora";
inline constexpr std::string_view ORIGIN = "lumora://localhost";

struct WindowConfig {
    std::string label;
    std::string page;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    // Keeps no website data beyond the process (turned on with --ephemeral-service).
    bool private_data = false;
};

// A grant of the shell's own page commands ("plugin:{group}|{name}") to windows by label pattern.
struct Grant {
    std::vector<std::string> commands;
    std::vector<std::string> window_patterns;
};

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowConfig main_window;
    // The configured policy; page_policy adds the script hashes of the interface.
    std::string security_policy;
    std::vector<Grant> grants;
    assets::Table const* assets = nullptr;

    // Whether a page of the window `label` may call the shell's own command `command`.
    bool allows(std::string_view label, std::string_view command) const;
    // The script every page of the window `label` runs before its own: the global object
    // `__lumora` with the command call, event listening, the window's label and its close.
    std::string page_library(std::string_view label) const;
};

// Glob matching of window labels: "*" stands for any run of characters, none included.
bool label_matches(std::string_view pattern, std::string_view label);

Context build_context(assets::Table const& table);
// build_context on a thread of its own with an 8 MiB stack, waited for; fails with "unable to
// create thread with 8MiB stack".
Result<Context> build_context_on_large_stack(assets::Table const& table);

}
