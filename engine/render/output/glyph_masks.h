// Glyph coverage placed at quarter pixels. Cairo 1.16 draws the glyphs of an image at whole
// pixels: a glyph's origin is rounded to the nearest pixel, so text set at x 20.0, 20.1, 20.2 and
// 20.4 gives the same image, and the spacing of small text drifts by up to half a pixel per glyph.
// A browser places a glyph at a quarter pixel across the line and a whole pixel down it; this
// module renders a glyph's outline with FreeType (unhinted, grey anti-aliasing, as Cairo does) at
// each of the four horizontal phases, so that the player can lay the run's coverage into one mask
// with each glyph at its quarter pixel.
//
// Masks are kept per thread, for as long as their face lives (each entry holds its face), and the
// whole store is dropped when it grows past a bound, so a long session of many sizes stays small.
#pragma once

#include "render/fonts/face.h"

#include <cstdint>
#include <vector>

namespace render {

// A glyph's coverage: `width` × `height` bytes, row by row from the top; the top-left pixel lies
// `left` pixels right of the glyph's pixel origin and `top` pixels above the baseline.
struct GlyphMask {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> coverage;
};

// The largest size, in pixels per em, drawn from these masks; larger text is left to Cairo,
// whose whole-pixel placement is then a small part of a glyph.
inline constexpr double MAX_MASK_PIXELS_PER_EM = 256;

// Where a glyph's origin at device position x goes: the whole pixel and the quarter (0 to 3)
// right of it, x rounded to the nearest quarter.
struct QuarterPosition {
    int64_t pixel = 0;
    int quarter = 0;
};
QuarterPosition quarter_position(double x);

// The coverage of one glyph of a scalable face at a size in device pixels per em, its origin
// moved right by `quarter` quarters of a pixel. Null when the face has no outline for the glyph
// (the glyph then draws nothing) or the size lies outside (0, MAX_MASK_PIXELS_PER_EM].
GlyphMask const* glyph_mask(FaceHandle const& face, uint32_t glyph, double pixels_per_em, int quarter);

}
