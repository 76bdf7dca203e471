#include "images/image_codecs.h"
#include "render/output/png.h"
#include "support/matchers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <png.h>
#include <set>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using render::PngEncoding;

// Premultiplied ARGB32 words, row by row.
struct Pixels {
    uint32_t width;
    uint32_t height;
    std::vector<uint32_t> words;
    uint32_t row_words { width }; // words from one row's start to the next

    render::PixelView view() const
    {
        return { reinterpret_cast<uint8_t const*>(words.data()), width, height, size_t(row_words) * 4 };
    }
};

// Every alpha (across) against every colour value up to it (down), in red, green and blue.
Pixels every_alpha()
{
    Pixels pixels { 256, 256, std::vector<uint32_t>(256 * 256) };
    for (uint32_t c = 0; c < 256; ++c)
        for (uint32_t a = 0; a < 256; ++a) {
            auto const v = std::min(a, c);
            pixels.words[c * 256 + a] = a << 24 | v << 16 | (v / 2) << 8 | (a - v);
        }
    return pixels;
}

std::string encoded(Pixels const& pixels, PngEncoding encoding)
{
    auto png = render::encode_png(pixels.view(), encoding);
    VERIFY(png.is_ok());
    return png.release_value();
}

uint32_t big_endian(std::string const& bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16
        | uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
}

// The chunk types in file order, and the IDAT data joined.
struct Chunks {
    std::vector<std::string> types;
    std::string image_data;
};

Chunks chunks(std::string const& png)
{
    Chunks out;
    for (size_t at = 8; at + 12 <= png.size();) {
        auto const length = big_endian(png, at);
        auto const type = png.substr(at + 4, 4);
        out.types.push_back(type);
        if (type == "IDAT")
            out.image_data += png.substr(at + 8, length);
        at += 12 + length;
    }
    return out;
}

// The filter byte at the start of every row of the inflated image data.
std::set<int> row_filters(std::string const& image_data, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> raw(size_t(height) * (1 + size_t(width) * 4));
    auto length = uLongf(raw.size());
    VERIFY(uncompress(raw.data(), &length, reinterpret_cast<Bytef const*>(image_data.data()), uLong(image_data.size()))
        == Z_OK);
    VERIFY(length == raw.size());
    std::set<int> filters;
    for (uint32_t y = 0; y < height; ++y)
        filters.insert(raw[y * (1 + size_t(width) * 4)]);
    return filters;
}

// An image of any size in bands of eight rows, each band made for one filter to win: clear rows
// (none), a noisy ramp (sub), columns that repeat down the band (up), flat colour with noise
// (average) and a smooth ramp in both directions (Paeth). Premultiplied, opaque or with every alpha; seeded,
// the same on every call.
enum class Alpha : uint8_t { Opaque, Varied };

Pixels banded(uint32_t width, uint32_t height, Alpha alpha, uint32_t padding = 0)
{
    Pixels pixels { width, height, std::vector<uint32_t>(size_t(width + padding) * height), width + padding };
    uint32_t seed = 12345;
    auto const random = [&] {
        seed = seed * 1664525 + 1013904223;
        return seed >> 24;
    };
    for (uint32_t y = 0; y < height; ++y) {
        auto const row_offset = random();
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t a = alpha == Alpha::Opaque ? 255 : 255 - (x + y) % 192;
            uint32_t r = 0, g = 0, b = 0;
            switch (y / 8 % 5) {
            case 0:
                a = alpha == Alpha::Opaque ? 255 : 0;
                break;
            case 1:
                r = (x * 3 + row_offset) % 256;
                g = (x * 5 + row_offset + random() % 3) % 256;
                b = (x + row_offset) % 256;
                break;
            case 2:
                r = x * 37 % 256;
                g = x * x % 256;
                b = x % 7 * 30;
                break;
            case 3:
                r = 60 + random() % 24;
                g = 128 + random() % 24;
                b = 200 + random() % 24;
                break;
            default:
                r = (x * 2 + y * 3) % 256;
                g = (x * 3 + y * 5) % 256;
                b = (x + y) % 256;
            }
            auto const premultiply = [&](uint32_t c) { return (c * a + 127) / 255; };
            pixels.words[size_t(y) * pixels.row_words + x]
                = a << 24 | premultiply(r) << 16 | premultiply(g) << 8 | premultiply(b);
        }
    }
    return pixels;
}

// The rows of the image inflated from its IDAT data: each row's filter byte and filtered bytes.
std::vector<uint8_t> inflated_rows(std::string const& png, uint32_t width, uint32_t height)
{
    auto const data = chunks(png).image_data;
    std::vector<uint8_t> raw(size_t(height) * (1 + size_t(width) * 4));
    auto length = uLongf(raw.size());
    // uncompress checks the stream's adler32 too.
    VERIFY(uncompress(raw.data(), &length, reinterpret_cast<Bytef const*>(data.data()), uLong(data.size())) == Z_OK);
    VERIFY(length == raw.size());
    return raw;
}

// The same straight RGBA rows written by libpng itself, row by row, with the setting's filters and
// level: what every row must be filtered to.
std::string written_by_libpng(std::vector<uint8_t> const& rgba, uint32_t width, uint32_t height, PngEncoding encoding)
{
    std::string out;
    auto* png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    auto* info = png_create_info_struct(png);
    VERIFY(png && info);
    png_set_write_fn(
        png, &out,
        [](png_structp png, png_bytep data, size_t length) {
            static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char const*>(data), length);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, encoding == PngEncoding::Compact ? PNG_ALL_FILTERS : PNG_FILTER_SUB);
    png_set_compression_level(png, encoding == PngEncoding::Compact ? 6 : 1);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, rgba.data() + size_t(y) * width * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Sizes around the strip: heights of one strip and less go row by row through libpng, taller
// ones wide enough to pass the strip threshold are encoded in strips.
struct Size {
    std::string_view name;
    uint32_t width;
    uint32_t height;
    Alpha alpha;
    uint32_t padding { 0 }; // words past each row's last pixel
};

constexpr uint32_t k_wide = 2100;
static_assert(uint64_t(k_wide) * (render::k_png_strip_rows + 1) >= render::k_png_strip_pixels);

constexpr Size k_sizes[] = {
    { "one row", k_wide, 1, Alpha::Varied },
    { "a strip less a row", k_wide, render::k_png_strip_rows - 1, Alpha::Opaque },
    { "one strip", k_wide, render::k_png_strip_rows, Alpha::Varied },
    { "a strip and a row", k_wide, render::k_png_strip_rows + 1, Alpha::Opaque },
    { "a strip and a row, transparent", k_wide, render::k_png_strip_rows + 1, Alpha::Varied },
    { "many strips and a part", k_wide, 7 * render::k_png_strip_rows + 23, Alpha::Opaque },
    { "many strips, transparent", 1031, 5 * render::k_png_strip_rows, Alpha::Varied },
    { "rows with padding", 1031, 3 * render::k_png_strip_rows + 2, Alpha::Varied, 13 },
    { "a dictionary longer than a strip", 100, 22 * render::k_png_strip_rows + 5, Alpha::Varied },
    { "one column", 1, uint32_t(render::k_png_strip_pixels) + 5, Alpha::Varied },
};

TEST(Png, RoundTripsUnpremultipliedWithRounding)
{
    auto const pixels = every_alpha();
    for (auto const encoding : { PngEncoding::Compact, PngEncoding::Fast }) {
        SCOPED_TRACE(int(encoding));
        auto const decoded = image_codecs::decode(encoded(pixels, encoding), image_codecs::PixelFormat::Rgba8);
        ASSERT_THAT(decoded, IsOk());
        ASSERT_EQ(decoded->width, 256u);
        ASSERT_EQ(decoded->height, 256u);
        int wrong = 0;
        for (uint32_t c = 0; c < 256; ++c)
            for (uint32_t a = 0; a < 256; ++a) {
                auto const v = std::min(a, c);
                auto const straight
                    = [&](uint32_t premultiplied) { return a == 0 ? 0 : int(std::lround(premultiplied * 255.0 / a)); };
                int const expected[4] = { straight(v), straight(v / 2), straight(a - v), int(a) };
                auto const* got = decoded->pixels.data() + (c * 256 + a) * 4;
                for (size_t k = 0; k < 4; ++k)
                    wrong += got[k] != expected[k];
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(Png, RoundTripsImagesOfEveryStripCount)
{
    for (auto const& c : k_sizes) {
        SCOPED_TRACE(c.name);
        auto const pixels = banded(c.width, c.height, c.alpha, c.padding);
        for (auto const encoding : { PngEncoding::Compact, PngEncoding::Fast }) {
            SCOPED_TRACE(encoding == PngEncoding::Compact ? "page" : "viewport");
            auto const decoded = image_codecs::decode(encoded(pixels, encoding), image_codecs::PixelFormat::Rgba8);
            ASSERT_THAT(decoded, IsOk());
            ASSERT_EQ(decoded->width, c.width);
            ASSERT_EQ(decoded->height, c.height);
            size_t wrong = 0;
            for (size_t k = 0; k < size_t(c.width) * c.height; ++k) {
                auto const word = pixels.words[k / c.width * pixels.row_words + k % c.width];
                auto const a = word >> 24;
                auto const straight
                    = [&](uint32_t premultiplied) { return a == 0 ? 0 : int(std::lround(premultiplied * 255.0 / a)); };
                int const expected[4]
                    = { straight(word >> 16 & 0xFF), straight(word >> 8 & 0xFF), straight(word & 0xFF), int(a) };
                for (size_t channel = 0; channel < 4; ++channel)
                    wrong += decoded->pixels[k * 4 + channel] != expected[channel];
            }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

TEST(Png, FiltersEveryRowAsLibpngDoes)
{
    for (auto const& c : k_sizes) {
        SCOPED_TRACE(c.name);
        auto const pixels = banded(c.width, c.height, c.alpha, c.padding);
        for (auto const encoding : { PngEncoding::Compact, PngEncoding::Fast }) {
            SCOPED_TRACE(encoding == PngEncoding::Compact ? "page" : "viewport");
            auto const png = encoded(pixels, encoding);
            auto const rows = inflated_rows(png, c.width, c.height);
            auto const straight = image_codecs::decode(png, image_codecs::PixelFormat::Rgba8);
            ASSERT_THAT(straight, IsOk());
            auto const expected
                = inflated_rows(written_by_libpng(straight->pixels, c.width, c.height, encoding), c.width, c.height);
            std::set<int> filters;
            for (uint32_t y = 0; y < c.height; ++y)
                filters.insert(rows[y * (1 + size_t(c.width) * 4)]);
            // A one-column row has no left neighbour, so libpng leaves it unfiltered.
            if (encoding == PngEncoding::Fast)
                EXPECT_EQ(filters, std::set<int> { c.width == 1 ? 0 : 1 });
            else
                EXPECT_LE(*filters.rbegin(), 4);
            EXPECT_TRUE(rows == expected);
        }
    }
}

TEST(Png, WritesTheSameFileOnEveryRun)
{
    auto const pixels = banded(1920, 1080, Alpha::Varied);
    for (auto const encoding : { PngEncoding::Compact, PngEncoding::Fast }) {
        SCOPED_TRACE(encoding == PngEncoding::Compact ? "page" : "viewport");
        auto const first = encoded(pixels, encoding);
        for (int run = 0; run < 4; ++run)
            EXPECT_TRUE(encoded(pixels, encoding) == first);
    }
}

// An image encoded after another one, taking the strips whose rows did not change, gives exactly
// the file that encoding it anew gives: changes in one row, at strip edges, in the rows that only
// give a strip its dictionary or its first row's filter, and images of another size or encoding.
TEST(Png, KeptStripsGiveTheFileOfAFreshEncoding)
{
    constexpr uint32_t k_rows = render::k_png_strip_rows;
    struct Case {
        std::string_view name;
        uint32_t width;
        uint32_t height;
        PngEncoding encoding;
        // The rows whose pixels change in the second image (none of them transparent).
        std::vector<uint32_t> changed;
    };
    Case const cases[] = {
        { "nothing changed", 1031, 5 * k_rows, PngEncoding::Fast, {} },
        { "one row inside a strip", 1031, 5 * k_rows, PngEncoding::Fast, { 2 * k_rows + 7 } },
        { "a strip's first row", 1031, 5 * k_rows, PngEncoding::Fast, { 3 * k_rows } },
        { "a strip's last row", 1031, 5 * k_rows, PngEncoding::Fast, { 3 * k_rows - 1 } },
        { "the row before a strip's dictionary", 1031, 5 * k_rows, PngEncoding::Fast, { 3 * k_rows - 9 } },
        { "an early row and the last row", 1031, 5 * k_rows + 11, PngEncoding::Fast, { 8, 5 * k_rows + 10 } },
        { "a dictionary longer than a strip", 100, 22 * k_rows + 5, PngEncoding::Fast, { 10 * k_rows - 20 } },
        { "every filter", 1031, 5 * k_rows, PngEncoding::Compact, { k_rows + 1 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Another size first, then the image, so that its strips are the ones kept.
        ASSERT_THAT(render::encode_png(
                        banded(c.width + 1, c.height, Alpha::Varied).view(), c.encoding, render::StripReuse::Kept),
            IsOk());
        auto pixels = banded(c.width, c.height, Alpha::Varied);
        auto const first = render::encode_png(pixels.view(), c.encoding, render::StripReuse::Kept);
        ASSERT_THAT(first, IsOk());
        EXPECT_TRUE(*first == encoded(pixels, c.encoding));
        for (auto const y : c.changed)
            pixels.words[size_t(y) * pixels.row_words + 5] ^= 0x00102030;
        auto const second = render::encode_png(pixels.view(), c.encoding, render::StripReuse::Kept);
        ASSERT_THAT(second, IsOk());
        EXPECT_TRUE(*second == encoded(pixels, c.encoding));
        EXPECT_EQ(*second == *first, c.changed.empty());
    }
}

TEST(Png, WritesAnSrgbImageWithoutTextChunks)
{
    struct Case {
        std::string_view name;
        Pixels pixels;
    };
    Case const cases[] = {
        { "row by row", every_alpha() },
        { "in strips", banded(k_wide, 3 * render::k_png_strip_rows, Alpha::Varied) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const found = chunks(encoded(c.pixels, PngEncoding::Compact));
        ASSERT_GE(found.types.size(), 4u);
        EXPECT_EQ(found.types.front(), "IHDR");
        EXPECT_EQ(found.types[1], "sRGB");
        EXPECT_EQ(found.types.back(), "IEND");
        for (size_t k = 2; k + 1 < found.types.size(); ++k)
            EXPECT_EQ(found.types[k], "IDAT");
    }
}

TEST(Png, EachSettingHasItsFiltersAndLevel)
{
    // Rows that repeat the one above, which the up filter turns to zeros.
    Pixels small { 64, 64, std::vector<uint32_t>(64 * 64) };
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            small.words[y * 64 + x] = 0xFF000000 | (x * 37 % 256) << 16 | (x * x % 256) << 8 | (y < 32 ? 0 : 200);
    auto const large = banded(k_wide, 3 * render::k_png_strip_rows, Alpha::Opaque);
    struct Case {
        std::string_view name;
        Pixels const& pixels;
        PngEncoding encoding;
        int zlib_level_field; // FLEVEL of the zlib header: 0 fastest, 2 default
        bool sub_only;
    };
    Case const cases[] = {
        { "viewport", small, PngEncoding::Fast, 0, true },
        { "page", small, PngEncoding::Compact, 2, false },
        { "viewport in strips", large, PngEncoding::Fast, 0, true },
        { "page in strips", large, PngEncoding::Compact, 2, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const data = chunks(encoded(c.pixels, c.encoding)).image_data;
        EXPECT_EQ(uint8_t(data[1]) >> 6, c.zlib_level_field);
        auto const filters = row_filters(data, c.pixels.width, c.pixels.height);
        if (c.sub_only)
            EXPECT_EQ(filters, std::set<int> { 1 });
        else
            EXPECT_TRUE(filters.contains(2));
    }
}

TEST(Png, RefusesAnImageWithoutPixels)
{
    EXPECT_THAT(render::encode_png({ nullptr, 0, 0, 0 }, PngEncoding::Compact), FailsWith("Image has no pixels"));
}

TEST(Png, RefusesAnImageWiderThanLibpngWrites)
{
    // Every row is the same one (a stride of 0), in an image tall enough for strips: libpng's
    // refusal of the width is the error.
    std::vector<uint32_t> const row(PNG_USER_WIDTH_MAX + 1);
    render::PixelView const pixels { reinterpret_cast<uint8_t const*>(row.data()), PNG_USER_WIDTH_MAX + 1,
        3 * render::k_png_strip_rows, 0 };
    for (auto const encoding : { PngEncoding::Compact, PngEncoding::Fast }) {
        SCOPED_TRACE(encoding == PngEncoding::Compact ? "page" : "viewport");
        EXPECT_THAT(render::encode_png(pixels, encoding), FailsWith("Invalid IHDR data"));
    }
}

}
