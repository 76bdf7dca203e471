#include "render/output/png.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <png.h>
#include <vector>

namespace render {

namespace {

// What the error and write callbacks leave for the encoder; plain data, since libpng leaves an
// error by longjmp.
struct Outcome {
    char message[256];
    bool out_of_memory;
};

// Straight colour from premultiplied colour, rounded: entry [alpha · 256 + colour].
std::array<uint8_t, 65536> const& unpremultiply_table()
{
    static auto const table = [] {
        std::array<uint8_t, 65536> made {};
        for (uint32_t alpha = 1; alpha < 256; ++alpha)
            for (uint32_t colour = 0; colour < 256; ++colour)
                made[alpha * 256 + colour] = uint8_t(std::min<uint32_t>(255, (colour * 255 + alpha / 2) / alpha));
        return made;
    }();
    return table;
}

void unpremultiply_row(uint8_t const* source, uint32_t width, uint8_t* row)
{
    auto const& table = unpremultiply_table();
    for (uint32_t x = 0; x < width; ++x) {
        uint32_t word;
        std::memcpy(&word, source + size_t(x) * 4, 4);
        auto const alpha = word >> 24;
        auto* out = row + size_t(x) * 4;
        if (alpha == 255) {
            out[0] = uint8_t(word >> 16);
            out[1] = uint8_t(word >> 8);
            out[2] = uint8_t(word);
        } else {
            auto const* entry = table.data() + alpha * 256;
            out[0] = entry[word >> 16 & 0xFF];
            out[1] = entry[word >> 8 & 0xFF];
            out[2] = entry[word & 0xFF];
        }
        out[3] = uint8_t(alpha);
    }
}

void on_error(png_structp png, png_const_charp message)
{
    auto* outcome = static_cast<Outcome*>(png_get_error_ptr(png));
    std::snprintf(outcome->message, sizeof outcome->message, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) { }

void append(png_structp png, png_bytep data, size_t length)
{
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    auto* outcome = static_cast<Outcome*>(png_get_error_ptr(png));
    if (outcome->out_of_memory)
        return;
    try {
        out->append(reinterpret_cast<char const*>(data), length);
    } catch (std::bad_alloc const&) {
        outcome->out_of_memory = true;
    }
}

void flush(png_structp) { }

// Writes the whole file; false when libpng gave up. Only plain data lives in this frame, so
// libpng's longjmp skips no destructor.
bool write_png(
    png_structp png, png_infop info, PixelView const& pixels, PngEncoding encoding, uint8_t* row, std::string* out)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, out, append, flush);
    png_set_IHDR(png, info, pixels.width, pixels.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (encoding == PngEncoding::Compact) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
        png_set_compression_level(png, 6);
    } else {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_set_compression_level(png, 1);
    }
    png_write_info(png, info);
    for (uint32_t y = 0; y < pixels.height; ++y) {
        unpremultiply_row(pixels.data + size_t(y) * pixels.stride, pixels.width, row);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

}

Result<std::string> encode_png(PixelView pixels, PngEncoding encoding)
{
    if (!pixels.data || pixels.width == 0 || pixels.height == 0)
        return Error("Image has no pixels");
    Outcome outcome {};
    auto* png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &outcome, on_error, on_warning);
    if (!png)
        return Error("Out of memory");
    auto* info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return Error("Out of memory");
    }
    std::string out;
    std::vector<uint8_t> row;
    try {
        row.resize(size_t(pixels.width) * 4);
        // A start that spares most slide images a regrowth.
        out.reserve(size_t(pixels.width) * pixels.height / 2 + 1024);
    } catch (std::bad_alloc const&) {
        png_destroy_write_struct(&png, &info);
        return Error("Out of memory");
    }
    auto const written = write_png(png, info, pixels, encoding, row.data(), &out);
    png_destroy_write_struct(&png, &info);
    if (!written)
        return Error(outcome.message);
    if (outcome.out_of_memory)
        return Error("Out of memory");
    return out;
}

}
