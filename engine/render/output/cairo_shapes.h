// The bridge from outlines and meshes to Cairo, beside the paint bridge in output/. A
// Path becomes Cairo's current path (lines and cubic curves, quadratic ones raised to cubic, with
// its fill rule); a PathPaint is
// filled or stroked with its paint through the paint bridge (output/cairo_paint.h), so blend
// modes, linear burn included, behave as they do for fills; a Mesh becomes a mesh pattern of
// Coons patches filled inside its clip.
//
// What does not survive the trip is left out rather than put the context into an error state
// that would stop everything drawn after it: an outline or mesh with a coordinate that is not a
// finite number, and an outline whose transform cannot be inverted (a box of no width or
// height), draw nothing.
#pragma once

#include "render/output/cairo_paint.h"
#include "render/shapes/mesh.h"
#include "render/shapes/stroke.h"

#include <cairo.h>

namespace render {

// Appends the path to the context's current path, in user space, and sets the context's fill
// rule to the path's.
void append_path(cairo_t* context, Path const& path);

// Draws one outline with its paint; the context's state is left as it was.
void draw(cairo_t* context, PathPaint const& item);

// The mesh pattern of a mesh's patches, every corner's alpha multiplied by the mesh's.
CairoPattern mesh_pattern(Mesh const& mesh);

// Draws a mesh inside its clip with its blend mode; the context's state is left as it was.
void draw(cairo_t* context, Mesh const& mesh);

}
