// Mesh gradients: a fill {"type": "mesh_gradient", …} whose colour runs smoothly over a grid of
// "columns" × "rows" control points (2–32 each), drawn as one Coons patch per grid cell with a
// colour at each corner and clipped to the node's outline.
//
// "points" and "colors" hold one entry per grid point, row by row. A point is [x, y] or
// {"position": [x, y], "leftHandle", "rightHandle", "topHandle", "bottomHandle"}, in fractions of
// the node's box; a handle is an [dx, dy] offset from its point. A missing handle is computed so
// that the grid lines pass smoothly through the points: along the row (left, right) or column
// (top, bottom), one sixth of the way between the neighbours inside the grid, and a straight
// third towards the one neighbour at its edge.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "render/paint/paint.h"
#include "render/shapes/path.h"

#include <array>
#include <vector>

namespace render {

// One grid cell: twelve control points clockwise from the top-left corner (the top side left to
// right, the right side downwards, the bottom side right to left, the left side upwards), so the
// corners are points 0, 3, 6 and 9; and the corner colours top-left, top-right, bottom-right,
// bottom-left.
struct MeshPatch {
    std::array<Point, 12> points;
    std::array<ColorF, 4> colors;
    bool operator==(MeshPatch const&) const = default;
};

struct Mesh {
    // The node's outline the patches are clipped to.
    Path clip;
    // Row by row, each row left to right.
    std::vector<MeshPatch> patches;
    BlendMode blend { BlendMode::Normal };
    // The paint's opacity, which multiplies every corner's alpha.
    float alpha { 1 };
    bool operator==(Mesh const&) const = default;
};

namespace graphics {

// The mesh of one mesh paint over the node's box from (0, 0) to `box`. Fails with "Mesh grid must
// be 2–32 rows and columns", "Mesh needs colors", "Mesh needs points", "Mesh grid size does not
// match points and colors", the node's shape errors, the blend error, "Invalid mesh point",
// "Invalid mesh handle" and the colour grammar's messages (outermost only; a colour that is not
// text reads as the text invalid), each at the first read that fails, cell by cell.
Result<Mesh> mesh(json::Value const& paint, json::Value const& node, Size box);

}

}
