// Where a new element goes inside its parent: off any spot a freely placed sibling already
// takes, so that elements created or inserted one after another in the same frame do not land
// exactly on top of each other.
#pragma once

#include "editing/selection/geometry.h"

#include <array>

namespace authoring {

// The position, in the parent's own coordinates, for a new element of size (width, height)
// wanted at (x, y) inside `parent`, whose size is (parent_width, parent_height). A free sibling
// stands on the spot when its corner lies within 1 unit of the new corner, or its centre within
// a quarter step of the new centre, on the canvas; the candidate then moves down and right by a
// step of 4 % of the parent's smaller side (rounded, kept to 4–48) while it still fits in the
// parent, and stays on the last spot that fits.
std::array<double, 2> clear_place(selection::Geometry const& geometry, selection::Item const& parent, double x,
    double y, double width, double height, double parent_width, double parent_height);

}
