// SVG path data ("M 2 2 L 22 22 a 4 4 0 0 1 -4 4 Z") read into a Path.
//
// Every command of the SVG grammar is read, absolute and relative: moves (later pairs of a move
// are lines), lines, horizontal and vertical lines, cubic and quadratic curves with their smooth
// forms, elliptical arcs (turned into cubic curves) and close. Numbers are separated by white
// space or commas or by nothing where the grammar allows ("M.5.5-1e2"), and arc flags are single
// digits that may touch what follows. The text may start with any command: a drawing command
// before the first move starts at the origin. Empty text, or only white space, is an empty path.
#pragma once

#include "foundation/error.h"
#include "render/shapes/path.h"

#include <string_view>

namespace render {

// The path the data describes (non-zero fill). Fails with "Invalid SVG path data" for any text
// outside the grammar: an unknown character, a number before the first command or after a close,
// a command missing numbers, a flag other than 0 or 1, or a number too large for a 32-bit float.
Result<Path> parse_svg_path(std::string_view data);

}
