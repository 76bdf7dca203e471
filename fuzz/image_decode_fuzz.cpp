// Fuzzes the image codecs: any bytes in, a header and pixels or an error out, never a crash.
// Whatever reads as an image must decode within the size its header gives, in every layout, and
// the layouts must agree with each other.
#include "images/image_codecs.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Keeps each input cheap: a few megabytes of pixels at most.
constexpr uint64_t k_max_pixels = 1 << 20;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    auto const header = image_codecs::read_header(bytes);
    auto const straight = image_codecs::decode(bytes, image_codecs::PixelFormat::Rgba8, k_max_pixels);
    if (straight.is_error())
        return 0;
    // Nothing decodes that has no readable header.
    check(header.is_ok());
    check(straight->width == header->width && straight->height == header->height);
    check(header->pixels() <= k_max_pixels);
    check(straight->pixels.size() == straight->stride() * straight->height);

    auto const cairo = image_codecs::decode(bytes, image_codecs::PixelFormat::Argb32Premultiplied, k_max_pixels);
    check(cairo.is_ok() && cairo->pixels.size() == straight->pixels.size());
    for (size_t i = 0; i < straight->pixels.size(); i += 4) {
        uint32_t word = 0;
        std::memcpy(&word, cairo->pixels.data() + i, 4);
        auto const alpha = straight->pixels[i + 3];
        check(word >> 24 == alpha);
        // A premultiplied colour never exceeds its alpha.
        check((word >> 16 & 0xFF) <= alpha && (word >> 8 & 0xFF) <= alpha && (word & 0xFF) <= alpha);
    }
    return 0;
}
