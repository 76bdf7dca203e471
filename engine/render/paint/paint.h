// Fills and paints: the "fill" values a node, a stroke or a text carries, their checks, their
// solid colours, and the paint that draws one solid or gradient fill over a box.
//
// A fill value is null (no paint), one paint, or an array of paints. A paint is a colour string
// or an object with a "type" ("color", "gradient", "mesh_gradient" or "image") and the common
// keys "enabled" (false removes the paint everywhere), "opacity" (0–1, default 1) and
// "blendMode" (a name of blend.h; anything but a string counts as "normal").
//
// A Paint is the renderer's own description of what to draw, free of any drawing library: the
// display list records it and the player turns it into a backend paint (cairo_paint.h). Nothing
// here keeps state.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "render/paint/blend.h"
#include "render/paint/color.h"

#include <variant>
#include <vector>

namespace render {

struct Point {
    float x { 0 };
    float y { 0 };
    bool operator==(Point const&) const = default;
};

// The affine map (x, y) → (xx·x + xy·y + x0, yx·x + yy·y + y0).
struct Affine {
    float xx { 1 };
    float yx { 0 };
    float xy { 0 };
    float yy { 1 };
    float x0 { 0 };
    float y0 { 0 };

    static Affine translate(float x, float y) { return { 1, 0, 0, 1, x, y }; }
    static Affine scale(float x, float y) { return { x, 0, 0, y, 0, 0 }; }
    // Turns by `degrees` clockwise on screen (y grows downwards).
    static Affine rotate(float degrees);
    // This map after `inner`: (this ∘ inner)(p) = this(inner(p)).
    Affine then_after(Affine const& inner) const;
    Point apply(Point p) const { return { xx * p.x + xy * p.y + x0, yx * p.x + yy * p.y + y0 }; }
    bool operator==(Affine const&) const = default;
};

struct Size {
    float width { 0 };
    float height { 0 };
    bool operator==(Size const&) const = default;
};

enum class GradientKind : uint8_t { Linear, Radial, Angular };

struct GradientStop {
    ColorF color;
    float position { 0 };
    bool operator==(GradientStop const&) const = default;
};

// Stops are interpolated in unpremultiplied colour and held at the end colours beyond the first
// and last position.
struct Gradient {
    GradientKind kind { GradientKind::Linear };
    std::vector<GradientStop> stops;
    // Linear: the first stop lies at `start`, the last at `end`.
    Point start;
    Point end;
    // Radial: maps the unit circle (position 0 at its centre, 1 on it) onto the box. Angular:
    // maps the gradient's own plane onto the box; there position t lies at the angle 360·t°
    // from the positive x axis, turning clockwise on screen.
    Affine placement;
    // The box the gradient covers (an angular gradient reaches past all of it).
    Size box;
    bool operator==(Gradient const&) const = default;
};

struct Paint {
    BlendMode blend { BlendMode::Normal };
    // A solid colour (its alpha already carries the paint's opacity), or a gradient.
    std::variant<ColorF, Gradient> source;
    // Multiplies a gradient's alpha: the paint's opacity. 1 for a solid colour.
    float alpha { 1 };
    bool operator==(Paint const&) const = default;
};

// The solid colours of a fill value, in order; null gives none, arrays are flattened. Fails with
// "Invalid fill" for a bool or a number, "Unsupported paint blend mode", "Color paint missing
// color", "Unsupported paint type {type as JSON}; export refused instead of dropping it" for any
// enabled object that is not a colour paint, and the colour grammar's messages.
Result<std::vector<Color>> fill_colors(json::Value const& fill);

// Checks every enabled paint of a fill value; the first error is returned (messages in
// paint.cpp, one per rule).
Result<void> validate_fills(json::Value const& fill);

// The paint of one solid or gradient paint covering a box whose top-left corner is the origin.
// Expects a validated paint. Fails with the blend, colour and paint-type messages, "Gradient
// stops missing", "Missing fill color", and "Create gradient" when the gradient's geometry is
// not finite.
Result<Paint> fill_paint(json::Value const& paint, Size box);

namespace graphics {

// Sets the paint's blend mode from a name (blend()'s error on an unknown name).
Result<void> apply_blend(Paint& paint, std::string_view name);

}

}
