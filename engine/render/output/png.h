// The PNG encoder of every raster output: Cairo's premultiplied ARGB32 pixels written as 8-bit
// RGBA in sRGB with libpng (an sRGB chunk, no text chunks), colour unpremultiplied with
// rounding. Cairo's own PNG writer is never used: it offers no choice of filters or zlib level,
// and encoding dominates the time of a drawn page. Large images are filtered and deflated in
// strips of rows on several threads and joined into one zlib stream, with the same filters, the
// same choice of filter per row and the same zlib level; the file is the same on every run.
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

// The rows of one strip, and the pixels from which an image of more than one strip is encoded in
// strips; smaller images go through libpng row by row.
inline constexpr uint32_t k_png_strip_rows = 64;
inline constexpr uint64_t k_png_strip_pixels = 131072;

// Whether an image encoded in strips takes the strips its thread kept from the last image it
// encoded with Kept wherever their rows are unchanged (an image redrawn after a small change
// re-encodes only the strips the change reached), or encodes every strip anew. Both give the same
// file. A thread keeps the strips and pixels of one image of at most 32 MiB of pixels; a debug
// build encodes every kept image anew too and stops when the two differ.
enum class StripReuse : uint8_t { Fresh, Kept };

// The PNG file of the pixels. Fails with libpng's message (an image without pixels among them).
Result<std::string> encode_png(PixelView pixels, PngEncoding encoding, StripReuse reuse = StripReuse::Fresh);

}
