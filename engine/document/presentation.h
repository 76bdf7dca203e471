// Presentation order: which slides a presentation of a document shows, and in which order.
//
// A presentation shows the slides of a named deck or of a saved export selection when the request
// names one, and otherwise the slides as they lie on the canvas, read like text: top to bottom,
// then left to right. Hidden slides are left out and listed, as are deck entries whose slides no
// longer exist.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "foundation/json.h"

namespace workflow {

// {"hiddenNodeIds", "missingNodeIds", "slides"} for the request of "get_presentation": with a
// string "deckId" or "selectionId" the slides that collections::resolve_for_output gives for the
// request, else the top-level frames that are not reusable components, sorted by "y" and then
// "x" (a coordinate that is not a number counts as 0; equal places keep their document order).
// Each slide is {"height", "id", "name", "width"} with the stored node's values (null for a
// missing one); a slide whose "enabled" is false goes to "hiddenNodeIds" instead. Fails with
// "Presentation slide is missing", "No visible slides in this presentation", and the messages of
// a deck or saved selection that does not exist.
Result<json::Value> presentation(Document const& document, json::Value const& request);

}
