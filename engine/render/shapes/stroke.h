// Strokes: how a node's stroke is written, and the outlines that paint it.
//
// A stroke is written in one of two forms. The object form, when "stroke" is an object with a
// "thickness" key: "stroke"."fill" (a fill value), "stroke"."thickness" (the width) and
// "stroke"."align". The flat form otherwise: "stroke" is the fill value, "strokeWidth" the width
// and "strokeAlignment" the alignment. A width is a number for every side, or an object of
// "top", "right", "bottom" and "left" numbers (missing sides 0); each side 0 ≤ width < 10,000.
// The alignment is "inner" (or "inside"), "outer" (or "outside") or "center", the default.
//
// Four equal widths stroke the node's outline itself, moved so that an inner stroke lies inside
// it and an outer one outside, with "strokeLinecap" and "strokeLinejoin". Unequal widths fill a
// ring of rounded rectangles (even-odd) whose sides have their own widths when the node has
// corner radii, or else four bars along the sides, which overlap at the corners.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "render/paint/paint.h"
#include "render/shapes/path.h"

#include <optional>
#include <vector>

namespace render {

enum class StrokeAlignment : uint8_t { Inner, Center, Outer };

struct StrokeWidths {
    float top { 0 };
    float right { 0 };
    float bottom { 0 };
    float left { 0 };
    bool operator==(StrokeWidths const&) const = default;
};

struct Stroke {
    // The stroke's solid colours; for a stroke whose paints are valid but not all solid, one
    // opaque black per enabled paint, which only counts them.
    std::vector<Color> colors;
    StrokeWidths widths;
    StrokeAlignment alignment { StrokeAlignment::Center };
    bool operator==(Stroke const&) const = default;
};

// The stroke of a node. Fails with "Invalid stroke width", "Invalid per-side stroke width",
// "Invalid stroke alignment", or the fill's own error when its paints are not valid.
Result<Stroke> stroke(json::Value const& node);

enum class LineCap : uint8_t { Butt, Round, Square };
enum class LineJoin : uint8_t { Miter, Round, Bevel };

struct StrokeStyle {
    float width { 0 };
    LineCap cap { LineCap::Butt };
    LineJoin join { LineJoin::Miter };
    bool operator==(StrokeStyle const&) const = default;
};

// One outline painted: filled by its fill rule, or stroked along its middle with the style, in
// the drawing coordinates `transform` maps to the node's (the pen is mapped too).
struct PathPaint {
    Path path;
    Paint paint;
    std::optional<StrokeStyle> stroke;
    Affine transform;
    bool operator==(PathPaint const&) const = default;
};

// The outlines that paint the stroke of a node of the given size, one paint after another in the
// order of the stroke's paints. Fails with the errors of stroke(), the shape's errors, "Invalid
// corner radii" for a "cornerRadius" array of other than four elements (unequal widths), and the
// paint errors of fill_paint() (an image or mesh paint among them).
Result<std::vector<PathPaint>> paint_stroke(json::Value const& node, Size size);

}
