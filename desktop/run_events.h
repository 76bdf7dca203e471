// What the shell does when windows come and go and when the run loop ends, so that the window
// registry, the service's editor states and the saved layout stay in step with what the user does.
#pragma once

#include "desktop/windows.h"

#include <string>

namespace desktop {

// A window has been closed: the service forgets its editor state (in the background), its record
// leaves the registry and the saved layout is written at once; a failed write is reported on
// standard error as "Remember closed window: {error}". Nothing while a quit's final flush runs.
void window_gone(Connection& connection, std::string const& label);

// The run loop ends: every registered window's editor state is forgotten in the service (answers
// ignored), the layout is saved unless a completed quit saved it already, and the store flushed.
void application_ending(Connection& connection);

}
