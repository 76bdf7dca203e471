// The commands with which a page keeps its window's view and keyboard: "remember_view" stores the
// view the page shows in the window's record, for the saved layout; "restore_keyboard" gives the
// page back the keyboard once its window is the focused one.
#pragma once

#include "desktop/commands.h"
#include "foundation/error.h"
#include "foundation/json.h"

namespace desktop {

// Stores the optional "view" in the calling window's record and records its frame, then queues a
// snapshot of the layout. Without a view, a window showing a document keeps the view it has and
// a window without one forgets it. A view that does not validate fails with "Invalid window
// view" and changes nothing; during a quit's final flush the command changes nothing.
Result<json::Value> remember_view(CommandEnvironment& env, Call const& call);

// When the calling window is focused, gives its page keyboard focus and answers true; otherwise
// answers false and does nothing.
Result<json::Value> restore_keyboard(CommandEnvironment& env, Call const& call);

}
