#include "render/output/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <vector>

namespace render {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back to
// the encoder with the message kept.
struct ErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr info)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Compresses into a buffer that libjpeg grows with malloc; the encoder copies it out and frees it.
struct Output {
    unsigned char* data { nullptr };
    unsigned long size { 0 };
};

// The rows of the pixels as 8-bit RGB, one at a time.
void convert_row(PixelView const& pixels, uint32_t y, std::vector<uint8_t>& row)
{
    auto const* words = reinterpret_cast<uint32_t const*>(pixels.data + size_t(y) * pixels.stride);
    for (uint32_t x = 0; x < pixels.width; ++x) {
        auto const word = words[x];
        row[size_t(x) * 3] = uint8_t(word >> 16);
        row[size_t(x) * 3 + 1] = uint8_t(word >> 8);
        row[size_t(x) * 3 + 2] = uint8_t(word);
    }
}

// The part that libjpeg may jump out of: no object with a destructor lives here.
bool compress(jpeg_compress_struct& info, ErrorManager& errors, PixelView const& pixels, int quality, Output& output,
    std::vector<uint8_t>& row)
{
    if (setjmp(errors.jump))
        return false;
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &output.data, &output.size);
    info.image_width = pixels.width;
    info.image_height = pixels.height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
    info.optimize_coding = TRUE;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        convert_row(pixels, info.next_scanline, row);
        JSAMPROW rows[1] = { row.data() };
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    return true;
}

}

Result<std::string> encode_jpeg(PixelView pixels, int quality)
{
    if (!pixels.data || pixels.width == 0 || pixels.height == 0)
        return Error("Image has no pixels");
    jpeg_compress_struct info {};
    ErrorManager errors {};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = on_error;
    Output output;
    std::vector<uint8_t> row(size_t(pixels.width) * 3);
    bool const done = compress(info, errors, pixels, quality, output, row);
    jpeg_destroy_compress(&info);
    std::string bytes;
    if (done)
        bytes.assign(reinterpret_cast<char const*>(output.data), output.size);
    std::free(output.data);
    if (!done)
        return Error(errors.message);
    return bytes;
}

}
