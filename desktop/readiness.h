// How far a window's page has come, and bringing a window to the front: "window_ready" marks the
// calling window ready for events, "window_restored" marks it restored and, once every window
// has restored, focuses the window the saved layout marks as active; "focus_window" focuses a
// window by label.
#pragma once

#include "desktop/commands.h"

namespace desktop {

Result<json::Value> window_ready(CommandEnvironment& env, Call const& call);
Result<json::Value> window_restored(CommandEnvironment& env, Call const& call);
// "Window not found" for a label that is not registered or has no window.
Result<json::Value> focus_window(CommandEnvironment& env, Call const& call);

}
