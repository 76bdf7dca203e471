// The PNG encoder of every raster output: Cairo's premultiplied ARGB32 pixels written as 8-bit
// RGBA in sRGB with libpng (an sRGB chunk, no text chunks), colour unpremultiplied with
// rounding. Cairo's own PNG writer is never used: it offers no choice of filters or zlib level,
// and encoding dominates the time of a drawn page.
#pragma once

#include "foundation/error.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace render {

enum class PngEncoding : uint8_t {
    // Every row filter (none, sub, up, average, Paeth) tried, zlib level 6: page and crop images.
    Compact,
    // The sub filter only, zlib level 1: viewport images, drawn every time the canvas moves.
    Fast,
};

// Premultiplied 32-bit words in native byte order, alpha in the top byte, then red, green, blue
// (Cairo's ARGB32), rows top to bottom `stride` bytes apart.
struct PixelView {
    uint8_t const* data { nullptr };
    uint32_t width { 0 };
    uint32_t height { 0 };
    size_t stride { 0 };
};

// The PNG file of the pixels. Fails with libpng's message (an image without pixels among them).
Result<std::string> encode_png(PixelView pixels, PngEncoding encoding);

}
