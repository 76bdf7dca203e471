// The rendered views the editor asks for after every change: a viewport image of the canvas and
// the geometry of one root's visible nodes. Both draw with a renderer made for the request, check
// "expectedRevision" only when it is given as a revision, and never change the document.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "workspace/call.h"

#include <cstddef>

namespace workspace {

class Workspace;

// The largest "get_editor_geometry" answer, in bytes of compact JSON.
inline constexpr size_t MAX_EDITOR_GEOMETRY_BYTES = 6'291'456;

// "render_viewport": the canvas window of "x", "y" (numbers: the canvas point at the image's
// top-left corner), "zoom" (a number: image pixels per document unit), "width" and "height"
// (whole numbers of pixels), drawn over every root it meets: {"data" (the PNG in Base64),
// "diagnostics" (one {"nodeId", "error"} per root that could not be drawn), "documentId",
// "mimeType", "revision"}.
//
// With "previewOperations" (1–512 updates, moves, imports and image-fill changes) the window
// shows the document as that batch would leave it; the batch is applied to a copy that is
// dropped afterwards, and "revision" stays the open document's. With the strings "geometryRoot"
// (a top-level id) and "geometryNode" (a node path) the answer also carries "previewGeometry":
// {"node": that node's geometry record in the drawn document, "rootX", "rootY": the root's place
// on the canvas}, when the root has a visible node at that path.
Result<json::Value> render_viewport(Workspace& workspace, Call const& call);

// "get_editor_geometry": the geometry records of the root "nodeId" (render/editor.h), each with
// "locked" (the layer's lock) and, for a node bound to variables, "variables" (property name to
// variable name), and the editor's font list: {"documentId", "fonts", "nodes", "revision"}, at
// most MAX_EDITOR_GEOMETRY_BYTES of compact JSON.
Result<json::Value> get_editor_geometry(Workspace& workspace, Call const& call);

}
