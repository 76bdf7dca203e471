// Our own Gaussian blur of Cairo image surfaces, for blur layers, backdrop blur and shadow masks.
//
// A blur of standard deviation sigma (in the surface's pixels) is three box blurs in each
// direction, sized as SVG's feGaussianBlur sizes them (box width d = ⌊sigma · 3√(2π) / 4 + 0.5⌋;
// an even d runs one box left of the pixel, one right and one of d + 1 centred), within a few
// percent of the true Gaussian and at a cost that does not grow with sigma. Below sigma 2, where
// boxes a few pixels wide are too coarse, the true kernel (to 3 sigma) is used instead. Edges
// are decal: what lies outside the surface counts as transparent, so a caller leaves room of
// blur_reach(sigma) pixels around what it blurs. Premultiplied colour is blurred channel by
// channel, which keeps it premultiplied.
#pragma once

#include <cairo.h>

namespace render {

// How far, in pixels, a blur of sigma carries a pixel's colour: 0 for no blur.
int blur_reach(double sigma);

// Blurs an A8 or ARGB32 image surface in place. A sigma that is not a positive finite number,
// or a surface of any other format, is left as it is.
void blur(cairo_surface_t* surface, double sigma);

}
