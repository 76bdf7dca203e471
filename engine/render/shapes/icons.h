// The built-in icons: a table of named outlines drawn in a 24 × 24 box (icon_data.h), looked up
// by exact name ("arrow-right"), and drawn as 2-unit strokes with round caps and joins in the
// icon node's fill paints. Icons are never filled.
//
// The table is read once per process, on first use, and only read after that; the outlines are
// parsed from their path data on every lookup.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "render/shapes/path.h"
#include "render/shapes/stroke.h"

#include <string_view>
#include <vector>

namespace render {

// The icon table: an object from icon name to the array of its outlines' SVG path data, in
// ascending name order.
json::Value const& icon_table();

// The outlines of an icon in table order, in its 24 × 24 box. Fails with "Lucide icon "{name}" is
// not bundled; find one with get_icons" for a name the table does not have (names are
// case-sensitive), and "Invalid bundled SVG path" for an outline that does not parse.
Result<std::vector<Path>> icon_paths(std::string_view name);

// The outlines that draw an "icon" node of the given size: for each enabled paint of its "fill",
// in order, every outline of its "icon" (a name; anything else counts as the empty name) stroked
// 2 units wide in the icon's box, which is scaled onto the node's. Fails with the paint errors
// of fill_paint() and the errors of icon_paths().
Result<std::vector<PathPaint>> paint_icon(json::Value const& node, Size size);

}
