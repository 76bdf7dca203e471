/*
 * Checks both halves of handling EXIF orientation: finding the tag in the bytes of a JPEG, PNG or
 * WebP file, and rearranging decoded pixels to match it. Reading falls back to 1, the orientation
 * that changes nothing, when the tag is absent, cut off or out of range. The files are built in
 * memory, and the pixel test uses letters so that a wrong turn can be read off directly.
 */
#include "render/images/image_files.h"
#include "render/images/orientation.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace std::string_literals;

// Builds only the container, with an empty header chunk and the EXIF chunk but no picture, so it
// suits reading the tag and not decoding.
std::string webp_with_exif(std::string const& exif)
{
    auto const put32le = [](std::string& out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(char(v >> (8 * i) & 0xFF));
    };
    std::string chunks = "VP8X";
    put32le(chunks, 10);
    chunks += std::string(10, '\0');
    chunks += "EXIF";
    put32le(chunks, uint32_t(exif.size()));
    chunks += exif;
    // RIFF chunks start at even offsets. The padding byte is left out of the chunk's own length
    // but counts in the file's.
    if (exif.size() % 2)
        chunks += '\0';
    std::string out = "RIFF";
    // The RIFF length covers the four letters WEBP and the chunks, but not the eight bytes before
    // them.
    put32le(out, uint32_t(4 + chunks.size()));
    return out + "WEBP" + chunks;
}

TEST(ExifOrientation, IsReadFromJpegPngAndWebp)
{
    auto const red = [](uint32_t, uint32_t) { return std::array<uint8_t, 3> { 255, 0, 0 }; };
    // The s suffix keeps the zero bytes inside the text; a plain C string would end at the first
    // one. The value 8 is stored low byte first.
    auto little_endian = "II\x2a\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x08\0\0\0\0\0\0\0"s;
    struct Case {
        std::string name;
        std::string bytes;
        int orientation;
    };
    // The cut block keeps 14 bytes: 8 of header, 2 for the entry count and 4 for tag and type. The
    // orientation value itself is lost, so the result is 1.
    std::vector<Case> const cases = {
        { "JPEG from a phone held upright", test_images::jpeg(8, 8, red, 6), 6 },
        { "JPEG without EXIF", test_images::jpeg(8, 8, red), 1 },
        { "PNG with eXIf", test_images::grey_png(2, 2, 0, { { "eXIf", test_images::exif_orientation_block(3) } }), 3 },
        { "PNG with little-endian eXIf", test_images::grey_png(2, 2, 0, { { "eXIf", little_endian } }), 8 },
        { "PNG without eXIf", test_images::grey_png(2, 2), 1 },
        { "WebP with EXIF", webp_with_exif(test_images::exif_orientation_block(5)), 5 },
        { "WebP with an Exif prefix", webp_with_exif("Exif\0\0"s + test_images::exif_orientation_block(7)), 7 },
        { "an orientation out of range",
            test_images::grey_png(2, 2, 0, { { "eXIf", test_images::exif_orientation_block(9) } }), 1 },
        { "a cut EXIF block",
            test_images::grey_png(2, 2, 0, { { "eXIf", test_images::exif_orientation_block(6).substr(0, 14) } }), 1 },
        { "not an image", "hello", 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render::exif_orientation(c.bytes), c.orientation);
    }
}

TEST(ExifOrientation, TurnsAndMirrorsThePixels)
{
    // 3 × 2, one byte per pixel standing for the whole word:
    //   a b c
    //   d e f
    image_codecs::Image image;
    image.width = 3;
    image.height = 2;
    for (char c : std::string("abcdef"))
        image.pixels.insert(image.pixels.end(), { uint8_t(c), 0, 0, 0 });
    struct Case {
        int orientation;
        uint32_t width;
        std::string seen;
    };
    // Orientations 5 to 8 swap the sides, giving width 2. For 6, a quarter turn clockwise, the
    // left column read upwards, d then a, becomes the top row, so the rows are da, eb and fc.
    Case const cases[] = {
        { 1, 3, "abcdef" },
        { 2, 3, "cbafed" },
        { 3, 3, "fedcba" },
        { 4, 3, "defabc" },
        { 5, 2, "adbecf" },
        { 6, 2, "daebfc" },
        { 7, 2, "fcebda" },
        { 8, 2, "cfbead" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.orientation);
        auto const turned = render::oriented(image, c.orientation);
        EXPECT_EQ(turned.width, c.width);
        EXPECT_EQ(turned.height, 6 / c.width);
        std::string seen;
        for (size_t i = 0; i < turned.pixels.size(); i += 4)
            seen += char(turned.pixels[i]);
        EXPECT_EQ(seen, c.seen);
    }
}

}
