// The actions of the planner that copy and remove the selection: "duplicate" makes independent
// copies of the selected elements beside them (copies of slides find a free place on the canvas
// and join the decks that hold the slides they copy), "delete" removes the selected elements and
// "cut" removes exactly what a delete removes (the clipboard is filled by the caller). Each runs
// inside the planner's frame (planner.h) and adds to its plan.
#pragma once

#include "document/document.h"
#include "editing/selection/geometry.h"
#include "editing/selection/plan.h"
#include "editing/selection/request.h"
#include "foundation/error.h"

#include <span>

namespace selection {

// The offset a duplicate takes when it is given none.
inline constexpr double DUPLICATE_OFFSET = 20;

// Copies of the selected elements, in selection order under the handles "copy0", "copy1", …;
// the copies become the selection. Elements travel as one import operation; slides (roots of
// type "frame" that are not reusable) are copied with a copy and an update that names and
// places them, after it. Fails with "Copy inherited component layers to the clipboard before
// pasting an independent copy", "Choose horizontal or vertical movement", "Selected node
// missing", and the messages of snapping, translate, the source reader and the decks.
Result<void> duplicate(Document const& document, Request const& request, Geometry const& geometry,
    std::span<Item const* const> selected, Plan& plan);

// A delete of each selected element; an element inherited from a component instance cannot
// leave the instance and is disabled instead. The selection is emptied.
Result<void> remove(std::span<Item const* const> selected, Plan& plan);

}
