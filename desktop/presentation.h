// A window's frame while its page presents: "presentation_fullscreen" takes a window from not
// presenting to presenting and, at the end, through ending back to not presenting. While
// presenting, the frame is not recorded (a presentation's full screen is not the window's
// saved layout); the window's own full screen state from before the presentation is kept and
// given back at the end, so a window that was full screen stays full screen.
#pragma once

#include "desktop/commands.h"
#include "desktop/windows.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <optional>
#include <string_view>

namespace desktop {

inline constexpr std::string_view PRESENTATION_FIRST = "Open Presentation before changing fullscreen.";

// What an action does to a window whose full screen state is `current`: the state the window is
// asked to take, if any, and the answer (the full screen state the page shows).
struct FullscreenStep {
    std::optional<bool> request;
    bool answer = false;
};

// "begin", "toggle" or "end" applied to the record; any other action, and "toggle" while not
// presenting, fail with PRESENTATION_FIRST and change nothing.
Result<FullscreenStep> presentation_step(WindowSpec& record, std::string_view action, bool current);

// "presentation_fullscreen" {"action"}: the full screen state after the command.
Result<json::Value> presentation_fullscreen(CommandEnvironment& env, Call const& call);

}
