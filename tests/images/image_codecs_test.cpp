/*
 * Builds small images in memory, through the usual encoder libraries or byte by byte, then checks
 * that image_codecs reads their size, decodes their pixels and refuses damaged data with a given
 * message. Straight RGBA pictures are the common ground: builders turn a picture or a spec into
 * file bytes, decoded() turns bytes back into a picture, and expect_picture compares the two.
 * samples() gathers one set of files that the pixel budget test, the truncation test and the seed
 * writer share, so an entry added there reaches all three.
 */
#include "images/image_codecs.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

// libjpeg's headers need <cstdio> first.
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

namespace {

using image_codecs::Format;
using image_codecs::Header;
using image_codecs::PixelFormat;

// Comparison takes in alpha as well, so wbmp_file counts only opaque white as white.
struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(Rgba const&) const = default;
};

// GoogleTest finds this by its name and argument type. The casts to int make the channels print as
// numbers; a uint8_t would go to the stream as a character.
void PrintTo(Rgba const& c, std::ostream* out)
{
    *out << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}

// A small picture in straight RGBA, row by row.
struct Picture {
    // The three fields have to agree: pixels holds width * height entries, and nothing here
    // enforces it.
    uint32_t width;
    uint32_t height;
    std::vector<Rgba> pixels;

    // Row y starts at y * width, so (1, 1) in a picture 3 wide is pixels[4]. The index is not
    // checked, and the cast widens the product before it could wrap at 32 bits.
    Rgba at(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
};

constexpr Rgba k_red { 255, 0, 0, 255 }, k_green { 0, 255, 0, 255 }, k_blue { 0, 0, 255, 255 };
// k_clear is black at alpha 0, so an exact comparison with it also requires the colour channels to
// be zero.
constexpr Rgba k_white { 255, 255, 255, 255 }, k_black { 0, 0, 0, 255 }, k_clear { 0, 0, 0, 0 };

// Three by two, with opaque, clear and half-transparent pixels.
Picture const k_sample { 3, 2, { k_red, k_green, { 0, 0, 255, 128 }, k_white, k_clear, { 128, 128, 128, 64 } } };
// The same without transparency, for formats that have none.
Picture const k_opaque { 3, 2, { k_red, k_green, k_blue, k_white, k_black, { 128, 128, 128, 255 } } };

Picture picture_of(image_codecs::Image const& image)
{
    // EXPECT rather than ASSERT, because GoogleTest's fatal checks can't be used in a function
    // that returns a value.
    EXPECT_EQ(image.format, PixelFormat::Rgba8);
    Picture picture { image.width, image.height, {} };
    // The bound i + 3 < size takes whole groups of four bytes only; an incomplete group at the end
    // is left out.
    for (size_t i = 0; i + 3 < image.pixels.size(); i += 4)
        picture.pixels.push_back({ image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], image.pixels[i + 3] });
    return picture;
}

// Decodes with the default pixel format, which picture_of expects to be Rgba8.
Picture decoded(std::string const& bytes)
{
    auto image = image_codecs::decode(bytes);
    if (image.is_error()) {
        ADD_FAILURE() << "decode failed: " << image.error().full_text();
        // The empty picture is 0 wide, so expect_picture stops at its first size check instead of
        // reading pixels that aren't there.
        return {};
    }
    return picture_of(*image);
}

// The tolerance applies to each channel by itself, alpha included; 0 asks for exact values.
void expect_picture(Picture const& actual, Picture const& expected, int tolerance = 0)
{
    // Both sizes must match before at() is used on both pictures with the same coordinates. A
    // failed ASSERT leaves only this helper, so a loop over cases in the calling test carries on
    // with the next one.
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    for (uint32_t y = 0; y < expected.height; ++y) {
        for (uint32_t x = 0; x < expected.width; ++x) {
            auto const a = actual.at(x, y), e = expected.at(x, y);
            // The uint8_t channels promote to int, so differences can go below zero: 97 against
            // 100 gives -3, and abs lets it pass at tolerance 3.
            bool const close = std::abs(a.r - e.r) <= tolerance && std::abs(a.g - e.g) <= tolerance
                && std::abs(a.b - e.b) <= tolerance && std::abs(a.a - e.a) <= tolerance;
            EXPECT_TRUE(close) << "pixel " << x << "," << y << " is " << testing::PrintToString(a) << ", expected "
                               << testing::PrintToString(e);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Little-endian byte building for the formats written by hand.

void put16(std::string& out, uint32_t value)
{
    // Low byte first: 0x1234 is written as 34 12. Bits above the lowest 16 are dropped.
    out.push_back(char(value & 0xFF));
    out.push_back(char(value >> 8 & 0xFF));
}
// Low half first. Signed sizes arrive cast to uint32_t, so a height of -2 is written as FE FF FF
// FF.
void put32(std::string& out, uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}
// High byte first, the order PNG uses for lengths, sizes and checksums: 13 becomes 00 00 00 0D.
void put32be(std::string& out, uint32_t value)
{
    out.push_back(char(value >> 24));
    out.push_back(char(value >> 16 & 0xFF));
    out.push_back(char(value >> 8 & 0xFF));
    out.push_back(char(value & 0xFF));
}

// ---------------------------------------------------------------------------------------------
// PNG through libpng.

struct PngSpec {
    uint32_t width;
    uint32_t height;
    int bit_depth;
    int color_type;
    bool interlaced;
    // One string per row, with samples below 8 bits packed from the high bit down and 16-bit
    // samples high byte first; the one-bit row A0 starts 1, 0, 1. Each string must hold a full
    // row, because libpng gets only a pointer and reads as many bytes as the image header implies.
    std::vector<std::string> rows; // packed the way libpng stores them
    std::vector<png_color> palette;
    // Alpha for the first palette entries; entries past its end are opaque. With { 255, 0 } over
    // three colours, the second is clear and the third opaque.
    std::vector<png_byte> palette_alpha;
};

// libpng calls this for each piece of output. The io pointer is the string that encode_png passed
// to png_set_write_fn, so that string has to live until writing ends.
void append_png(png_structp png, png_bytep data, size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char const*>(data), length);
}

// libpng reports an error by jumping back to the setjmp in this function. It holds nothing but
// pointers, so the jump skips no destructor in this frame; the string and the vectors belong to
// the caller.
bool write_png_jump(png_structp png, png_infop info, PngSpec const* spec, png_bytep* rows)
{
    // Returns 0 when called directly and non-zero when an error jumps back here. It has to come
    // before the libpng calls below, as they need a valid place to jump to.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, spec->width, spec->height, spec->bit_depth, spec->color_type,
        spec->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    // The palette has to be set before the transparency that refers to it, and both before
    // png_write_info, which writes them ahead of the image data.
    if (!spec->palette.empty())
        png_set_PLTE(png, info, spec->palette.data(), int(spec->palette.size()));
    if (!spec->palette_alpha.empty())
        png_set_tRNS(png, info, spec->palette_alpha.data(), int(spec->palette_alpha.size()), nullptr);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

std::string encode_png(PngSpec const& spec)
{
    std::string out;
    auto png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    auto info = png_create_info_struct(png);
    png_set_write_fn(png, &out, append_png, nullptr);
    // Pointers into spec.rows, which must not change until the image is written. The const_cast
    // only suits libpng's parameter type.
    std::vector<png_bytep> rows;
    for (auto const& row : spec.rows)
        rows.push_back(reinterpret_cast<png_bytep>(const_cast<char*>(row.data())));
    bool const written = write_png_jump(png, info, &spec, rows.data());
    // Reached after success and after an error jump alike, since write_png_jump returns in both
    // cases.
    png_destroy_write_struct(&png, &info);
    VERIFY(written);
    return out;
}

// PNG stores straight alpha, so the channels go in as they are and a decoder can give back the
// exact picture, including the colour under a half-transparent pixel.
std::string rgba_png(Picture const& picture, bool interlaced = false)
{
    PngSpec spec { picture.width, picture.height, 8, PNG_COLOR_TYPE_RGBA, interlaced, {}, {}, {} };
    for (uint32_t y = 0; y < picture.height; ++y) {
        std::string row;
        for (uint32_t x = 0; x < picture.width; ++x) {
            auto const c = picture.at(x, y);
            row += { char(c.r), char(c.g), char(c.b), char(c.a) };
        }
        // One full row of width * 4 bytes, as the 8-bit RGBA type requires: 12 for a picture 3
        // wide.
        spec.rows.push_back(row);
    }
    return encode_png(spec);
}

// The CRC-32 that PNG chunks carry, worked out bit by bit: it starts from all ones, takes the low
// bit first with the reversed polynomial 0xEDB88320, and inverts the result. The text 123456789
// gives CBF43926.
uint32_t crc32(std::string_view bytes)
{
    uint32_t crc = 0xFFFFFFFF;
    for (char byte : bytes) {
        crc ^= uint8_t(byte);
        for (int i = 0; i < 8; ++i)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

// A PNG signature and IHDR chunk (with a correct checksum) and nothing else.
std::string png_ihdr(uint32_t width, uint32_t height)
{
    std::string chunk = "IHDR";
    put32be(chunk, width);
    put32be(chunk, height);
    // Bit depth 8 and colour type 6 (RGBA), then zeros for compression, filter and interlacing.
    chunk += { 8, 6, 0, 0, 0 };
    std::string out("\x89PNG\r\n\x1a\n", 8);
    // The length counts the two 4-byte sizes and the five single bytes, 13 in all. It leaves out
    // the name IHDR, which the checksum below does cover.
    put32be(out, 13);
    out += chunk;
    put32be(out, crc32(chunk));
    return out;
}

// ---------------------------------------------------------------------------------------------
// JPEG through libjpeg (its default error handler stops the test program, which is right for a
// broken test encoder).

std::string encode_jpeg(
    uint32_t width, uint32_t height, int components, J_COLOR_SPACE space, std::string const& samples, bool progressive)
{
    // Samples come in interleaved, row after row without padding, so the string must hold width *
    // height * components bytes.
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // A null buffer makes libjpeg allocate the output itself, which is why it is freed at the end.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    // Keeps the four inks as given instead of converting them to another colour space. It has to
    // follow jpeg_set_defaults, which chooses a colour space of its own.
    if (space == JCS_CMYK)
        jpeg_set_colorspace(&info, JCS_CMYK);
    jpeg_set_quality(&info, 100, TRUE);
    // By default libjpeg halves the colour planes. Factors of 1 keep them at full size, so the
    // colour edge at x = 8 falls between two 8 × 8 blocks in every plane and neither side bleeds
    // into the other.
    for (int i = 0; i < info.num_components; ++i) {
        info.comp_info[i].h_samp_factor = 1;
        info.comp_info[i].v_samp_factor = 1;
    }
    // The scan script depends on the number of components and the colour space, so it is made
    // after both are settled and before compression starts.
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline, which both ends the loop and picks the row: row
    // 3 of 16 RGB pixels starts at byte 3 × 16 × 3 = 144.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(
            const_cast<char*>(samples.data()) + size_t(info.next_scanline) * width * size_t(components));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Pointer and size are final only after jpeg_finish_compress. The buffer is the caller's, so
    // it outlives jpeg_destroy_compress and is copied before being freed.
    std::string out(reinterpret_cast<char const*>(buffer), size);
    std::free(buffer);
    return out;
}

// 16 × 8: a red block on the left, a blue one on the right (whole 8 × 8 blocks survive the
// compression almost exactly).
std::string two_block_samples(int components, std::array<uint8_t, 4> left, std::array<uint8_t, 4> right)
{
    // Each pixel takes the first `components` values of its colour, so that count can be 4 at
    // most. The result is 128 bytes for one component, 384 for three and 512 for four.
    std::string samples;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            auto const& c = x < 8 ? left : right;
            for (int i = 0; i < components; ++i)
                samples.push_back(char(c[size_t(i)]));
        }
    }
    return samples;
}

// The picture expected back from two_block_samples; both have to keep the same 16 × 8 size and the
// same edge at x = 8.
Picture two_blocks(Rgba left, Rgba right)
{
    Picture picture { 16, 8, {} };
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x)
            picture.pixels.push_back(x < 8 ? left : right);
    }
    return picture;
}

std::string rgb_jpeg(bool progressive = false)
{
    return encode_jpeg(16, 8, 3, JCS_RGB, two_block_samples(3, { 255, 0, 0 }, { 0, 0, 255 }), progressive);
}

// ---------------------------------------------------------------------------------------------
// WebP through libwebp, lossless and keeping the colour of transparent pixels.

std::string encode_webp(Picture const& picture)
{
    WebPConfig config;
    // Fills in the defaults, so it has to run before the fields below are set, or it would
    // overwrite them. The same holds for WebPPictureInit.
    VERIFY(WebPConfigInit(&config));
    config.lossless = 1;
    config.exact = 1;
    WebPPicture pic;
    VERIFY(WebPPictureInit(&pic));
    // Must be set before the import, which otherwise converts the pixels to YUV and loses the
    // exact values that lossless coding is meant to keep.
    pic.use_argb = 1;
    pic.width = int(picture.width);
    pic.height = int(picture.height);
    std::vector<uint8_t> rgba;
    for (auto const& c : picture.pixels)
        rgba.insert(rgba.end(), { c.r, c.g, c.b, c.a });
    // The last argument is the distance between rows in bytes, 3 × 4 = 12 for the sample. The
    // import allocates memory that WebPPictureFree releases below.
    VERIFY(WebPPictureImportRGBA(&pic, rgba.data(), int(picture.width * 4)));
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    VERIFY(WebPEncode(&config, &pic));
    // Copied out first, because WebPMemoryWriterClear frees the writer's memory.
    std::string out(reinterpret_cast<char const*>(writer.mem), writer.size);
    WebPPictureFree(&pic);
    WebPMemoryWriterClear(&writer);
    return out;
}

// An animated WebP as far as its header goes: the extended header with the animation flag.
std::string animated_webp_header(uint32_t width, uint32_t height)
{
    std::string chunk = "VP8X";
    // The chunk's payload: 4 bytes of flags and two 3-byte sizes.
    put32(chunk, 10);
    chunk += { 0x02, 0, 0, 0 };
    auto const put24 = [&](uint32_t value) {
        chunk += { char(value & 0xFF), char(value >> 8 & 0xFF), char(value >> 16 & 0xFF) };
    };
    // The canvas size is stored less one: a width of 300 becomes 299, written 2B 01 00. Zero would
    // wrap, so both sizes must be at least 1.
    put24(width - 1);
    put24(height - 1);
    std::string anim = "ANIM";
    put32(anim, 6);
    // Background colour and loop count, 4 + 2 bytes, all zero. No frame follows.
    anim += std::string(6, '\0');
    std::string out = "RIFF";
    // A RIFF size counts what comes after it: 4 for the name WEBP, 18 for the first chunk and 14
    // for ANIM, 36 in all.
    put32(out, uint32_t(4 + chunk.size() + anim.size()));
    return out + "WEBP" + chunk + anim;
}

// ---------------------------------------------------------------------------------------------
// GIF through giflib.

struct GifSpec {
    // The screen is the whole canvas and left, top, width and height place the frame on it. The
    // two differ in the tests for a frame inside a larger screen and for a screen of size zero.
    int screen_width;
    int screen_height;
    int left;
    int top;
    int width;
    int height;
    bool interlaced;
    std::vector<GifColorType> colours; // a power of two of them
    // Needs width * height entries, since encode_gif slices rows out of it without a check.
    std::vector<uint8_t> indices; // the frame's rows in display order
    int transparent; // or -1
    // Moves the same colours from the screen's table to the frame's own, leaving the file without
    // a global table.
    bool local_colours { false };
};

// giflib takes any return value other than the requested length as a failed write.
int append_gif(GifFileType* gif, GifByteType const* data, int length)
{
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<char const*>(data), size_t(length));
    return length;
}

std::string encode_gif(GifSpec const& spec)
{
    std::string out;
    int error = 0;
    auto* gif = EGifOpen(&out, append_gif, &error);
    VERIFY(gif);
    // Selects GIF89a, the version that has graphics control extensions. The version is written
    // along with the screen descriptor, so this has to come first.
    EGifSetGifVersion(gif, true);
    auto* colours = GifMakeMapObject(int(spec.colours.size()), spec.colours.data());
    VERIFY(EGifPutScreenDesc(gif, spec.screen_width, spec.screen_height, 8, 0, spec.local_colours ? nullptr : colours)
        == GIF_OK);
    // The control block applies to the image after it, so it goes between the screen and image
    // descriptors. Index 0 is a valid transparent colour, hence the test against zero and -1 for
    // none.
    if (spec.transparent >= 0) {
        GraphicsControlBlock control {};
        control.TransparentColor = spec.transparent;
        GifByteType extension[4];
        auto const length = EGifGCBToExtension(&control, extension);
        VERIFY(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) == GIF_OK);
    }
    VERIFY(EGifPutImageDesc(gif, spec.left, spec.top, spec.width, spec.height, spec.interlaced,
               spec.local_colours ? colours : nullptr)
        == GIF_OK);
    // The order in which rows go into the file. giflib writes lines as they are handed over and
    // doesn't interlace them itself.
    std::vector<int> order;
    if (spec.interlaced) {
        // The four GIF passes: every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd
        // from 1. Eleven rows go out as 0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9.
        for (auto const& [start, step] : { std::pair { 0, 8 }, { 4, 8 }, { 2, 4 }, { 1, 2 } }) {
            for (int row = start; row < spec.height; row += step)
                order.push_back(row);
        }
    } else {
        for (int row = 0; row < spec.height; ++row)
            order.push_back(row);
    }
    for (int row : order) {
        // EGifPutLine wants a writable line, so the row is copied out of the const spec: row 1 of
        // a frame 3 wide is indices 3 to 5.
        auto line = std::vector<GifPixelType>(
            spec.indices.begin() + row * spec.width, spec.indices.begin() + (row + 1) * spec.width);
        VERIFY(EGifPutLine(gif, line.data(), spec.width) == GIF_OK);
    }
    // Closing writes the trailer and frees gif, so the output is complete only from here on. The
    // colour map made above is separate, as giflib works with copies, and has its own release.
    VERIFY(EGifCloseFile(gif, &error) == GIF_OK);
    GifFreeMapObject(colours);
    return out;
}

// Colours: 0 red, 1 green, 2 blue, 3 white.
std::vector<GifColorType> const k_gif_colours { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 255 } };

// Callers copy this and change single fields, such as interlaced or local_colours. The transparent
// pixels are (2, 0) and (1, 1).
GifSpec sample_gif()
{
    // 3 × 2, index 2 transparent in place of the half-transparent blue.
    return { 3, 2, 0, 0, 3, 2, false, k_gif_colours, { 0, 1, 2, 3, 2, 1 }, 2 };
}

// ---------------------------------------------------------------------------------------------
// BMP, ICO and WBMP by hand.

struct BmpSpec {
    int32_t width;
    int32_t height; // negative for rows stored top-down
    uint16_t bits;
    // The header's compression field; the cases use 0 for plain rows, 1 for 8-bit runs, 2 for
    // 4-bit runs and 3 for colour masks.
    uint32_t compression { 0 };
    // 12 selects the core header, with 16-bit sizes and 3-byte palette entries. Sizes above 40,
    // such as 56 and 108, carry the masks inside the header.
    uint32_t header_size { 40 };
    std::vector<uint32_t> masks {}; // written after a 40-byte header, or inside a larger one
    std::vector<std::array<uint8_t, 3>> palette {}; // red, green, blue
    // Goes into the file as it is, so row order and padding are up to whoever fills it, usually
    // bmp_rows.
    std::string pixels {};
};

// The DIB header, masks and palette.
std::string dib_header(BmpSpec const& spec, int32_t stored_height)
{
    // The height is a separate argument because a BMP file stores spec.height itself, while
    // icon_dib passes twice that to count the mask's rows as well.
    std::string out;
    put32(out, spec.header_size);
    if (spec.header_size == 12) {
        put16(out, uint32_t(spec.width));
        put16(out, uint32_t(stored_height));
        put16(out, 1);
        put16(out, spec.bits);
    } else {
        put32(out, uint32_t(spec.width));
        put32(out, uint32_t(stored_height));
        put16(out, 1);
        put16(out, spec.bits);
        put32(out, spec.compression);
        put32(out, uint32_t(spec.pixels.size()));
        // Horizontal and vertical resolution in pixels per metre; 2835 is about 72 per inch.
        put32(out, 2835);
        put32(out, 2835);
        // The real number of palette entries. Zero would mean the full table for the bit depth,
        // 256 at 8 bits, where k_bmp_palette has only 6.
        put32(out, uint32_t(spec.palette.size()));
        put32(out, 0);
        if (spec.header_size > 40) {
            // Larger headers have room for four masks in the order red, green, blue, alpha, and
            // absent ones are written as zero. That makes 56 bytes; a 108-byte header is then
            // filled up with 52 zeros.
            for (size_t i = 0; i < 4; ++i)
                put32(out, i < spec.masks.size() ? spec.masks[i] : 0);
            out.resize(spec.header_size, '\0');
        } else {
            // After a 40-byte header the masks come next, ahead of any palette. They count in the
            // length returned here, so bmp_file's pixel offset moves along with them.
            for (auto mask : spec.masks)
                put32(out, mask);
        }
    }
    // Entries are stored blue, green, red, with a fourth zero byte except after the core header:
    // red becomes 00 00 FF 00.
    for (auto const& c : spec.palette) {
        out += { char(c[2]), char(c[1]), char(c[0]) };
        if (spec.header_size != 12)
            out.push_back(0);
    }
    return out;
}

std::string bmp_file(BmpSpec const& spec)
{
    // The file header takes 14 bytes, and its last field is where the pixels begin. For
    // bmp_24(k_opaque) that is 14 + 40 = 54, and two 12-byte rows bring the file to 78. Tests that
    // cut or patch BMP files rely on these offsets.
    auto const dib = dib_header(spec, spec.height);
    std::string out = "BM";
    put32(out, uint32_t(14 + dib.size() + spec.pixels.size()));
    put32(out, 0);
    put32(out, uint32_t(14 + dib.size()));
    return out + dib + spec.pixels;
}

// Rows of pixels as a BMP stores them: bottom-up (unless `top_down`), each padded to 4 bytes,
// each pixel written by `put`.
template<typename Put> std::string bmp_rows(Picture const& picture, int bits, bool top_down, Put put)
{
    std::string out;
    for (uint32_t i = 0; i < picture.height; ++i) {
        // Bottom-up storage writes the last row first: with two rows, i = 0 takes y = 1.
        uint32_t const y = top_down ? i : picture.height - 1 - i;
        std::string row;
        uint32_t bit_buffer = 0;
        int bit_count = 0;
        for (uint32_t x = 0; x < picture.width; ++x) {
            // The value has to fit in `bits`, because below 8 bits it is joined to its neighbours
            // without a mask.
            uint32_t const value = put(picture.at(x, y));
            if (bits < 8) {
                bit_buffer = bit_buffer << bits | value;
                bit_count += bits;
                // An exact match is enough, because the depths used below 8 are 1 and 4, and both
                // divide 8 evenly.
                if (bit_count == 8) {
                    row.push_back(char(bit_buffer));
                    bit_buffer = 0;
                    bit_count = 0;
                }
            } else {
                // Whole bytes go out low first, so callers put blue in the lowest byte to get the
                // blue, green, red order of a BMP.
                for (int b = 0; b < bits / 8; ++b)
                    row.push_back(char(value >> (8 * b) & 0xFF));
            }
        }
        // Moves a part-filled last byte to the high end: pixels 1, 0, 1 leave 101, shifted by 8 -
        // 3 to 1010 0000.
        if (bit_count > 0)
            row.push_back(char(bit_buffer << (8 - bit_count)));
        // Rounds the row up to a multiple of 4: three 24-bit pixels are 9 bytes, and (9 + 3) / 4 *
        // 4 gives 12.
        row.resize((row.size() + 3) / 4 * 4, '\0');
        out += row;
    }
    return out;
}

// The run-length strings in the tests name these colours by position: 0 red, 1 green, 2 blue, 3
// white, 4 black, 5 grey. Changing the order would change what those strings mean.
std::vector<std::array<uint8_t, 3>> const k_bmp_palette { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 },
    { 255, 255, 255 }, { 0, 0, 0 }, { 128, 128, 128 } };

// Looks up by colour alone and ignores alpha. The colour must be one of k_bmp_palette, and where a
// file gets a shorter palette, one within that part of it.
uint32_t palette_index(Rgba c)
{
    for (size_t i = 0; i < k_bmp_palette.size(); ++i) {
        auto const& p = k_bmp_palette[i];
        if (p[0] == c.r && p[1] == c.g && p[2] == c.b)
            return uint32_t(i);
    }
    VERIFY_NOT_REACHED();
}

std::string bmp_24(Picture const& picture)
{
    // Alpha is not stored, so only an opaque picture such as k_opaque can come back equal.
    return bmp_file(
        { int32_t(picture.width), int32_t(picture.height), 24, 0, 40, {}, {}, bmp_rows(picture, 24, false, [](Rgba c) {
             return uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16;
         }) });
}

// A 32-bit BMP with an alpha mask in a version 4 header.
std::string bmp_alpha(Picture const& picture)
{
    // Compression 3 goes with the masks, and each mask has to match a shift in the lambda: alpha
    // is shifted by 24 and masked by 0xFF000000.
    return bmp_file({ int32_t(picture.width), int32_t(picture.height), 32, 3, 108,
        { 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000 }, {}, bmp_rows(picture, 32, false, [](Rgba c) {
            return uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16 | uint32_t(c.a) << 24;
        }) });
}

// An icon directory over the given images.
std::string ico_file(std::vector<std::string> const& images, uint16_t type = 1)
{
    std::string out;
    put16(out, 0);
    // 1 marks an icon and 2 a cursor; the tests also pass the latter and expect it to be read the
    // same way.
    put16(out, type);
    put16(out, uint16_t(images.size()));
    // Image data starts after the 6-byte head and one 16-byte entry per image: with two images, at
    // 6 + 32 = 38.
    uint32_t offset = uint32_t(6 + 16 * images.size());
    for (auto const& image : images) {
        out += { 0, 0, 0, 0 }; // width, height (taken from the image), colours, reserved
        // One plane and 32 bits per pixel are claimed for each image, whatever depth it really
        // has.
        put16(out, 1);
        put16(out, 32);
        put32(out, uint32_t(image.size()));
        put32(out, offset);
        offset += uint32_t(image.size());
    }
    // Same order as the entries above, or the offsets would point at the wrong images.
    for (auto const& image : images)
        out += image;
    return out;
}

// An icon's DIB: colour rows, then the transparency mask (1 bit per pixel, 1 for clear).
std::string icon_dib(BmpSpec spec, Picture const& picture, bool with_mask)
{
    // The stored height is doubled even when no mask follows. Colours come from spec.pixels and
    // the mask from picture, so the two must describe the same size.
    auto out = dib_header(spec, spec.height * 2) + spec.pixels;
    // The mask is laid out like a 1-bit BMP, bottom-up and padded to 4 bytes: a row of three with
    // only the last pixel clear is 20 00 00 00.
    if (with_mask)
        out += bmp_rows(picture, 1, false, [](Rgba c) { return c.a == 0 ? 1u : 0u; });
    return out;
}

using test_files::wbmp_header;
using test_files::wbmp_integer;

// White where the picture's pixel is white, black elsewhere.
std::string wbmp_file(Picture const& picture)
{
    auto out = wbmp_header(picture.width, picture.height);
    // Rows run top-down and are padded to a whole byte only, unlike a BMP's 4. The first row of
    // k_black_and_white packs to 10110010 and 10, written B2 80.
    for (uint32_t y = 0; y < picture.height; ++y) {
        uint8_t byte = 0;
        int bits = 0;
        for (uint32_t x = 0; x < picture.width; ++x) {
            byte = uint8_t(byte << 1 | (picture.at(x, y) == k_white ? 1 : 0));
            if (++bits == 8) {
                out.push_back(char(byte));
                byte = 0;
                bits = 0;
            }
        }
        // A width that is a multiple of 8 leaves no bits over, and then no extra byte may be
        // written.
        if (bits)
            out.push_back(char(byte << (8 - bits)));
    }
    return out;
}

// Ten pixels to a row, so each row ends in a part-filled second byte.
Picture const k_black_and_white { 10, 2,
    { k_white, k_black, k_white, k_white, k_black, k_black, k_white, k_black, k_white, k_black, k_black, k_black,
        k_black, k_black, k_black, k_black, k_black, k_black, k_black, k_white } };

// One small image of every format, as the fuzz corpus seeds too.
struct Sample {
    // Serves as the trace label and as the file name of the seed, so names have to be unique and
    // usable as file names.
    std::string name;
    std::string bytes;
};

std::vector<Sample> samples()
{
    auto gif_interlaced = sample_gif();
    gif_interlaced.interlaced = true;
    // The truncation test decodes each of these twice for every byte it holds, so they are kept
    // tiny. Its limit of 4096 pixels also has to stay above the largest, 16 × 8 = 128, for the
    // undamaged sizes to get past it.
    return {
        { "png", rgba_png(k_sample) },
        { "png-interlaced", rgba_png(k_sample, true) },
        { "jpeg", rgb_jpeg() },
        { "jpeg-progressive", rgb_jpeg(true) },
        { "webp", encode_webp(k_sample) },
        { "gif", encode_gif(sample_gif()) },
        { "gif-interlaced", encode_gif(gif_interlaced) },
        { "bmp-24", bmp_24(k_opaque) },
        { "bmp-alpha", bmp_alpha(k_sample) },
        { "bmp-rle8",
            bmp_file({ 4, 2, 8, 1, 40, {}, k_bmp_palette,
                std::string("\x03\x00\x00\x00\x00\x03\x01\x02\x03\x00\x00\x01", 12) }) },
        { "ico", ico_file({ rgba_png(k_sample) }) },
        { "ico-dib",
            ico_file(
                { icon_dib({ 3, 2, 24, 0, 40, {}, {},
                               bmp_rows(k_opaque, 24, false,
                                   [](Rgba c) { return uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16; }) },
                    k_sample, true) }) },
        { "wbmp", wbmp_file(k_black_and_white) },
        { "jpeg-grey", encode_jpeg(16, 8, 1, JCS_GRAYSCALE, two_block_samples(1, { 100 }, { 255 }), false) },
        { "jpeg-cmyk",
            encode_jpeg(16, 8, 4, JCS_CMYK, two_block_samples(4, { 255, 0, 255, 255 }, { 255, 255, 255, 0 }), false) },
        { "bmp-rle4",
            bmp_file(
                { 4, 2, 4, 2, 40, {}, k_bmp_palette, std::string("\x04\x01\x00\x00\x00\x03\x23\x40\x00\x01", 10) }) },
        { "bmp-bitfields-16",
            bmp_file({ 2, 1, 16, 3, 40, { 0xF800, 0x07E0, 0x001F }, {}, std::string("\x1F\xF8\xE0\x07", 4) }) },
        { "bmp-palette-1",
            bmp_file({ 9, 1, 1, 0, 12, {}, { { 0, 0, 0 }, { 255, 255, 255 } }, std::string("\xA5\x80\0\0", 4) }) },
    };
}

// ---------------------------------------------------------------------------------------------

TEST(ImageHeaders, RecogniseEachFormatAndReadItsSize)
{
    struct Case {
        std::string name;
        std::string bytes;
        Header header;
    };
    // With a screen of size zero, the size has to come from the frame: left 2 + width 3 = 5 and
    // top 1 + height 2 = 3.
    GifSpec unsized = sample_gif();
    unsized.screen_width = 0;
    unsized.screen_height = 0;
    unsized.left = 2;
    unsized.top = 1;
    // The files that are a header alone carry no pixels, so their size can come from nowhere else.
    // A stored height of -8000 has to be reported as 8000, and substr(14) cuts off the BMP file
    // header, which an icon's DIB doesn't have.
    Case const cases[] = {
        { "png", rgba_png(k_sample), { Format::Png, 3, 2 } },
        { "png header alone", png_ihdr(8000, 7000) + std::string("\0\0\0\0IDAT", 8), { Format::Png, 8000, 7000 } },
        { "jpeg", rgb_jpeg(), { Format::Jpeg, 16, 8 } },
        { "webp", encode_webp(k_sample), { Format::Webp, 3, 2 } },
        { "animated webp", animated_webp_header(300, 200), { Format::Webp, 300, 200 } },
        { "gif", encode_gif(sample_gif()), { Format::Gif, 3, 2 } },
        { "gif without a screen size reaches as far as its frame", encode_gif(unsized), { Format::Gif, 5, 3 } },
        { "bmp", bmp_24(k_opaque), { Format::Bmp, 3, 2 } },
        { "bmp header alone", bmp_file({ 8001, -8000, 24 }), { Format::Bmp, 8001, 8000 } },
        { "bmp core header", bmp_file({ 7, 5, 24, 0, 12 }), { Format::Bmp, 7, 5 } },
        { "ico with a png", ico_file({ rgba_png(k_sample) }), { Format::Ico, 3, 2 } },
        { "ico takes its largest image",
            ico_file({ rgba_png(k_sample), bmp_24(k_opaque).substr(14), rgba_png({ 2, 1, { k_red, k_red } }) }),
            { Format::Ico, 3, 2 } },
        { "cursor", ico_file({ rgba_png(k_sample) }, 2), { Format::Ico, 3, 2 } },
        { "wbmp", wbmp_file(k_black_and_white), { Format::Wbmp, 10, 2 } },
        { "wbmp header alone", wbmp_header(8001, 8000), { Format::Wbmp, 8001, 8000 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const header = image_codecs::read_header(c.bytes);
        ASSERT_THAT(header, IsOk());
        EXPECT_EQ(*header, c.header);
    }
}

TEST(ImageHeaders, RefuseBytesNoCodecRecognises)
{
    struct Case {
        std::string_view name;
        std::string bytes;
    };
    // Strings with zero bytes are given their length, because a plain literal would end at the
    // first zero. WBMP has no signature to go by, so its cases vary the type, the header byte and
    // the sizes one at a time.
    Case const cases[] = {
        { "nothing", "" },
        { "text", "hello, world" },
        { "a RIFF file of another kind", std::string("RIFF\x04\0\0\0WAVE", 12) },
        { "GIF with an unknown version", "GIF88a" + std::string(10, '\0') },
        { "WBMP of another type", std::string("\x01\x00\x08\x08", 4) },
        { "WBMP with extension headers", std::string("\x00\x80\x08\x08", 4) },
        { "WBMP of zero width", std::string("\x00\x00\x00\x08", 4) },
        { "WBMP wider than 65535", std::string(2, '\0') + wbmp_integer(65536) + wbmp_integer(1) },
        { "ICO of an unknown type", std::string("\x00\x00\x03\x00\x01\x00", 6) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(image_codecs::read_header(c.bytes), FailsWith("Unsupported image format"));
        // Decoding has to fail with the same message as reading the header.
        EXPECT_THAT(image_codecs::decode(c.bytes), FailsWith("Unsupported image format"));
    }
}

TEST(ImageHeaders, RefuseDamagedHeaders)
{
    struct Case {
        std::string_view name;
        std::string bytes;
        std::string_view error;
    };
    auto png = rgba_png(k_sample);
    auto broken_crc = png;
    // Byte 20 is the first byte of the height, after the signature (8), chunk length (4), name (4)
    // and width (4). The stored checksum no longer fits the changed value.
    broken_crc[20] = char(broken_crc[20] ^ 1);
    // The cuts follow the layouts above: 12 bytes of an ICO end inside its first entry, and 22 = 6
    // + 16 keep the directory but no image. Replacing 4 bytes at 10 sets the BMP pixel offset to
    // 65535 in a file of 78 bytes. The BMP with missing masks ends at byte 54, where they would
    // start.
    Case const cases[] = {
        { "PNG signature alone", png.substr(0, 8), "Damaged PNG image header: the data ends early" },
        { "PNG header checksum", broken_crc, "Damaged PNG image header: IHDR: CRC error" },
        { "PNG wider than a million pixels", png_ihdr(1'000'001, 1), "Damaged PNG image header: Invalid IHDR data" },
        { "PNG of zero height", png_ihdr(1, 0), "Damaged PNG image header: Invalid IHDR data" },
        { "JPEG start marker alone", "\xFF\xD8\xFF", "Damaged JPEG image header: Premature end of JPEG file" },
        { "JPEG without a frame", std::string("\xFF\xD8\xFF\xD9", 4),
            "Damaged JPEG image header: JPEG datastream contains no image" },
        { "WebP without a bitstream", std::string("RIFF\x04\0\0\0WEBP", 12),
            "Damaged WebP image header: bitstream error" },
        { "GIF signature alone", "GIF89a", "Damaged GIF image header: No screen descriptor detected" },
        { "BMP file header alone", bmp_24(k_opaque).substr(0, 14), "Damaged BMP image header: the header ends early" },
        { "BMP header of unknown size", bmp_file({ 3, 2, 24, 0, 64 }),
            "Damaged BMP image header: unknown header size 64" },
        { "BMP of zero width", bmp_file({ 0, 2, 24 }), "Damaged BMP image header" },
        { "BMP wider than a million pixels", bmp_file({ 1'000'001, 1, 24 }), "Damaged BMP image header" },
        { "BMP with 3 bits per pixel", bmp_file({ 3, 2, 3 }), "Damaged BMP image header: 3 bits per pixel" },
        { "BMP run lengths of 24-bit pixels", bmp_file({ 3, 2, 24, 1 }),
            "Damaged BMP image header: 24 bits per pixel" },
        { "BMP run lengths stored top-down", bmp_file({ 3, -2, 8, 1 }),
            "Damaged BMP image header: run-length data stored top-down" },
        { "BMP masks cut off", bmp_file({ 3, 2, 32, 3 }).substr(0, 60),
            "Damaged BMP image header: the colour masks end early" },
        { "BMP pixels past the end", bmp_24(k_opaque).replace(10, 4, std::string("\xFF\xFF\x00\x00", 4)),
            "Damaged BMP image header: the pixel data lies past the end" },
        { "ICO without images", std::string("\x00\x00\x01\x00\x00\x00", 6),
            "Damaged ICO image header: the directory is empty" },
        { "ICO directory cut off", ico_file({ rgba_png(k_sample) }).substr(0, 12),
            "Damaged ICO image header: the directory ends early" },
        { "ICO entry past the end", ico_file({ rgba_png(k_sample) }).substr(0, 22),
            "Damaged ICO image header: no readable image" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(image_codecs::read_header(c.bytes), FailsWith(c.error));
    }
}

TEST(ImageDecoding, GivesStraightRgbaInEveryFormatWithAlpha)
{
    struct Case {
        std::string_view name;
        std::string bytes;
    };
    // The icon made from a 32-bit DIB is built without a mask, so its transparency can come only
    // from the fourth byte of each pixel.
    Case const cases[] = {
        { "png", rgba_png(k_sample) },
        { "interlaced png", rgba_png(k_sample, true) },
        { "webp", encode_webp(k_sample) },
        { "bmp with an alpha mask", bmp_alpha(k_sample) },
        { "ico with a png", ico_file({ rgba_png(k_sample) }) },
        { "ico with a 32-bit dib",
            ico_file({ icon_dib({ 3, 2, 32, 0, 40, {}, {},
                                    bmp_rows(k_sample, 32, false,
                                        [](Rgba c) {
                                            return uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16
                                                | uint32_t(c.a) << 24;
                                        }) },
                k_sample, false) }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Exact comparison, since none of these formats loses anything; the half-transparent
        // pixels would show any premultiplying.
        expect_picture(decoded(c.bytes), k_sample);
    }
}

TEST(ImageDecoding, OffersPremultipliedAndCairoLayouts)
{
    auto const bytes = rgba_png(k_sample);
    auto const premultiplied = image_codecs::decode(bytes, PixelFormat::Rgba8Premultiplied);
    ASSERT_THAT(premultiplied, IsOk());
    EXPECT_EQ(premultiplied->format, PixelFormat::Rgba8Premultiplied);
    // Three pixels of 4 bytes, with no padding at the end of the row.
    EXPECT_EQ(premultiplied->stride(), 12u);
    std::vector<uint8_t> const expected {
        255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 128, 128, // blue at alpha 128: 255 × 128 / 255
        255, 255, 255, 255, 0, 0, 0, 0, 32, 32, 32, 64, // grey 128 at alpha 64: 32.1 rounds to 32
    };
    EXPECT_EQ(premultiplied->pixels, expected);

    auto const cairo = image_codecs::decode(bytes, PixelFormat::Argb32Premultiplied);
    ASSERT_THAT(cairo, IsOk());
    // One 32-bit word per pixel with alpha in the top byte. Comparing words instead of bytes keeps
    // the expected values free of the machine's byte order: 0x40202020 is alpha 64 with grey 32.
    std::vector<uint32_t> words(6);
    // Must hold before the memcpy, which copies as many bytes as the image has into room for six
    // words.
    ASSERT_EQ(cairo->pixels.size(), words.size() * 4);
    std::memcpy(words.data(), cairo->pixels.data(), cairo->pixels.size());
    EXPECT_THAT(words, testing::ElementsAre(0xFFFF0000, 0xFF00FF00, 0x80000080, 0xFFFFFFFF, 0x00000000, 0x40202020));
}

TEST(ImageDecoding, ReadsEveryPngLayout)
{
    struct Case {
        std::string_view name;
        PngSpec spec;
        Picture expected;
    };
    Rgba const dark { 16, 16, 16, 255 };
    // Samples are brought to 8 bits: the one-bit row A0 starts 1, 0, 1 and gives white, black,
    // white, and the 16-bit value 0x8000 gives 128. The second palette entry has alpha 0 and still
    // keeps its green, as the output is straight RGBA.
    Case const cases[] = {
        { "grey", { 2, 1, 8, PNG_COLOR_TYPE_GRAY, false, { "\x10\xFF" }, {}, {} }, { 2, 1, { dark, k_white } } },
        { "one-bit grey", { 3, 1, 1, PNG_COLOR_TYPE_GRAY, false, { "\xA0" }, {}, {} },
            { 3, 1, { k_white, k_black, k_white } } },
        { "grey with alpha", { 1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, false, { "\x10\x80" }, {}, {} },
            { 1, 1, { { 16, 16, 16, 128 } } } },
        { "16-bit colour",
            { 1, 1, 16, PNG_COLOR_TYPE_RGB, false, { std::string("\xFF\xFF\x00\x00\x80\x00", 6) }, {}, {} },
            { 1, 1, { { 255, 0, 128, 255 } } } },
        { "palette with transparency",
            { 3, 1, 8, PNG_COLOR_TYPE_PALETTE, false, { std::string("\x00\x01\x02", 3) },
                { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 } }, { 255, 0 } },
            { 3, 1, { k_red, { 0, 255, 0, 0 }, k_blue } } },
        { "interlaced grey", { 2, 1, 8, PNG_COLOR_TYPE_GRAY, true, { "\x10\xFF" }, {}, {} },
            { 2, 1, { dark, k_white } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        expect_picture(decoded(encode_png(c.spec)), c.expected);
    }
}

TEST(ImageDecoding, ReadsJpegInItsColourSpaces)
{
    struct Case {
        std::string_view name;
        std::string bytes;
        Picture expected;
    };
    Rgba const grey { 100, 100, 100, 255 };
    // The right half of the ink case has 0 only in its fourth component, which is full black ink
    // under the inverted scale and so has to come out black.
    Case const cases[] = {
        { "baseline", rgb_jpeg(), two_blocks(k_red, k_blue) },
        { "progressive", rgb_jpeg(true), two_blocks(k_red, k_blue) },
        { "grey", encode_jpeg(16, 8, 1, JCS_GRAYSCALE, two_block_samples(1, { 100 }, { 255 }), false),
            two_blocks(grey, k_white) },
        // Adobe's inverted inks: 255 is no ink. Cyan-free, full magenta ink, no yellow, no black.
        { "cmyk",
            encode_jpeg(16, 8, 4, JCS_CMYK, two_block_samples(4, { 255, 0, 255, 255 }, { 255, 255, 255, 0 }), false),
            two_blocks({ 255, 0, 255, 255 }, k_black) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // JPEG rounds in its colour conversion and transform even at quality 100, so each channel
        // may be off by up to 3.
        expect_picture(decoded(c.bytes), c.expected, 3);
    }
}

TEST(ImageDecoding, ReadsTheFirstGifFrame)
{
    auto interlaced = sample_gif();
    interlaced.interlaced = true;
    interlaced.height = 2;
    auto local = sample_gif();
    local.local_colours = true;
    // A 2 × 1 frame at (1, 1) on a 3 × 3 screen: everything else stays clear.
    GifSpec placed { 3, 3, 1, 1, 2, 1, false, k_gif_colours, { 0, 3 }, -1 };
    // Eleven rows, so that every interlace pass has rows.
    GifSpec tall { 1, 11, 0, 0, 1, 11, true, k_gif_colours, { 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2 }, -1 };
    Picture const sample_without_alpha { 3, 2, { k_red, k_green, k_clear, k_white, k_clear, k_green } };

    struct Case {
        std::string_view name;
        GifSpec spec;
        Picture expected;
    };
    // Indices are given in display order, so the stored row order must not show in the result. Two
    // rows interlace to 0, 1 and stay in place; only the eleven-row case really moves rows.
    // Transparent pixels are expected as zero in all four channels, not as the palette's blue.
    Case const cases[] = {
        { "transparent index", sample_gif(), sample_without_alpha },
        { "interlaced", interlaced, sample_without_alpha },
        { "local colour table", local, sample_without_alpha },
        { "frame inside the screen", placed,
            { 3, 3, { k_clear, k_clear, k_clear, k_clear, k_red, k_white, k_clear, k_clear, k_clear } } },
        { "interlaced in every pass", tall,
            { 1, 11, { k_red, k_green, k_blue, k_white, k_red, k_green, k_blue, k_white, k_red, k_green, k_blue } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        expect_picture(decoded(encode_gif(c.spec)), c.expected);
    }
}

TEST(ImageDecoding, ReadsEveryBmpLayout)
{
    // Wraps palette_index so that it can be passed to bmp_rows as its `put`.
    auto const index_of = [](Rgba c) { return palette_index(c); };
    auto const bgr = [](Rgba c) { return uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16; };
    Picture const two_colours { 3, 2, { k_red, k_green, k_red, k_green, k_green, k_red } };
    // Red and green only, which are all that two_colours uses; a one-bit pixel can address no more
    // than two entries.
    auto two_palette = std::vector<std::array<uint8_t, 3>>(k_bmp_palette.begin(), k_bmp_palette.begin() + 2);
    // 5 bits per colour: 31 scales to 255, 16 to 132.
    Picture const fives { 2, 1, { { 255, 0, 132, 255 }, { 0, 255, 0, 255 } } };
    // Scales 0 to 255 down to 0 to 31 with red on top. Blue 132 becomes (132 × 31 + 127) / 255 =
    // 16, so the first pixel is 31 << 10 | 16 = 0x7C10.
    auto const five_five_five = [](Rgba c) {
        return uint32_t(c.r * 31 / 255) << 10 | uint32_t(c.g * 31 / 255) << 5 | uint32_t((c.b * 31 + 127) / 255);
    };
    // Green has 6 bits here and goes up to 63, which moves red to bit 11. The shifts match the
    // masks 0xF800, 0x07E0 and 0x001F in the case below.
    auto const five_six_five = [](Rgba c) {
        return uint32_t(c.r * 31 / 255) << 11 | uint32_t(c.g * 63 / 255) << 5 | uint32_t((c.b * 31 + 127) / 255);
    };
    // Run-length rows, bottom-up: row 1 (bottom) "3 × red, then white", end of line; row 0 (top)
    // skipped by a delta of one column, then two literal pixels, end of bitmap.
    std::string const rle8("\x03\x00\x01\x03\x00\x00\x00\x02\x01\x00\x00\x03\x01\x02\x04\x00\x00\x01", 18);
    // The literal run 00 03 holds the indices 1, 2 and 4 and a zero byte that pads it to an even
    // length. The column that the delta skips is expected to be clear.
    Picture const rle8_picture { 4, 2, { k_clear, k_green, k_blue, k_black, k_red, k_red, k_red, k_white } };
    // Four bits per index: a run of 4 alternating red/green, end of line, then literal blue, white,
    // black.
    std::string const rle4("\x04\x01\x00\x00\x00\x03\x23\x40\x00\x01", 10);
    // The literal run's three indices sit in the bytes 23 40, its last half-byte unused. The top
    // row ends after three pixels, so the fourth is expected to be clear.
    Picture const rle4_picture { 4, 2, { k_blue, k_white, k_black, k_clear, k_red, k_green, k_red, k_green } };
    auto no_padding = bmp_24(k_opaque);
    // Each row has 9 bytes of pixels and 3 of padding, so this takes away just the padding of the
    // last stored row, which is the top one.
    no_padding.resize(no_padding.size() - 3);

    struct Case {
        std::string_view name;
        std::string bytes;
        Picture expected;
    };
    // A negative height and rows written with top_down set belong together; either one alone would
    // turn the picture upside down. In the case with an alpha mask of zeros, bgr leaves the top
    // byte of each pixel at 0, and the image is still expected to be opaque.
    Case const cases[] = {
        { "1 bit", bmp_file({ 3, 2, 1, 0, 40, {}, two_palette, bmp_rows(two_colours, 1, false, index_of) }),
            two_colours },
        { "4 bits", bmp_file({ 3, 2, 4, 0, 40, {}, k_bmp_palette, bmp_rows(k_opaque, 4, false, index_of) }), k_opaque },
        { "8 bits", bmp_file({ 3, 2, 8, 0, 40, {}, k_bmp_palette, bmp_rows(k_opaque, 8, false, index_of) }), k_opaque },
        { "8 bits, core header",
            bmp_file({ 3, 2, 8, 0, 12, {}, k_bmp_palette, bmp_rows(k_opaque, 8, false, index_of) }), k_opaque },
        { "an index past the palette is black",
            bmp_file({ 1, 1, 8, 0, 40, {}, two_palette, std::string("\x05\0\0\0", 4) }), { 1, 1, { k_black } } },
        { "16 bits, 5-5-5", bmp_file({ 2, 1, 16, 0, 40, {}, {}, bmp_rows(fives, 16, false, five_five_five) }), fives },
        { "16 bits, 5-6-5 masks",
            bmp_file({ 2, 1, 16, 3, 40, { 0xF800, 0x07E0, 0x001F }, {}, bmp_rows(fives, 16, false, five_six_five) }),
            fives },
        { "24 bits", bmp_24(k_opaque), k_opaque },
        { "24 bits, top-down", bmp_file({ 3, -2, 24, 0, 40, {}, {}, bmp_rows(k_opaque, 24, true, bgr) }), k_opaque },
        { "24 bits, last row unpadded", no_padding, k_opaque },
        { "32 bits, top byte unused", bmp_file({ 3, 2, 32, 0, 40, {}, {}, bmp_rows(k_opaque, 32, false, bgr) }),
            k_opaque },
        { "32 bits, alpha mask", bmp_alpha(k_sample), k_sample },
        { "32 bits, alpha mask of zeros is opaque",
            bmp_file(
                { 3, 2, 32, 3, 56, { 0xFF0000, 0xFF00, 0xFF, 0xFF000000 }, {}, bmp_rows(k_opaque, 32, false, bgr) }),
            k_opaque },
        { "8-bit runs", bmp_file({ 4, 2, 8, 1, 40, {}, k_bmp_palette, rle8 }), rle8_picture },
        { "4-bit runs", bmp_file({ 4, 2, 4, 2, 40, {}, k_bmp_palette, rle4 }), rle4_picture },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        expect_picture(decoded(c.bytes), c.expected);
    }
}

TEST(ImageDecoding, ReadsIconsAndTheirMasks)
{
    auto const bgr = [](Rgba c) { return uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16; };
    auto const index_of = [](Rgba c) { return palette_index(c); };
    // The mask clears alpha and leaves the colour.
    Picture const masked { 3, 2, { k_red, k_green, { 0, 0, 255, 0 }, k_white, k_clear, { 128, 128, 128, 255 } } };
    // The same picture before masking. The mask takes alpha to 0 at (2, 0) and (1, 1): the first
    // stays blue underneath, and the black of the second becomes k_clear.
    Picture const masked_colours { 3, 2, { k_red, k_green, k_blue, k_white, k_black, { 128, 128, 128, 255 } } };
    auto const dib24 = icon_dib({ 3, 2, 24, 0, 40, {}, {}, bmp_rows(masked_colours, 24, false, bgr) }, masked, true);
    auto const dib8
        = icon_dib({ 3, 2, 8, 0, 40, {}, k_bmp_palette, bmp_rows(masked_colours, 8, false, index_of) }, masked, true);
    // The header still gives twice the height, but no mask rows follow, so the pixels have to come
    // out opaque.
    auto const unmasked
        = icon_dib({ 3, 2, 24, 0, 40, {}, {}, bmp_rows(masked_colours, 24, false, bgr) }, masked, false);

    struct Case {
        std::string_view name;
        std::string bytes;
        Picture expected;
    };
    // The largest image stands between two smaller ones, so taking simply the first or the last
    // entry would fail. The entry holding junk must not stop the readable one after it from being
    // found.
    Case const cases[] = {
        { "24-bit with a mask", ico_file({ dib24 }), masked },
        { "8-bit with a mask", ico_file({ dib8 }), masked },
        { "without a mask", ico_file({ unmasked }), masked_colours },
        { "the largest of several",
            ico_file({ rgba_png({ 1, 1, { k_green } }), dib24, rgba_png({ 2, 1, { k_red, k_red } }) }), masked },
        { "an unreadable entry is passed over", ico_file({ "junk", rgba_png(k_sample) }), k_sample },
        { "cursor", ico_file({ dib24 }, 2), masked },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        expect_picture(decoded(c.bytes), c.expected);
    }
}

TEST(ImageDecoding, ReadsWbmp)
{
    expect_picture(decoded(wbmp_file(k_black_and_white)), k_black_and_white);
}

TEST(ImageDecoding, RefusesDamagedAndUnsupportedData)
{
    auto const png = rgba_png(k_sample);
    auto const jpeg = rgb_jpeg();
    auto const gif = encode_gif(sample_gif());
    auto const webp = encode_webp(k_sample);
    auto const bmp = bmp_24(k_opaque);
    auto no_colours = sample_gif();
    std::string gif_without_colours = encode_gif(no_colours);
    // Clear the global colour table flag of the screen descriptor.
    gif_without_colours[10] = char(gif_without_colours[10] & 0x7F);
    // The four colours of 3 bytes each follow the 13 bytes of signature and screen descriptor.
    // They have to go together with the flag, or a reader would take them for the next block.
    gif_without_colours.erase(13, 12);
    // Signature, screen descriptor and colour table, then at once the trailer, which is a
    // semicolon.
    std::string const gif_without_image = gif.substr(0, 13 + 12) + ";";

    struct Case {
        std::string_view name;
        std::string bytes;
        std::string_view error;
    };
    // The cuts are chosen to land in pixel data. The last 20 bytes of the PNG are the 12 of the
    // end chunk, the 4 of the image data's checksum and 4 of the data itself; the JPEG is cut
    // halfway between its last scan marker and its end; 8 bytes off the BMP fall within its last
    // 12-byte row.
    Case const cases[] = {
        { "PNG cut inside its image data", png.substr(0, png.size() - 20), "Damaged PNG image: the data ends early" },
        { "JPEG cut inside its scan", jpeg.substr(0, (jpeg.rfind("\xFF\xDA") + jpeg.size()) / 2),
            "Damaged JPEG image: Premature end of JPEG file" },
        { "WebP cut inside its bitstream", webp.substr(0, webp.size() - 4), "Damaged WebP image: the data ends early" },
        { "animated WebP", animated_webp_header(3, 2), "Unsupported WebP image: animation" },
        { "GIF cut inside its frame", gif.substr(0, gif.size() - 6),
            "Damaged GIF image: Failed to read from given file" },
        { "GIF without a colour table", gif_without_colours, "Damaged GIF image: no colour table" },
        { "GIF without an image", gif_without_image, "Damaged GIF image: the file holds no image" },
        { "BMP cut inside its pixels", bmp.substr(0, bmp.size() - 8), "Damaged BMP image: the pixel data ends early" },
        { "BMP holding a JPEG", bmp_file({ 3, 2, 24, 4 }), "Unsupported BMP image: compression 4" },
        { "BMP runs without an end", bmp_file({ 4, 2, 8, 1, 40, {}, k_bmp_palette, std::string("\x03\x00", 2) }),
            "Damaged BMP image: the run-length data ends early" },
        { "ICO with a truncated PNG", ico_file({ png.substr(0, png.size() - 20) }),
            "Damaged ICO image: the data ends early" },
        { "WBMP cut inside its pixels", wbmp_file(k_black_and_white).substr(0, 6),
            "Damaged WBMP image: the pixel data ends early" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(image_codecs::decode(c.bytes), FailsWith(c.error));
    }
}

TEST(ImageDecoding, KeepsToThePixelBudget)
{
    for (auto const& sample : samples()) {
        SCOPED_TRACE(sample.name);
        auto const header = image_codecs::read_header(sample.bytes);
        // Fatal because the limits below are worked out from the header.
        ASSERT_THAT(header, IsOk());
        // The limit is inclusive: a 3 × 2 image decodes with a budget of 6 pixels and is refused
        // with 5.
        EXPECT_THAT(image_codecs::decode(sample.bytes, PixelFormat::Rgba8, header->pixels()), IsOk());
        EXPECT_THAT(image_codecs::decode(sample.bytes, PixelFormat::Rgba8, header->pixels() - 1),
            FailsWith("Image exceeds the decoding limit"));
    }
    // The header alone decides, before any pixel data is looked at.
    EXPECT_THAT(image_codecs::decode(wbmp_header(8001, 8000)), FailsWith("Image exceeds the decoding limit"));
}

TEST(ImageDecoding, SurvivesEveryTruncationAndFlippedByte)
{
    // Under the sanitizers this finds reads past the data; elsewhere it shows that damaged input
    // ends in an error, never in a crash.
    for (auto const& sample : samples()) {
        SCOPED_TRACE(sample.name);
        // Each length from nothing to one byte short of the whole. substr makes a separate string,
        // so a read past the cut doesn't land in the rest of the sample. The result is ignored,
        // since only returning at all matters here.
        for (size_t length = 0; length < sample.bytes.size(); ++length)
            (void)image_codecs::decode(sample.bytes.substr(0, length), PixelFormat::Rgba8, 4096);
        for (size_t at = 0; at < sample.bytes.size(); ++at) {
            // A fresh copy each time, so exactly one byte differs from the sample. Some of these
            // may still decode, for instance when only a pixel value changed. The limit of 4096
            // pixels has a size field that grew by the flip refused before it can ask for a huge
            // picture.
            auto bytes = sample.bytes;
            bytes[at] = char(bytes[at] ^ 0xFF);
            (void)image_codecs::decode(bytes, PixelFormat::Rgba8, 4096);
        }
    }
}

// Writes the samples as the seed corpus of fuzz/image_decode_fuzz.cpp, run by hand:
//   LUMORA_IMAGE_SEEDS=fuzz/corpus/image_decode_fuzz store_tests
//       --gtest_also_run_disabled_tests --gtest_filter='*WritesFuzzSeeds'
TEST(ImageDecoding, DISABLED_WritesFuzzSeeds)
{
    auto const* folder = std::getenv("LUMORA_IMAGE_SEEDS");
    // Has to stop the test, because a path can't be made from a null pointer.
    ASSERT_NE(folder, nullptr);
    for (auto const& sample : samples()) {
        // The folder must exist already, as opening a stream creates the file but no folders.
        // Binary mode keeps newline bytes in the image data from being translated on platforms
        // that do so.
        std::ofstream out(std::filesystem::path(folder) / sample.name, std::ios::binary);
        out << sample.bytes;
    }
}

}
