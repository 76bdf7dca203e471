// Blurred shadow masks kept with the PDF document they are drawn into, and by each thread for the
// images it draws. Slides made from one layout repeat their shadows (the same card, the same
// blur) page after page; blurring each such
// shadow once and drawing the same mask surface again lets Cairo write the mask's image into the
// file once, where every page would otherwise blur it anew and embed a copy of its own.
//
// A mask is reused only for identical pixels before the blur at the same sigma, compared byte for
// byte, so what is drawn is exactly what a fresh blur draws. A document keeps at most
// MAX_KEPT_SHADOW_MASKS masks of MAX_KEPT_SHADOW_BYTES together, dropping the oldest first, and
// lets them go with its surface.
#pragma once

#include "render/output/cairo_paint.h"

#include <cairo.h>
#include <cstddef>

namespace render {

inline constexpr size_t MAX_KEPT_SHADOW_MASKS = 32;
inline constexpr size_t MAX_KEPT_SHADOW_BYTES = 32u << 20;

// The blurred form of `mask`, an A8 image surface not yet blurred, at `sigma` pixels: a mask
// blurred before for `document` from the same pixels at the same sigma, or `mask` itself blurred
// now and kept with `document`.
CairoSurface blurred_mask(cairo_surface_t* document, CairoSurface mask, double sigma);

// The same for image targets, kept by the calling thread instead of a document: a viewport drawn
// again after an edit blurs only the shadows whose masks the edit changed. The thread keeps at
// most MAX_KEPT_SHADOW_MASKS masks of MAX_KEPT_SHADOW_BYTES together, dropping the oldest first.
CairoSurface blurred_image_mask(CairoSurface mask, double sigma);

}
