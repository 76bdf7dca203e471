// Image files made by the tests themselves: PNG files of any size (grey or RGBA, written row by
// row through zlib, so an 8000 × 8000 image costs no more than a few rows of memory), with extra
// chunks before the pixels, and JPEG files with an EXIF block.
#pragma once

#include "foundation/error.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <jpeglib.h>
#include <string>
#include <string_view>
#include <vector>
#include <zlib.h>

namespace test_images {

inline void put32be(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char(value >> shift & 0xFF));
}

inline void put_chunk(std::string& out, std::string_view type, std::string_view data)
{
    put32be(out, uint32_t(data.size()));
    std::string chunk(type);
    chunk += data;
    out += chunk;
    put32be(out, uint32_t(::crc32(0, reinterpret_cast<Bytef const*>(chunk.data()), uInt(chunk.size()))));
}

// A PNG of 8-bit pixels: `channels` 1 (grey) or 4 (RGBA); `row(y, bytes)` fills one row.
// `extra` chunks (type, data) go between the header and the pixels.
inline std::string png(uint32_t width, uint32_t height, int channels,
    std::function<void(uint32_t, std::vector<uint8_t>&)> const& row,
    std::vector<std::pair<std::string, std::string>> const& extra = {})
{
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put32be(header, width);
    put32be(header, height);
    header += { 8, char(channels == 1 ? 0 : 6), 0, 0, 0 };
    put_chunk(out, "IHDR", header);
    for (auto const& [type, data] : extra)
        put_chunk(out, type, data);

    z_stream stream {};
    VERIFY(deflateInit(&stream, 1) == Z_OK);
    std::string compressed;
    std::vector<uint8_t> line(1 + size_t(width) * size_t(channels));
    std::vector<uint8_t> pixels(size_t(width) * size_t(channels));
    std::vector<uint8_t> buffer(1 << 16);
    auto const pump = [&](int flush) {
        do {
            stream.next_out = buffer.data();
            stream.avail_out = uInt(buffer.size());
            VERIFY(deflate(&stream, flush) != Z_STREAM_ERROR);
            compressed.append(reinterpret_cast<char const*>(buffer.data()), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    };
    for (uint32_t y = 0; y < height; ++y) {
        row(y, pixels);
        line[0] = 0;
        std::copy(pixels.begin(), pixels.end(), line.begin() + 1);
        stream.next_in = line.data();
        stream.avail_in = uInt(line.size());
        pump(Z_NO_FLUSH);
    }
    pump(Z_FINISH);
    deflateEnd(&stream);
    put_chunk(out, "IDAT", compressed);
    put_chunk(out, "IEND", "");
    return out;
}

// A grey PNG of one level.
inline std::string grey_png(uint32_t width, uint32_t height, uint8_t level = 128,
    std::vector<std::pair<std::string, std::string>> const& extra = {})
{
    return png(
        width, height, 1, [&](uint32_t, std::vector<uint8_t>& bytes) { std::fill(bytes.begin(), bytes.end(), level); },
        extra);
}

// A TIFF block (big-endian) of one directory holding the orientation tag.
inline std::string exif_orientation_block(uint16_t orientation)
{
    std::string tiff = "MM";
    tiff += { 0, 42 };
    put32be(tiff, 8);
    tiff += { 0, 1 }; // one entry
    tiff += { 0x01, 0x12, 0, 3 }; // orientation, SHORT
    put32be(tiff, 1);
    tiff += { char(orientation >> 8), char(orientation & 0xFF), 0, 0 };
    put32be(tiff, 0);
    return tiff;
}

// An RGB JPEG of `width` × `height` whose pixel colours `color(x, y)` gives, with an APP1 EXIF
// block carrying `orientation` when it is not 0.
inline std::string jpeg(uint32_t width, uint32_t height,
    std::function<std::array<uint8_t, 3>(uint32_t, uint32_t)> const& color, uint16_t orientation = 0)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    if (orientation) {
        auto const block = std::string("Exif\0\0", 6) + exif_orientation_block(orientation);
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<JOCTET const*>(block.data()), unsigned(block.size()));
    }
    std::vector<uint8_t> row(size_t(width) * 3);
    while (info.next_scanline < info.image_height) {
        for (uint32_t x = 0; x < width; ++x) {
            auto const c = color(x, info.next_scanline);
            std::copy(c.begin(), c.end(), row.begin() + x * 3);
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<char const*>(buffer), size);
    std::free(buffer);
    return out;
}

}
