#include "images/image_codecs.h"
#include "render/output/png.h"
#include "support/matchers.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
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

    render::PixelView view() const
    {
        return { reinterpret_cast<uint8_t const*>(words.data()), width, height, size_t(width) * 4 };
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

TEST(Png, WritesAnSrgbImageWithoutTextChunks)
{
    auto const found = chunks(encoded(every_alpha(), PngEncoding::Compact));
    ASSERT_GE(found.types.size(), 4u);
    EXPECT_EQ(found.types.front(), "IHDR");
    EXPECT_EQ(found.types[1], "sRGB");
    EXPECT_EQ(found.types.back(), "IEND");
    for (size_t k = 2; k + 1 < found.types.size(); ++k)
        EXPECT_EQ(found.types[k], "IDAT");
}

TEST(Png, EachSettingHasItsFiltersAndLevel)
{
    // Rows that repeat the one above, which the up filter turns to zeros.
    Pixels pixels { 64, 64, std::vector<uint32_t>(64 * 64) };
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            pixels.words[y * 64 + x] = 0xFF000000 | (x * 37 % 256) << 16 | (x * x % 256) << 8 | (y < 32 ? 0 : 200);
    struct Case {
        std::string_view name;
        PngEncoding encoding;
        int zlib_level_field; // FLEVEL of the zlib header: 0 fastest, 2 default
        bool sub_only;
    };
    static constexpr Case cases[] = {
        { "viewport", PngEncoding::Fast, 0, true },
        { "page", PngEncoding::Compact, 2, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const data = chunks(encoded(pixels, c.encoding)).image_data;
        EXPECT_EQ(uint8_t(data[1]) >> 6, c.zlib_level_field);
        auto const filters = row_filters(data, 64, 64);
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

}
