// Snapping of a move: the offset of the moving selection is adjusted so that the selection lands
// on a nearby line, an edge or centre line of a neighbouring element, a studio guide or a grid
// line. Each axis snaps on its own, x first, and hits at most one line; the lines hit are
// answered for the editor to draw.
#pragma once

#include "document/document.h"
#include "editing/selection/geometry.h"
#include "editing/selection/request.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <array>
#include <vector>

namespace selection {

inline constexpr double MAX_GRID = 10'000;
inline constexpr double MAX_TOLERANCE = 1'000'000;

struct Snapped {
    std::array<double, 2> offset;
    // One {"axis", "kind", "position"} per axis that snapped, x before y.
    std::vector<json::Value> guides;
};

// The offset adjusted to the nearest line within the tolerance. With "objects", the candidates
// are the boxes of the elements beside the selection (siblings of a selected element and the
// parents of selected elements; for a selected root, the other roots of the canvas too) and the
// studio guides of the roots the selection is in; with a grid above 0, the grid line nearest to
// the selection's start. Fails with "Invalid snap spacing or tolerance".
Result<Snapped> snap_delta(
    Document const& document, Geometry const& geometry, std::array<double, 2> offset, Snap const& snap);

}
