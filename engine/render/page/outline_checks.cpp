/*
 * Runs the stroke, shape and icon readers for callers that need only success or failure,
 * discarding what they build, and hands on the stroke's four widths as layout edges.
 */
#include "render/page/outline_checks.h"

#include "render/shapes/icons.h"
#include "render/shapes/shapes.h"
#include "render/shapes/stroke.h"

namespace render {

Result<void> check_stroke_and_outline(json::Value const& data)
{
    TRY(stroke(data));
    TRY(graphics::shape(data, Box { 0, 0, 100, 100 }, 0));
    return {};
}

Result<void> check_icon_outline(std::string_view name)
{
    TRY(icon_paths(name));
    return {};
}

Result<layout::Edges> stroke_widths(json::Value const& data)
{
    auto const read = TRY(stroke(data));
    return layout::Edges { read.widths.top, read.widths.right, read.widths.bottom, read.widths.left };
}

}
