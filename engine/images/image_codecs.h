// Image codecs: recognising an image file from its bytes, reading its pixel size from the header
// and decoding it to 8-bit pixels.
//
// PNG, JPEG, WebP and GIF are read with libpng, libjpeg-turbo, libwebp and giflib; BMP, ICO (and
// its cursor variant CUR) and WBMP are read here. A GIF or an animated image gives its first
// frame. Every byte handed in may be hostile: each decoder bounds what it reads and what it
// allocates, a library's error ends the decode with our message (the library's own text as its
// cause), and nothing here crashes or stops the program on bad input.
//
// Reading the header costs no pixel decoding and no allocation in proportion to the image, so a
// caller can refuse an oversized image before decoding it.
#pragma once

#include "foundation/error.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace image_codecs {

enum class Format : uint8_t { Png, Jpeg, Webp, Gif, Bmp, Ico, Wbmp };

// "PNG", "JPEG", "WebP", "GIF", "BMP", "ICO", "WBMP".
std::string_view format_name(Format format);

// Images wider or taller than this are refused whatever the pixel budget.
inline constexpr uint32_t MAX_SIDE = 1'000'000;
// The pixel budget of decode() unless the caller names another: 64 megapixels.
inline constexpr uint64_t DEFAULT_MAX_PIXELS = 64'000'000;

// What the header says.
struct Header {
    Format format;
    uint32_t width;
    uint32_t height;

    uint64_t pixels() const { return uint64_t(width) * height; }
    bool operator==(Header const&) const = default;
};

// The format recognised from the first bytes and the pixel size read from the header. For an
// ICO file it is the size of the entry decode() would pick (the largest). Fails with
// "Unsupported image format" when no codec recognises the bytes, and with "Damaged {format}
// image header" when the header cannot be read or names an empty or oversized image.
Result<Header> read_header(std::string_view bytes);

// How the decoded pixels are laid out. Every layout has 4 bytes per pixel, rows top to bottom
// with no padding (the stride is width × 4).
enum class PixelFormat : uint8_t {
    // Bytes R, G, B, A; colour not multiplied by alpha.
    Rgba8,
    // Bytes R, G, B, A; each colour multiplied by alpha (rounded).
    Rgba8Premultiplied,
    // One 32-bit word per pixel in native byte order, alpha in the top byte, then red, green and
    // blue, premultiplied: Cairo's CAIRO_FORMAT_ARGB32, ready for cairo_image_surface_create_for_data.
    Argb32Premultiplied,
};

struct Image {
    uint32_t width { 0 };
    uint32_t height { 0 };
    PixelFormat format { PixelFormat::Rgba8 };
    std::vector<uint8_t> pixels;

    size_t stride() const { return size_t(width) * 4; }
};

// Decodes the whole image (the first frame of an animation). An image above `max_pixels` fails
// with "Image exceeds the decoding limit" before any pixel is decoded; damaged data fails with
// "Damaged {format} image" and the library's message as its cause where it gives one; a feature
// no codec here reads (an animated WebP, a BMP holding a JPEG) fails with "Unsupported {format}
// image" and what is missing as the cause. Truncated data is damaged data.
Result<Image> decode(
    std::string_view bytes, PixelFormat format = PixelFormat::Rgba8, uint64_t max_pixels = DEFAULT_MAX_PIXELS);

}
