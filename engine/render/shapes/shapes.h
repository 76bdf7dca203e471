// The outline of a node: what its fills paint inside, what clips its images and mesh gradients,
// and what its uniform strokes run along.
//
// The node's "type" picks the form:
// - "ellipse": the oval of the box, or an arc of it from "startAngle" sweeping "sweepAngle"
//   (degrees, counter-clockwise on screen; defaults 0 and 360, |sweep| ≤ 360) as a pie from the
//   centre, and with "innerRadius" (a fraction 0–1 of the box) a ring or a ring segment.
// - "polygon": a regular polygon of "polygonCount" sides (3 when missing; 3–1,000 after
//   truncation), its first vertex at the top centre of the box.
// - "path": SVG path data in "geometry", its "viewBox" ([x, y, width, height]; the path's own
//   bounds when missing) fitted onto the box, filled by "fillRule" ("evenodd", else non-zero).
// - "line": from the box's top-left to its bottom-right corner.
// - anything else: a rectangle with rounded corners, "cornerRadius" a number for every corner or
//   [top-left, top-right, bottom-right, bottom-left].
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "render/shapes/path.h"

namespace render::graphics {

// The node's outline in `box` (the node's own box from (0, 0) to its size, or that box moved
// inward for a stroke). `inset` is taken off every corner radius of a rounded rectangle (down to
// 0 at least); the other forms ignore it. Fails with "Invalid ellipse arc or inner radius",
// "Polygon needs 3–1,000 sides", "Invalid SVG path geometry", "Invalid path viewBox" or
// "Corner radii need four nonnegative numbers".
Result<Path> shape(json::Value const& node, Box const& box, float inset);

}
