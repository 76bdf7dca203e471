// What page checks and layout read of a node's outline and stroke: whether the stroke can be read
// and the outline built, whether an icon's outlines are bundled, and the four widths of a stroke
// that a node counts inside its own box ("layoutIncludeStroke").
//
// The outlines and strokes themselves are render/shapes/ (shapes.h, stroke.h, icons.h).
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "render/layout/style.h"

#include <string_view>

namespace render {

// The node's stroke reads (render::stroke) and its outline builds in a 100 × 100 box at the
// origin (render::graphics::shape); the first failure of the two, with its own message.
Result<void> check_stroke_and_outline(json::Value const& data);

// The bundled outlines of the icon name (render::icon_paths), or that lookup's error.
Result<void> check_icon_outline(std::string_view name);

// The node's stroke widths as border widths (top, right, bottom, left; 0 where the node has no
// stroke), or render::stroke's error.
Result<layout::Edges> stroke_widths(json::Value const& data);

}
