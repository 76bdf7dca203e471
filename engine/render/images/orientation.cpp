/*
 * Finds the EXIF orientation in an encoded image and applies an orientation to decoded pixels, as
 * two separate steps. exif_orientation tells the container format by its leading bytes, and a
 * walker for that format steps through segments or chunks until it meets an EXIF block. The JPEG,
 * PNG and WebP walkers all hand that block to tiff_orientation, so the tag is decoded in one
 * place. Whatever can't be followed ends in 1, which oriented passes through unchanged.
 */
#include "render/images/orientation.h"

#include <cstring>

namespace render {

using namespace std::string_view_literals;

namespace {

// Reads integers from a byte view in the given byte order. The reads don't check bounds, so
// callers establish with has() or a size test that the bytes exist.
class Reader {
public:
    Reader(std::string_view bytes, bool big_endian)
        : m_bytes(bytes)
        , m_big_endian(big_endian)
    {
    }
    // Subtracts instead of adding offset and size, so a huge offset from a file can't wrap around
    // and pass. With 10 bytes, offset 8 and size 2 fit, offset 9 and size 2 don't.
    bool has(size_t offset, size_t size) const { return offset <= m_bytes.size() && size <= m_bytes.size() - offset; }
    uint32_t u16(size_t offset) const
    {
        auto const a = uint8_t(m_bytes[offset]);
        auto const b = uint8_t(m_bytes[offset + 1]);
        return m_big_endian ? uint32_t(a) << 8 | b : uint32_t(b) << 8 | a;
    }
    uint32_t u32(size_t offset) const
    {
        return m_big_endian ? u16(offset) << 16 | u16(offset + 2) : u16(offset + 2) << 16 | u16(offset);
    }

private:
    std::string_view m_bytes;
    bool m_big_endian;
};

uint32_t big_u32(std::string_view bytes, size_t offset)
{
    return Reader(bytes, true).u32(offset);
}

// The orientation tag (0x0112) of the first image directory of a TIFF block.
int tiff_orientation(std::string_view tiff)
{
    // The sv literal keeps the two zero bytes, so all six are matched before six are removed.
    // Offsets inside the block count from the byte order mark, so the prefix must go first.
    if (tiff.starts_with("Exif\0\0"sv))
        tiff.remove_prefix(6);
    if (tiff.size() < 8 || !(tiff.starts_with("II") || tiff.starts_with("MM")))
        return 1;
    Reader const reader(tiff, tiff[0] == 'M');
    if (reader.u16(2) != 42)
        return 1;
    size_t const directory = reader.u32(4);
    if (!reader.has(directory, 2))
        return 1;
    auto const entries = reader.u16(directory);
    for (size_t i = 0; i < entries; ++i) {
        // The directory is a two-byte entry count followed by entries of 12 bytes: entry 2 starts
        // at directory + 26.
        auto const entry = directory + 2 + 12 * i;
        if (!reader.has(entry, 12))
            return 1;
        // SHORT, one value, kept in the entry itself.
        if (reader.u16(entry) == 0x0112 && reader.u16(entry + 2) == 3 && reader.u32(entry + 4) == 1) {
            // A SHORT fills the first two bytes of the four-byte value field in either byte order.
            // Reading all four as one number would turn a big-endian 6 into 6 << 16.
            auto const value = int(reader.u16(entry + 8));
            return value >= 1 && value <= 8 ? value : 1;
        }
    }
    return 1;
}

int jpeg_orientation(std::string_view bytes)
{
    size_t offset = 2;
    while (offset + 4 <= bytes.size()) {
        if (uint8_t(bytes[offset]) != 0xFF)
            return 1;
        auto const marker = uint8_t(bytes[offset + 1]);
        // Fill bytes, and the markers that stand alone.
        if (marker == 0xFF) {
            // Moves one byte only, because the second 0xFF may itself begin the marker.
            ++offset;
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            offset += 2;
            continue;
        }
        // The image data starts: no EXIF block came before it.
        if (marker == 0xDA || marker == 0xD9)
            return 1;
        // The length counts its own two bytes but not the marker's. A length of 16 gives 14 bytes
        // of payload and a step of 18.
        size_t const length = Reader(bytes, true).u16(offset + 2);
        if (length < 2 || offset + 2 + length > bytes.size())
            return 1;
        auto const segment = bytes.substr(offset + 4, length - 2);
        // APP1 segments also carry other metadata, so one without the Exif prefix is skipped like
        // any other segment.
        if (marker == 0xE1 && segment.starts_with("Exif\0\0"sv))
            return tiff_orientation(segment);
        offset += 2 + length;
    }
    return 1;
}

int png_orientation(std::string_view bytes)
{
    size_t offset = 8;
    while (offset + 12 <= bytes.size()) {
        size_t const length = big_u32(bytes, offset);
        auto const type = bytes.substr(offset + 4, 4);
        // Each chunk has 12 bytes around its data: length, type and checksum. The loop condition
        // guarantees they are there, so the subtraction can't wrap.
        if (length > bytes.size() - offset - 12)
            return 1;
        if (type == "eXIf")
            return tiff_orientation(bytes.substr(offset + 8, length));
        // Metadata after the pixels is not looked for.
        if (type == "IDAT" || type == "IEND")
            return 1;
        offset += 12 + length;
    }
    return 1;
}

int webp_orientation(std::string_view bytes)
{
    size_t offset = 12;
    while (offset + 8 <= bytes.size()) {
        auto const type = bytes.substr(offset, 4);
        size_t const length = Reader(bytes, false).u32(offset + 4);
        if (length > bytes.size() - offset - 8)
            return 1;
        if (type == "EXIF")
            return tiff_orientation(bytes.substr(offset + 8, length));
        // RIFF chunks are padded to an even length, and the padding isn't counted in the length: a
        // chunk of 5 bytes advances by 14.
        offset += 8 + length + (length & 1);
    }
    return 1;
}

}

int exif_orientation(std::string_view bytes)
{
    if (bytes.starts_with("\xFF\xD8"sv))
        return jpeg_orientation(bytes);
    if (bytes.starts_with("\x89PNG\r\n\x1A\n"sv))
        return png_orientation(bytes);
    // The size test comes first because substr throws when its start lies past the end.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
        return webp_orientation(bytes);
    return 1;
}

image_codecs::Image oriented(image_codecs::Image image, int orientation)
{
    if (orientation < 2 || orientation > 8)
        return image;
    size_t const w = image.width;
    size_t const h = image.height;
    bool const swaps = orientation >= 5;
    size_t const out_w = swaps ? h : w;
    size_t const out_h = swaps ? w : h;
    std::vector<uint8_t> pixels(image.pixels.size());
    // Walks the output and fetches the stored pixel for each place, so every output pixel is
    // written exactly once. For a stored 4 by 3 image with orientation 6 the output is 3 by 4, and
    // its top left pixel comes from stored (0, 2), the bottom left.
    for (size_t y = 0; y < out_h; ++y) {
        for (size_t x = 0; x < out_w; ++x) {
            // The stored pixel seen at (x, y).
            size_t sx = x, sy = y;
            switch (orientation) {
            case 2:
                sx = w - 1 - x;
                break;
            case 3:
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;
            case 4:
                sy = h - 1 - y;
                break;
            case 5:
                sx = y;
                sy = x;
                break;
            case 6:
                sx = y;
                sy = h - 1 - x;
                break;
            case 7:
                sx = w - 1 - y;
                sy = h - 1 - x;
                break;
            case 8:
                sx = w - 1 - y;
                sy = x;
                break;
            }
            // Rows are taken as tightly packed, w * 4 bytes each, with no padding between them.
            std::memcpy(&pixels[(y * out_w + x) * 4], &image.pixels[(sy * w + sx) * 4], 4);
        }
    }
    image.width = uint32_t(out_w);
    image.height = uint32_t(out_h);
    image.pixels = std::move(pixels);
    return image;
}

}
