// The methods over a selection of elements: "preview_selection" (what a selection action would
// do, changing nothing), "edit_selection" (the action applied as one undoable step),
// "copy_selection" (the elements into the workspace clipboard), "paste_selection" (a clipboard
// payload pasted as one undoable step) and "get_layers" (the layers panel). The selection is the
// request's "nodeIds", or the selection of the editor window named by "windowId". The planning is
// the selection tools' (editing/selection); these bodies lay the roots out with a renderer made
// for the request and hand the geometry over as data.
#pragma once

#include "editing/selection/request.h"
#include "foundation/error.h"
#include "foundation/json.h"
#include "workspace/call.h"

namespace workspace {

class Workspace;

// The selection request a request means: its "action", the selection (selection_ids), its "dx"
// and "dy" when numbers (else 0), and its "alignment", "axis", "reference", "snap" and "name",
// read strictly as one selection::Request.
Result<selection::Request> selection_request(Workspace& workspace, json::Value const& request);

// The plan's {"delta", "guides", "operations", "selectedNodeIds"} with "revision".
Result<json::Value> preview_selection(Workspace& workspace, Call const& call);
// The plan's batch applied as one step; the answer is the change's, with "selectedNodeIds".
Result<json::Value> edit_selection(Workspace& workspace, Call const& call);
// {"clipboardId", "nodeCount", "payload" (the clipboard when "includePayload" is true, else
// null), "sourceDocumentId", "sourceRevision"}; the workspace clipboard is replaced.
Result<json::Value> copy_selection(Workspace& workspace, Call const& call);
// The payload of "payload" (unless absent or null) or of the workspace clipboard (checked against
// "clipboardId" when that is a string) pasted into "parent" (default "document") at "at" (a
// point [x, y], optional), pasted slides going into the deck "deckId" after "afterId"; its
// images are written beside the document and the answer is the change's, with the pasted
// elements as "selectedNodeIds". Fails with "Clipboard is too large", "Clipboard is empty; copy
// elements first", "Clipboard changed; copy the intended selection again", the readers' and
// the paste's messages.
Result<json::Value> paste_selection(Workspace& workspace, Call const& call);
// The layers panel of "rootId" (a string; anything else lists every top-level node), at most
// "limit" entries (a non-negative integer; anything else lists up to 2000), with "documentId"
// and "revision".
Result<json::Value> get_layers(Workspace& workspace, Call const& call);

}
