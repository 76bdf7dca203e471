// The bridge from paints to Cairo: the one place where a Paint becomes Cairo state. The
// display-list player draws every fill through it, onto image surfaces (PNG and viewports) and
// PDF surfaces alike; nothing else in the renderer names Cairo's pattern or operator types.
//
// What Cairo lacks and this bridge makes up for:
// - Nothing for unpremultiplied stops: pixman, behind Cairo's image surfaces, and PDF shadings
//   (colour and alpha interpolated apart) both interpolate stops unpremultiplied already, as the
//   renderer means them; tests hold Cairo to that.
// - Angular (sweep) gradients. Built as a mesh of thin sectors around the centre (vector in PDF
//   too). Sector edges fall on every stop and the colour along a sector is interpolated across
//   its chord; sectors are narrow enough that the chord's parameter strays from the true angle by
//   at most half a channel step, and never wider than 10°.
// - Linear burn. No backend names it: on image surfaces fill() composites it with our own
//   per-pixel loop (blend.h). A PDF page cannot read its backdrop, so the player rasterises a
//   linear-burn node together with the backdrop beneath it onto an image surface and places
//   that image in the page; fill() refuses a linear-burn paint on any other surface.
// - The miter limit: contexts made by create_context() use 4 (Cairo's default is 10).
#pragma once

#include "render/paint/blend.h"
#include "render/paint/paint.h"

#include <cairo.h>
#include <memory>
#include <optional>

namespace render {

struct CairoPatternDeleter {
    void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
};
using CairoPattern = std::unique_ptr<cairo_pattern_t, CairoPatternDeleter>;

struct CairoContextDeleter {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};
using CairoContext = std::unique_ptr<cairo_t, CairoContextDeleter>;

struct CairoSurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

// The renderer's miter limit for stroke joins.
inline constexpr double k_miter_limit = 4;

// A drawing context on a surface with the renderer's defaults (miter limit 4).
CairoContext create_context(cairo_surface_t* surface);

// The pattern that draws a paint's colour or gradient (its alpha applied) in user space; the
// blend mode is not part of it. A gradient whose map cannot be inverted (a box of no width or
// height) draws nothing, as does a radial one; a linear gradient whose ends meet draws its last
// colour.
CairoPattern cairo_pattern(Paint const& paint);

// Cairo's operator for a blend mode ("linearDodge" is ADD, which PDF output rasterises); nothing
// for linear burn.
std::optional<cairo_operator_t> cairo_operator(BlendMode mode);

// Fills the current path with the paint and its blend mode and clears the path, like
// cairo_fill(). The context's operator is left as it was. Linear burn needs an image surface
// (of Cairo's ARGB32 format) as the current target: a broken expectation stops the program.
void fill(cairo_t* context, Paint const& paint);

// The same for any pattern (a mesh, a group) drawn with a blend mode.
void fill(cairo_t* context, cairo_pattern_t* pattern, BlendMode blend);

}
