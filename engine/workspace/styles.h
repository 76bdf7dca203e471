// The style and component methods: "copy_style" (the look of one element, with the images it
// uses), "update_styles" (a look applied to many elements as one undoable step, images a pasted
// style brought along written beside the document), "get_components" (the components panel)
// and "detach_instance" (an instance replaced by an independent copy as one undoable step).
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "workspace/call.h"

#include <cstddef>

namespace workspace {

class Workspace;

// The most bytes of the images of one style, each and all together.
inline constexpr size_t MAX_STYLE_IMAGE_BYTES = 5'242'880;
// The longest Base64 text of one style image a request may carry.
inline constexpr size_t MAX_STYLE_IMAGE_TEXT = 7'340'032;

// The style copy of "target" with "assets": image URL to the file's bytes in Base64.
Result<json::Value> copy_style(Workspace& workspace, Call const& call);
// The request's "patch", its "assets" images written as files and pointed at, applied to
// "nodeIds".
Result<json::Value> update_styles(Workspace& workspace, Call const& call);
// The components panel with "documentId" and "revision".
Result<json::Value> get_components(Workspace& workspace, Call const& call);
// "target" detached; it stays selected.
Result<json::Value> detach_instance(Workspace& workspace, Call const& call);

}
