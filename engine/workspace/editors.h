// The editor windows of the application as the service knows them: per window, the open document
// it shows and the nodes selected in it, with a serial number, an active flag and who wrote the
// record last ("ui" when the window published it, "mcp" when the agent selected in it).
//
// The window's user interface publishes its selection ("publish_editor_state"); the agent reads
// the windows ("get_editor_state") and selects in a window the user interface has published for
// that document ("set_selection"); the shell drops a closed window ("remove_editor_state").
// Serials come from one counter of the workspace, so they increase across windows. Two writers
// share a record without locks: a publication names the serial it was based on
// ("expectedSerial") and the newest serial it has seen ("acknowledgedSerial"), and a stale one
// gets the current record back instead of overwriting it; in particular the user interface
// cannot overwrite a selection the agent made before it has seen it. Records live in memory for
// the life of the service.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "workspace/call.h"

#include <cstddef>
#include <string>
#include <vector>

namespace workspace {

class Workspace;

// A window id has 1 to this many bytes.
inline constexpr size_t MAX_WINDOW_ID_BYTES = 160;
// The most windows the service keeps a record for.
inline constexpr size_t MAX_EDITOR_WINDOWS = 128;
// The most nodes one window's selection holds.
inline constexpr size_t MAX_SELECTED_NODES = 512;

// The body of "set_selection" and "publish_editor_state" (told apart by the request's "method"):
// the window's record as it now stands, or {"nodeIds": []} when a publication says the window
// shows no document (its record is then dropped).
Result<json::Value> selection_state(Workspace& workspace, json::Value const& request);

// The selection a request means: its own "nodeIds" when given and not null, else the selection
// of the window named by "windowId", which must show the request's document.
Result<std::vector<std::string>> selection_ids(Workspace& workspace, json::Value const& request);

Result<json::Value> get_editor_state(Workspace& workspace, Call const& call);
Result<json::Value> remove_editor_state(Workspace& workspace, Call const& call);
Result<json::Value> set_selection(Workspace& workspace, Call const& call);
Result<json::Value> publish_editor_state(Workspace& workspace, Call const& call);

}
