// The display-list player: the one place where a recorded drawing (drawing/display_list.h)
// becomes Cairo calls, onto an image surface for PNG and viewport images or a PDF page.
//
// How the commands map:
// - Save, Restore and Transform are Cairo's own; a transform that cannot be inverted (a scale of
//   0) leaves nothing visible, so what follows it is skipped until its level closes.
// - Clip intersects the clip with the path, anti-aliased.
// - A layer is a Cairo group, painted with its alpha when it ends, so overlapping drawings inside
//   it composite with each other first and never show through each other. A layer with blur has
//   its group's pixels blurred (output/blur.h) by the sigma times the scale at its opening before
//   it is painted; the group covers the clip, so what the clip hides takes no part in the blur.
// - Backdrop blur reads back the image target under the shape, blurs it and paints it inside
//   the shape, over what was there.
// - A shadow is an A8 mask drawn at device resolution, blurred with the sigma times the current
//   scale, the shadow's colour painted through it: a drop shadow is the shape moved by the
//   offset; an inner shadow, inside the shape, everything outside the moved shape.
// - Fills, outlines and meshes go through the bridges (output/cairo_paint.h,
//   output/cairo_shapes.h).
// - An image's source rectangle, rounded out to whole pixels, is the whole surface Cairo samples
//   (padded at its edges), with bilinear filtering, so nothing outside it bleeds in.
// - Glyphs are shown with their text and clusters, so that PDF text extracts, through a Cairo face
//   made from the run's FreeType face (once per face and play), unhinted, with grey
//   anti-aliasing and unhinted metrics. On an image, where user space is device space moved and
//   evenly scaled, outline glyphs up to 256 pixels per em are drawn instead through one mask of
//   the run's coverage, each origin at the nearest quarter pixel across and whole pixel down
//   (output/glyph_masks.h); Cairo would round each origin to a whole pixel.
// - A link on a PDF page is handed to the caller, which writes it as a link annotation (Cairo's
//   own links damage the file, render/pdf/links.h); other surfaces ignore it.
//
// A PDF page holds vectors, text and images, and cannot be read back. What needs pixels is drawn
// there as an image, rasterised by this same player onto an image surface at twice the page's
// resolution at least (one image pixel per unit of the drawing where that is finer, at most 8
// per point):
// - a blurred layer, whole, and a shadow that is blurred or inner, each over the page;
// - a backdrop blur, and a fill, outline, mesh or text run in linear burn or linear dodge (which
//   Cairo would rasterise itself, breaking the isolation of every group on the page), each drawn
//   over the image of what its layer (or the page) holds so far beneath it, from which the image
//   placed keeps what covers that backdrop.
// Colour bitmap glyphs (emoji) are painted from their strike's own pixels. An opaque image
// carries its JPEG (quality 95), which Cairo embeds in place of the pixels; other images are
// lossless. Faces are one variable instance each (fonts/face.h), so each instance is embedded
// with its own outlines.
//
// "The current scale" is the square root of the determinant of the user-to-device matrix: exact
// for turns and uniform scales, the geometric mean of the two scales otherwise.
#pragma once

#include "foundation/error.h"
#include "render/drawing/display_list.h"

#include <cairo.h>
#include <string>
#include <vector>

namespace render {

// A link met on a PDF page: its area in the page's device space (points from the sheet's top-left
// corner, the y axis pointing down), rounded out to whole points, and its URL.
struct PageLink {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    std::string url;
};

// Plays every command of the list onto the context, in the context's current user space; levels
// the list leaves open are closed at its end, and the context is left as it was. The links of a
// PDF page are added to `links` when it is given. Fails with "Draw display list" caused by
// Cairo's status text when the context ends in an error.
Result<void> play(DisplayList const& list, cairo_t* context, std::vector<PageLink>* links = nullptr);

}
