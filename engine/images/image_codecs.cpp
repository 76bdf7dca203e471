// Image decoding. Each format has a header reader and a decoder; both take the whole file as
// bytes and check every offset against its length before reading.
//
// libpng and libjpeg report errors by calling back into us, and the callback must not return: it
// jumps (longjmp) back to the setjmp of the function that called the library. Only the small
// functions marked "jump target" below call setjmp. They hold nothing with a destructor and change
// no local variable after the setjmp, so the jump skips no C++ cleanup and reads no clobbered
// value; everything they fill lives in a context struct that the caller owns and frees.
#include "images/image_codecs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <string>

// libjpeg's headers need <cstdio> first.
#include <gif_lib.h>
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

namespace image_codecs {

namespace {

// Straight (not premultiplied) RGBA, 4 bytes per pixel, rows top to bottom; every decoder fills
// one and decode() converts it to the layout asked for.
struct Canvas {
    // The width and height stay fixed after construction, and `rgba` must not be resized while a
    // decoder runs: the PNG, JPEG and WebP paths hand raw pointers into it to their libraries.
    uint32_t width { 0 };
    uint32_t height { 0 };
    std::vector<uint8_t> rgba;

    // Zero fill makes each pixel transparent black. The GIF and run-length decoders rely on that
    // for pixels they never write. This allocates 4 bytes per pixel, so decoders compare the size
    // with the pixel budget before they build a canvas.
    Canvas(uint32_t w, uint32_t h)
        : width(w)
        , height(h)
        , rgba(size_t(w) * h * 4, 0)
    {
    }
    // No bounds check: callers keep x below `width` and y below `height`. The row is widened to
    // size_t first so that the product is not computed in 32 bits.
    uint8_t* pixel(uint32_t x, uint32_t y) { return rgba.data() + (size_t(y) * width + x) * 4; }
    void set(uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
    {
        auto* p = pixel(x, y);
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = a;
    }
};

Error unsupported_format()
{
    return Error("Unsupported image format");
}
Error damaged_header(Format format)
{
    return Error(fmt::format("Damaged {} image header", format_name(format)));
}
// The cause stays the inner error and the format is added as context around it, so a caller can
// report both.
Error damaged_header(Format format, std::string cause)
{
    return Error(std::move(cause)).with_context(fmt::format("Damaged {} image header", format_name(format)));
}
Error damaged(Format format, std::string cause)
{
    return Error(std::move(cause)).with_context(fmt::format("Damaged {} image", format_name(format)));
}
// For files that are well formed as far as they were read but use a feature that is not decoded
// here, as opposed to damaged ones.
Error unsupported(Format format, std::string cause)
{
    return Error(std::move(cause)).with_context(fmt::format("Unsupported {} image", format_name(format)));
}
Error over_limit()
{
    return Error("Image exceeds the decoding limit");
}

// Takes 64-bit sides so that callers can pass sums, such as a GIF frame's offset plus its width,
// without wrapping first. Zero is refused, which lets later code compute `height - 1`.
bool sides_fit(uint64_t width, uint64_t height)
{
    return width > 0 && height > 0 && width <= MAX_SIDE && height <= MAX_SIDE;
}

// The caller must have checked that both bytes exist. The casts to uint8_t matter because char may
// be signed, and a byte such as 0x89 would otherwise extend its sign over the high bits.
uint16_t le16(std::string_view bytes, size_t at)
{
    return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}
// Each byte is widened to uint32_t before its shift; a top byte of 0x80 or more would not fit the
// signed int it is otherwise promoted to. The bytes 28 00 00 00 read as 40.
uint32_t le32(std::string_view bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint32_t(uint8_t(bytes[at + 2])) << 16
        | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

// ---------------------------------------------------------------------------------------------
// Recognition

constexpr std::string_view k_png_signature { "\x89PNG\r\n\x1a\n", 8 };

bool is_png(std::string_view bytes)
{
    return bytes.starts_with(k_png_signature);
}
bool is_jpeg(std::string_view bytes)
{
    return bytes.starts_with("\xFF\xD8\xFF");
}
bool is_gif(std::string_view bytes)
{
    return bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a");
}
// Bytes 4 to 7 hold the RIFF size, which is not compared here. The length test comes first because
// substr throws when its start lies past the end.
bool is_webp(std::string_view bytes)
{
    return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
}
// Two letters are a weak signature, so other data may pass; read_dib then refuses it by its header
// size or fields.
bool is_bmp(std::string_view bytes)
{
    return bytes.starts_with("BM");
}
bool is_ico(std::string_view bytes)
{
    // Icons (type 1) and cursors (type 2) share the layout.
    return bytes.size() >= 4 && bytes[0] == 0 && bytes[1] == 0 && (bytes[2] == 1 || bytes[2] == 2) && bytes[3] == 0;
}

// ---------------------------------------------------------------------------------------------
// PNG (libpng)

struct PngContext {
    // A view of the caller's bytes, which must outlive the context.
    std::string_view bytes;
    // Never exceeds the length of `bytes`, as png_read_callback checks before it advances; the
    // subtraction there depends on it.
    size_t offset { 0 };
    // Filled by the error callback before it jumps, and read by the caller of the jump target once
    // that has returned false.
    char message[200] {};
    png_structp png { nullptr };
    png_infop info { nullptr };
    uint32_t width { 0 };
    uint32_t height { 0 };

    // Runs after success and after a jump alike, since the context lives in the caller's frame.
    // `info` is passed only when it was created, because creation can fail between the two
    // structs.
    ~PngContext()
    {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

// snprintf cuts a long message to the buffer and terminates it. The text must be copied before the
// jump, which abandons the frames that may own it.
void png_error_callback(png_structp png, png_const_charp message)
{
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    std::snprintf(context->message, sizeof context->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are dropped on purpose: without a callback libpng would print them to stderr.
void png_warning_callback(png_structp, png_const_charp) { }

void png_read_callback(png_structp png, png_bytep out, size_t length)
{
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    // Written as a subtraction so that a huge `length` cannot wrap the sum. png_error does not
    // return, so the copy below runs only when enough bytes remain.
    if (length > context->bytes.size() - context->offset)
        png_error(png, "the data ends early");
    std::memcpy(out, context->bytes.data() + context->offset, length);
    context->offset += length;
}

// Jump target: reads the chunks up to the image data.
bool png_read_header_jump(PngContext* context)
{
    // setjmp returns 0 when first called and 1 when the error callback jumps back, so this branch
    // is the failure path for every libpng call below.
    if (setjmp(png_jmpbuf(context->png)))
        return false;
    // The limits must be set before png_read_info, which then refuses a larger image while it
    // reads the header.
    png_set_user_limits(context->png, MAX_SIDE, MAX_SIDE);
    png_set_read_fn(context->png, context, png_read_callback);
    png_read_info(context->png, context->info);
    context->width = png_get_image_width(context->png, context->info);
    context->height = png_get_image_height(context->png, context->info);
    return true;
}

// Jump target: decodes every row into `rows`, 4 bytes of RGBA per pixel.
bool png_read_rows_jump(PngContext* context, png_bytep* rows)
{
    // A new setjmp is required here: the one in png_read_header_jump belongs to a frame that has
    // already returned, and jumping there would be undefined.
    if (setjmp(png_jmpbuf(context->png)))
        return false;
    auto* png = context->png;
    // These requests bring every PNG colour type to the same layout. Expansion turns palettes,
    // low-depth grey and tRNS transparency into 8-bit channels; 16-bit channels are scaled to 8;
    // grey becomes RGB; an image still without alpha gets 0xFF after its colours. They must come
    // before png_read_update_info, which applies them to the row size.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, context->info);
    // The rows point into a canvas of exactly 4 bytes per pixel, so a wider row would write past
    // its end. The check turns that case into a normal decoding error.
    if (png_get_rowbytes(png, context->info) != size_t(context->width) * 4)
        png_error(png, "unexpected row layout");
    // Reads the whole image, with all the passes of an interlaced one, so `rows` needs one pointer
    // for each row of the image.
    png_read_image(png, rows);
    return true;
}

// Opens the PNG in `bytes` and reads its header; errors are phrased for `outer` (the file's own
// format, which differs for a PNG inside an icon).
Result<void> png_open(PngContext& context, Format outer)
{
    // libpng keeps the address of `context` for its callbacks, so the context must stay where it
    // is until it is destroyed.
    context.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, png_error_callback, png_warning_callback);
    if (!context.png)
        return damaged_header(outer, "out of memory");
    // Both structs are created outside a jump target and report failure by returning null, which
    // is why they are tested rather than caught by setjmp.
    context.info = png_create_info_struct(context.png);
    if (!context.info)
        return damaged_header(outer, "out of memory");
    if (!png_read_header_jump(&context))
        return damaged_header(outer, context.message);
    if (!sides_fit(context.width, context.height))
        return damaged_header(outer);
    return {};
}

Result<Header> png_header(std::string_view bytes, Format outer)
{
    // The context is a local of this function, so its destructor frees the libpng structs on each
    // return, including the early one inside TRY.
    PngContext context;
    context.bytes = bytes;
    TRY(png_open(context, outer));
    return Header { outer, context.width, context.height };
}

Result<Canvas> png_decode(std::string_view bytes, Format outer, uint64_t max_pixels)
{
    PngContext context;
    context.bytes = bytes;
    TRY(png_open(context, outer));
    // Checked before the canvas exists, so a tiny file that claims a huge image is refused without
    // the allocation. An icon's inner PNG goes through the same check.
    if (uint64_t(context.width) * context.height > max_pixels)
        return over_limit();
    Canvas canvas(context.width, context.height);
    // libpng writes straight into the canvas through these pointers, so no second copy of the
    // image is needed.
    std::vector<png_bytep> rows(canvas.height);
    for (uint32_t y = 0; y < canvas.height; ++y)
        rows[y] = canvas.pixel(0, y);
    if (!png_read_rows_jump(&context, rows.data()))
        return damaged(outer, context.message);
    return canvas;
}

// ---------------------------------------------------------------------------------------------
// JPEG (libjpeg-turbo)

// A progressive JPEG may hold any number of scans, each a pass over the whole image; this many
// is far beyond what encoders write and keeps a hostile file from taking minutes.
constexpr int k_max_jpeg_scans = 1000;

// The library structs, the jump buffer and the message live together so that the callbacks, which
// receive just the libjpeg struct, can reach them all through `client_data`.
struct JpegContext {
    jpeg_decompress_struct info {};
    jpeg_error_mgr errors {};
    jpeg_progress_mgr progress {};
    std::jmp_buf jump {};
    char message[JMSG_LENGTH_MAX] {};
    // Tells the destructor whether jpeg_create_decompress finished; if that call itself failed,
    // there is nothing to destroy.
    bool created { false };

    ~JpegContext()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

JpegContext* jpeg_context(j_common_ptr info)
{
    return static_cast<JpegContext*>(info->client_data);
}

// libjpeg expects this never to return. The message is formatted first, while the error code and
// its parameters are still in the error struct.
[[noreturn]] void jpeg_error_exit(j_common_ptr info)
{
    auto* context = jpeg_context(info);
    info->err->format_message(info, context->message);
    std::longjmp(context->jump, 1);
}

// Warnings pass, except the end of the data arriving inside the image: libjpeg would fill the
// rest with grey, but a truncated file is a damaged file.
void jpeg_emit_message(j_common_ptr info, int level)
{
    // Negative levels are warnings, the others trace messages. The error code is already set at
    // this point, so the exit below formats the end-of-data text as its message.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
        jpeg_error_exit(info);
}

// Left empty because libjpeg's default version prints to stderr.
void jpeg_output_message(j_common_ptr) { }

// libjpeg calls this repeatedly while it works, which makes it the place to stop a decode that is
// under way. It writes its own message because this limit is not a libjpeg error code.
void jpeg_progress(j_common_ptr info)
{
    if (info->is_decompressor) {
        auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
        // The scan number counts from 1, so 1000 scans pass and the start of scan 1001 ends the
        // decode.
        if (decompress->input_scan_number > k_max_jpeg_scans) {
            std::snprintf(jpeg_context(info)->message, JMSG_LENGTH_MAX, "more than %d scans", k_max_jpeg_scans);
            std::longjmp(jpeg_context(info)->jump, 1);
        }
    }
}

// Jump target: creates the decompressor and reads the header.
bool jpeg_read_header_jump(JpegContext* context, std::string_view const* bytes, long memory_limit)
{
    if (setjmp(context->jump))
        return false;
    // Clears the struct except for `err` and `client_data`. Those two are therefore set before it,
    // in jpeg_open, while the memory limit, the progress monitor and the source have to be set
    // after it.
    jpeg_create_decompress(&context->info);
    context->created = true;
    context->info.mem->max_memory_to_use = memory_limit;
    context->progress.progress_monitor = jpeg_progress;
    context->info.progress = &context->progress;
    // Keeps a pointer to the bytes rather than a copy, so they must stay alive until the rows have
    // been read.
    jpeg_mem_src(&context->info, reinterpret_cast<unsigned char const*>(bytes->data()), bytes->size());
    // TRUE makes a file that holds only tables and no image an error.
    jpeg_read_header(&context->info, TRUE);
    return true;
}

// Jump target: decodes every row into `rows` (4 bytes per pixel: RGBA, or CMYK when asked).
bool jpeg_read_rows_jump(JpegContext* context, JSAMPROW* rows, bool cmyk)
{
    // Replaces the jump point of jpeg_read_header_jump, whose frame is gone by now.
    if (setjmp(context->jump))
        return false;
    auto* info = &context->info;
    // The colour space must be chosen before jpeg_start_decompress. libjpeg converts YCCK to CMYK
    // but neither of them to RGB, so those files are requested as CMYK and converted in
    // jpeg_decode.
    info->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(info);
    // The row pointers were laid out for the header's size with 4 bytes per pixel; any other
    // output would overrun them. ERREXIT goes through jpeg_error_exit and so jumps back to the
    // setjmp above.
    if (info->output_width != info->image_width || info->output_height != info->image_height
        || info->output_components != 4)
        ERREXIT(info, JERR_CONVERSION_NOTIMPL);
    // One call may deliver fewer rows than asked for, so the loop continues from
    // `output_scanline`, which libjpeg advances. Zero rows would loop for ever and is treated as
    // an error.
    while (info->output_scanline < info->output_height) {
        if (jpeg_read_scanlines(info, rows + info->output_scanline, info->output_height - info->output_scanline) == 0)
            ERREXIT(info, JERR_INPUT_EOF);
    }
    return true;
}

Result<void> jpeg_open(JpegContext& context, std::string_view const& bytes, uint64_t max_pixels)
{
    // jpeg_std_error fills in the default handlers, so the three replacements must follow it. All
    // of this has to precede jpeg_create_decompress, which may already report an error.
    context.info.err = jpeg_std_error(&context.errors);
    context.errors.error_exit = jpeg_error_exit;
    context.errors.emit_message = jpeg_emit_message;
    context.errors.output_message = jpeg_output_message;
    context.info.client_data = &context;
    // Room for the output and for the coefficients of a progressive image of the budget's size.
    auto const memory_limit = long(std::min<uint64_t>(max_pixels, uint64_t(1) << 32) * 16 + (uint64_t(64) << 20));
    if (!jpeg_read_header_jump(&context, &bytes, memory_limit))
        return damaged_header(Format::Jpeg, context.message);
    if (!sides_fit(context.info.image_width, context.info.image_height))
        return damaged_header(Format::Jpeg);
    return {};
}

Result<Header> jpeg_header(std::string_view bytes)
{
    JpegContext context;
    // Only the header is read here, so the pixel budget serves just to derive the memory limit.
    TRY(jpeg_open(context, bytes, DEFAULT_MAX_PIXELS));
    return Header { Format::Jpeg, context.info.image_width, context.info.image_height };
}

Result<Canvas> jpeg_decode(std::string_view bytes, uint64_t max_pixels)
{
    JpegContext context;
    TRY(jpeg_open(context, bytes, max_pixels));
    // The budget is compared before the canvas is allocated; the 64-bit product cannot wrap for
    // two 32-bit sides.
    if (uint64_t(context.info.image_width) * context.info.image_height > max_pixels)
        return over_limit();
    // Looks at the colour space stored in the file. The output space is a separate setting, made
    // later in jpeg_read_rows_jump.
    bool const cmyk = context.info.jpeg_color_space == JCS_CMYK || context.info.jpeg_color_space == JCS_YCCK;
    Canvas canvas(context.info.image_width, context.info.image_height);
    std::vector<JSAMPROW> rows(canvas.height);
    for (uint32_t y = 0; y < canvas.height; ++y)
        rows[y] = canvas.pixel(0, y);
    if (!jpeg_read_rows_jump(&context, rows.data(), cmyk))
        return damaged(Format::Jpeg, context.message);
    if (cmyk) {
        // Adobe's encoders, which write the APP14 marker, store the inks inverted.
        bool const inverted = context.info.saw_Adobe_marker;
        // Converts in place, which works because CMYK and RGBA both take 4 bytes: the four inks
        // are read before the first of them is overwritten.
        for (size_t i = 0; i < canvas.rgba.size(); i += 4) {
            auto* p = canvas.rgba.data() + i;
            // From here a value means the light an ink lets through, 255 for no ink. Plain files
            // store the amount of ink and are flipped; inverted files already hold it this way.
            unsigned const c = inverted ? p[0] : 255 - p[0];
            unsigned const m = inverted ? p[1] : 255 - p[1];
            unsigned const y = inverted ? p[2] : 255 - p[2];
            unsigned const k = inverted ? p[3] : 255 - p[3];
            // Multiplies the light left by the colour ink and by black, rounded by the 127. With c
            // = 200 and k = 128 this is (25600 + 127) / 255 = 100.
            p[0] = uint8_t((c * k + 127) / 255);
            p[1] = uint8_t((m * k + 127) / 255);
            p[2] = uint8_t((y * k + 127) / 255);
            p[3] = 255;
        }
    }
    return canvas;
}

// ---------------------------------------------------------------------------------------------
// WebP (libwebp)

std::string webp_status_text(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
        return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
        return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
        return "decoding suspended";
    case VP8_STATUS_USER_ABORT:
        return "decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return "the data ends early";
    case VP8_STATUS_OK:
        break;
    }
    return "unknown error";
}

Result<WebPBitstreamFeatures> webp_features(std::string_view bytes)
{
    WebPBitstreamFeatures features {};
    auto const status = WebPGetFeatures(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size(), &features);
    if (status != VP8_STATUS_OK)
        return damaged_header(Format::Webp, webp_status_text(status));
    // libwebp reports signed sides. Raising a negative one to 0 makes sides_fit refuse it, where a
    // direct cast would turn it into a huge number.
    if (!sides_fit(uint64_t(std::max(features.width, 0)), uint64_t(std::max(features.height, 0))))
        return damaged_header(Format::Webp);
    return features;
}

Result<Header> webp_header(std::string_view bytes)
{
    auto const features = TRY(webp_features(bytes));
    return Header { Format::Webp, uint32_t(features.width), uint32_t(features.height) };
}

Result<Canvas> webp_decode(std::string_view bytes, uint64_t max_pixels)
{
    auto const features = TRY(webp_features(bytes));
    if (uint64_t(features.width) * uint64_t(features.height) > max_pixels)
        return over_limit();
    // Tested here and not in webp_features, so that webp_header still reports the size of an
    // animated file.
    if (features.has_animation)
        return unsupported(Format::Webp, "animation");
    Canvas canvas(uint32_t(features.width), uint32_t(features.height));
    WebPDecoderConfig config;
    // Returns false when the library's ABI version does not match the headers this was compiled
    // with.
    if (!WebPInitDecoderConfig(&config))
        return damaged(Format::Webp, "incompatible decoder library");
    config.output.colorspace = MODE_RGBA;
    // Makes libwebp write into the canvas instead of allocating a buffer. The size given below is
    // the limit it checks the stride and height against.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = canvas.rgba.data();
    config.output.u.RGBA.stride = int(canvas.width * 4);
    config.output.u.RGBA.size = canvas.rgba.size();
    auto const status = WebPDecode(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size(), &config);
    // Called on success and failure alike. It leaves the pixels alone, as they are marked external
    // memory and belong to the canvas.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        return damaged(Format::Webp, webp_status_text(status));
    return canvas;
}

// ---------------------------------------------------------------------------------------------
// GIF (giflib)

struct GifReader {
    std::string_view bytes;
    size_t offset { 0 };
};

// giflib's source of bytes. A count smaller than `length` is how it learns that the data has
// ended, so a short read is not an error here.
int gif_read_callback(GifFileType* gif, GifByteType* out, int length)
{
    auto* reader = static_cast<GifReader*>(gif->UserData);
    // `offset` never passes the end, because it grows only by a count limited to what remains. A
    // negative length is treated as zero.
    auto const count = std::min(size_t(std::max(length, 0)), reader->bytes.size() - reader->offset);
    std::memcpy(out, reader->bytes.data() + reader->offset, count);
    reader->offset += count;
    return int(count);
}

std::string gif_error_text(int code)
{
    // GifErrorString returns null for a code it does not know; the number is shown instead.
    if (auto const* text = GifErrorString(code))
        return text;
    return fmt::format("error {}", code);
}

// Owns the giflib handle and closes it on each path out. Call open() first: the other methods use
// the handle without a null check.
class GifFile {
public:
    explicit GifFile(std::string_view bytes)
        : m_reader { bytes }
    {
    }
    ~GifFile()
    {
        if (m_gif) {
            // The close function wants somewhere to put an error code, and a destructor has nobody
            // to report it to.
            int ignored = 0;
            DGifCloseFile(m_gif, &ignored);
        }
    }
    // Not copyable: giflib holds the address of `m_reader`, and two owners would close the same
    // handle twice.
    GifFile(GifFile const&) = delete;
    GifFile& operator=(GifFile const&) = delete;

    // Reads the screen descriptor and the global colour table.
    Result<void> open()
    {
        int error = 0;
        m_gif = DGifOpen(&m_reader, gif_read_callback, &error);
        if (!m_gif)
            return damaged_header(Format::Gif, gif_error_text(error));
        return {};
    }

    // Reads records up to the first image descriptor and that descriptor, taking the transparent
    // colour from a graphic control extension on the way.
    Result<void> read_first_frame_descriptor()
    {
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            // Each record must be consumed completely before the next type is asked for, as giflib
            // reads the file strictly forwards.
            if (DGifGetRecordType(m_gif, &type) == GIF_ERROR)
                return failure();
            if (type == IMAGE_DESC_RECORD_TYPE) {
                if (DGifGetImageDesc(m_gif) == GIF_ERROR)
                    return failure();
                return {};
            }
            // The trailer arrived before a frame. These errors carry no format name; the callers
            // add it with full_text() as the cause.
            if (type == TERMINATE_RECORD_TYPE)
                return Error("the file holds no image");
            if (type != EXTENSION_RECORD_TYPE)
                return Error("unexpected record");
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(m_gif, &code, &block) == GIF_ERROR)
                return failure();
            // `block` is a length byte followed by the data, hence block[0] and block + 1 below.
            // Only the first control extension counts, even when it cannot be converted; later
            // ones before the frame are skipped.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && !m_saw_control) {
                GraphicsControlBlock control {};
                if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                    m_transparent = control.TransparentColor;
                m_saw_control = true;
            }
            // Reads the remaining sub-blocks, since stopping early would leave the file in the
            // middle of an extension. giflib sets `block` to null at the terminator.
            while (block) {
                if (DGifGetExtensionNext(m_gif, &block) == GIF_ERROR)
                    return failure();
            }
        }
    }

    GifFileType* get() const { return m_gif; }
    int transparent() const { return m_transparent; }
    Error failure() const { return Error(gif_error_text(m_gif->Error)); }

private:
    GifReader m_reader;
    GifFileType* m_gif { nullptr };
    // Keeps a value that matches no palette index until a control extension names one, so
    // gif_decode can compare without a special case.
    int m_transparent { NO_TRANSPARENT_COLOR };
    bool m_saw_control { false };
};

// The canvas of a GIF is its logical screen; a file that leaves the screen empty is as large as
// its first frame reaches.
Result<std::pair<uint32_t, uint32_t>> gif_size(GifFile& file)
{
    auto* gif = file.get();
    uint64_t width = uint64_t(std::max(gif->SWidth, 0));
    uint64_t height = uint64_t(std::max(gif->SHeight, 0));
    if (width == 0 || height == 0) {
        // Moves the file past the first frame descriptor. That is why gif_decode looks at
        // ImageCount before it reads one itself.
        auto frame = file.read_first_frame_descriptor();
        if (frame.is_error())
            return damaged_header(Format::Gif, frame.error().full_text());
        auto const& image = gif->Image;
        // A frame at Left 10 that is 20 wide needs a canvas 30 wide. The sums are made in 64 bits
        // and then checked by sides_fit.
        width = uint64_t(std::max(image.Left, 0)) + uint64_t(std::max(image.Width, 0));
        height = uint64_t(std::max(image.Top, 0)) + uint64_t(std::max(image.Height, 0));
    }
    if (!sides_fit(width, height))
        return damaged_header(Format::Gif);
    return std::pair { uint32_t(width), uint32_t(height) };
}

Result<Header> gif_header(std::string_view bytes)
{
    GifFile file(bytes);
    TRY(file.open());
    auto const [width, height] = TRY(gif_size(file));
    return Header { Format::Gif, width, height };
}

Result<Canvas> gif_decode(std::string_view bytes, uint64_t max_pixels)
{
    GifFile file(bytes);
    TRY(file.open());
    auto const size = TRY(gif_size(file));
    uint32_t const width = size.first, height = size.second;
    if (uint64_t(width) * height > max_pixels)
        return over_limit();
    // Already read when the screen size came from the frame.
    if (file.get()->ImageCount == 0) {
        // A failure at this point is reported as a damaged image, not a damaged header, because
        // the size was already known.
        auto frame = file.read_first_frame_descriptor();
        if (frame.is_error())
            return damaged(Format::Gif, frame.error().full_text());
    }
    auto const& image = file.get()->Image;
    if (image.Width <= 0 || image.Height <= 0)
        return damaged(Format::Gif, "empty frame");
    // The frame may be larger than the logical screen, and all its rows are decompressed even
    // where they fall outside. It therefore has to fit the budget separately from the canvas.
    if (uint64_t(image.Width) * uint64_t(image.Height) > max_pixels)
        return over_limit();
    // A frame's own colour table takes precedence over the global one.
    auto const* colours = image.ColorMap ? image.ColorMap : file.get()->SColorMap;
    if (!colours || !colours->Colors)
        return damaged(Format::Gif, "no colour table");

    Canvas canvas(width, height);
    // Room for one full frame row; parts outside the canvas are clipped when drawing, not when
    // reading.
    std::vector<GifPixelType> line(size_t(image.Width));
    // Copies the decoded line to its place on the canvas, clipped to it. The coordinates are
    // 64-bit and signed so that offset plus position neither overflows nor wraps.
    auto const draw_row = [&](int row) {
        int64_t const y = int64_t(image.Top) + row;
        if (y < 0 || y >= int64_t(height))
            return;
        for (int x = 0; x < image.Width; ++x) {
            int64_t const cx = int64_t(image.Left) + x;
            if (cx < 0 || cx >= int64_t(width))
                continue;
            int const index = line[size_t(x)];
            // Skipped pixels keep the canvas's transparent black. The second test guards the table
            // lookup against an index past a short colour table.
            if (index == file.transparent() || index >= colours->ColorCount)
                continue;
            auto const& colour = colours->Colors[index];
            canvas.set(uint32_t(cx), uint32_t(y), colour.Red, colour.Green, colour.Blue, 255);
        }
    };
    // The rows form one compressed stream, so each has to be read in file order, including those
    // that draw_row then discards.
    auto const read_row = [&](int row) -> Result<void> {
        if (DGifGetLine(file.get(), line.data(), image.Width) == GIF_ERROR)
            return damaged(Format::Gif, gif_error_text(file.get()->Error));
        draw_row(row);
        return {};
    };
    if (image.Interlace) {
        // First row and step of the four passes. For 10 rows the file order is 0, 8, then 4, then
        // 2, 6, then 1, 3, 5, 7, 9, which covers each row once.
        static constexpr std::array<std::pair<int, int>, 4> passes { { { 0, 8 }, { 4, 8 }, { 2, 4 }, { 1, 2 } } };
        for (auto const& [start, step] : passes) {
            for (int row = start; row < image.Height; row += step)
                TRY(read_row(row));
        }
    } else {
        for (int row = 0; row < image.Height; ++row)
            TRY(read_row(row));
    }
    return canvas;
}

// ---------------------------------------------------------------------------------------------
// BMP, and the device-independent bitmaps inside ICO files

constexpr uint32_t k_bi_rgb = 0, k_bi_rle8 = 1, k_bi_rle4 = 2, k_bi_bitfields = 3, k_bi_alphabitfields = 6;

// The header fields after checking. Once read_dib has returned one, the sides are within limits,
// the bit depth suits the compression and `pixels` lies within the bytes; the functions below rely
// on this without testing again.
struct Dib {
    uint32_t width { 0 };
    uint32_t height { 0 };
    bool top_down { false };
    uint16_t bits { 0 };
    uint32_t compression { k_bi_rgb };
    // Red, green, blue and alpha masks of 16- and 32-bit pixels; an alpha mask of 0 is opaque.
    std::array<uint32_t, 4> masks {};
    std::vector<std::array<uint8_t, 3>> palette; // red, green, blue
    size_t pixels { 0 }; // offset of the pixel data in the bytes
};

// Where the DIB parts lie: in a BMP file the file header gives the offset of the pixel data; in
// an icon they follow the header and palette directly, and the stored height counts the
// transparency mask below the colour rows too.
enum class DibHost { File, Icon };

// `header_at` is 14 in a BMP file, after the file header, and 0 in an icon. With DibHost::File the
// caller must have made sure of those 14 bytes, as the pixel offset is read at byte 10.
Result<Dib> read_dib(std::string_view bytes, size_t header_at, DibHost host, Format outer)
{
    if (bytes.size() < header_at + 4)
        return damaged_header(outer, "the header ends early");
    // The first field is the header's own size, which also tells the header versions apart.
    // Refusing unknown sizes means that the fixed offsets read below lie within the header.
    uint32_t const header_size = le32(bytes, header_at);
    static constexpr std::array<uint32_t, 6> k_sizes { 12, 40, 52, 56, 108, 124 };
    if (std::find(k_sizes.begin(), k_sizes.end(), header_size) == k_sizes.end())
        return damaged_header(outer, fmt::format("unknown header size {}", header_size));
    if (bytes.size() - header_at < header_size)
        return damaged_header(outer, "the header ends early");

    Dib dib;
    int64_t width = 0, height = 0;
    uint32_t colours_used = 0;
    // The 12-byte header has unsigned 16-bit sides and no compression or colour count, so it stays
    // uncompressed, bottom-up and with a full palette.
    if (header_size == 12) {
        width = le16(bytes, header_at + 4);
        height = le16(bytes, header_at + 6);
        dib.bits = le16(bytes, header_at + 10);
    } else {
        // The sides are signed, so they go through int32_t; the 64-bit variables then let the most
        // negative height be negated without overflow.
        width = int32_t(le32(bytes, header_at + 4));
        height = int32_t(le32(bytes, header_at + 8));
        dib.bits = le16(bytes, header_at + 14);
        dib.compression = le32(bytes, header_at + 16);
        colours_used = le32(bytes, header_at + 32);
    }
    // In a file a negative height marks rows stored from the top. An icon's height is not flipped,
    // so a negative one is refused by the test below.
    if (height < 0 && host == DibHost::File) {
        dib.top_down = true;
        height = -height;
    }
    // A 32-row icon stores 64. A stored height of 1 becomes 0 and is refused.
    if (host == DibHost::Icon)
        height /= 2;
    if (width <= 0 || height <= 0 || !sides_fit(uint64_t(width), uint64_t(height)))
        return damaged_header(outer);
    dib.width = uint32_t(width);
    dib.height = uint32_t(height);

    bool const palette_bits = dib.bits == 1 || dib.bits == 2 || dib.bits == 4 || dib.bits == 8;
    switch (dib.compression) {
    case k_bi_rgb:
        if (!palette_bits && dib.bits != 16 && dib.bits != 24 && dib.bits != 32)
            return damaged_header(outer, fmt::format("{} bits per pixel", dib.bits));
        break;
    case k_bi_rle8:
    case k_bi_rle4:
        // Run-length codes carry whole bytes or half bytes, so each scheme goes with a single
        // depth.
        if (dib.bits != (dib.compression == k_bi_rle8 ? 8 : 4))
            return damaged_header(outer, fmt::format("{} bits per pixel", dib.bits));
        // dib_runs places its rows from the bottom and has no top-down case.
        if (dib.top_down)
            return damaged_header(outer, "run-length data stored top-down");
        break;
    case k_bi_bitfields:
    case k_bi_alphabitfields:
        if (dib.bits != 16 && dib.bits != 32)
            return damaged_header(outer, fmt::format("{} bits per pixel", dib.bits));
        break;
    default:
        return unsupported(outer, fmt::format("compression {}", dib.compression));
    }

    size_t after_header = header_at + header_size;
    if (dib.compression == k_bi_bitfields || dib.compression == k_bi_alphabitfields) {
        // Masks live inside headers of 52 bytes or more and after the 40-byte header otherwise.
        size_t const count = dib.compression == k_bi_alphabitfields || header_size >= 56 ? 4 : 3;
        // One offset serves both layouts. After a 40-byte header the masks are extra bytes, so the
        // palette position moves with them: three masks put it 52 bytes past the header's start.
        // Larger headers already span this offset.
        size_t at = header_at + 40;
        if (header_size == 40)
            after_header += count * 4;
        if (bytes.size() < at + count * 4)
            return damaged_header(outer, "the colour masks end early");
        for (size_t i = 0; i < count; ++i)
            dib.masks[i] = le32(bytes, at + i * 4);
    } else if (dib.bits == 16) {
        // Default 16-bit layout: five bits each for red, green and blue, with the top bit unused.
        dib.masks = { 0x7C00, 0x03E0, 0x001F, 0 };
    } else if (dib.bits == 24 || dib.bits == 32) {
        // The pixel is assembled with its first byte lowest, so the stored order blue, green, red
        // puts red in bits 16 to 23.
        dib.masks = { 0x00FF0000, 0x0000FF00, 0x000000FF, 0 };
    }

    size_t palette_end = after_header;
    if (palette_bits) {
        // The 12-byte header goes with 3-byte entries. Longer headers use 4, of which the last
        // byte is not read.
        size_t const entry = header_size == 12 ? 3 : 4;
        size_t count = size_t(1) << dib.bits;
        // Zero means a full table of 2^bits entries, and a number above that is ignored because no
        // pixel could refer to the extra ones.
        if (colours_used != 0 && colours_used < count)
            count = colours_used;
        size_t limit = bytes.size();
        // In a file the palette must also stop where the pixel data begins. With the palette at
        // byte 54 and pixels at 86, only (86 - 54) / 4 = 8 entries are read, even for a 4-bit
        // image that could have 16.
        if (host == DibHost::File && bytes.size() >= 14)
            limit = std::min<size_t>(limit, std::max<size_t>(le32(bytes, 10), after_header));
        // The inner min keeps the unsigned subtraction from wrapping when the palette would start
        // past the limit. A short palette is accepted; put_index deals with the indices it lacks.
        count = std::min(count, (limit - std::min(limit, after_header)) / entry);
        for (size_t i = 0; i < count; ++i) {
            size_t const at = after_header + i * entry;
            // Entries are stored blue, green, red and kept as red, green, blue.
            dib.palette.push_back({ uint8_t(bytes[at + 2]), uint8_t(bytes[at + 1]), uint8_t(bytes[at]) });
        }
        palette_end = after_header + count * entry;
    }

    dib.pixels = host == DibHost::File ? le32(bytes, 10) : palette_end;
    // Later code subtracts `pixels` from the byte count, which must not wrap.
    if (dib.pixels > bytes.size())
        return damaged_header(outer, "the pixel data lies past the end");
    return dib;
}

// Rows are padded to a multiple of 4 bytes. Five pixels of 24 bits are 120 bits: (120 + 31) / 32 *
// 4 = 16 bytes, one of them padding.
uint64_t dib_stride(uint32_t width, unsigned bits)
{
    return (uint64_t(width) * bits + 31) / 32 * 4;
}

// A mask's channel scaled to 0–255, or `none` when the mask is empty.
uint8_t channel(uint32_t pixel, uint32_t mask, uint8_t none)
{
    // Must come first: an empty mask would make the shift 32 and the divisor zero.
    if (mask == 0)
        return none;
    auto const shift = unsigned(std::countr_zero(mask));
    uint64_t const top = mask >> shift;
    uint64_t const value = (pixel & mask) >> shift;
    // Scales with rounding so that the largest field value becomes 255. For the mask 0x03E0 and
    // the pixel 0x0200 the field is 16 out of 31, giving (4080 + 15) / 31 = 132.
    return uint8_t((value * 255 + top / 2) / top);
}

void put_index(Canvas& canvas, Dib const& dib, uint32_t x, uint32_t y, unsigned index)
{
    // An index past a short palette is drawn opaque black instead of failing the image.
    if (index < dib.palette.size()) {
        auto const& colour = dib.palette[index];
        canvas.set(x, y, colour[0], colour[1], colour[2], 255);
    } else {
        canvas.set(x, y, 0, 0, 0, 255);
    }
}

// Whether the bytes hold every uncompressed row. The final row's padding is often left out by
// writers; its pixels must be there.
bool dib_rows_fit(std::string_view bytes, Dib const& dib)
{
    uint64_t const stride = dib_stride(dib.width, dib.bits);
    uint64_t const last_row = (uint64_t(dib.width) * dib.bits + 7) / 8;
    // Two rows of five 24-bit pixels need 16 + 15 = 31 bytes. read_dib guarantees both a height of
    // at least 1 and a pixel offset within the bytes, so neither subtraction wraps.
    return uint64_t(bytes.size() - dib.pixels) >= stride * (dib.height - 1) + last_row;
}

// Uncompressed rows, which the bytes must hold. Returns whether any pixel had a non-zero alpha
// channel; an image whose every alpha is zero is one whose writer left the byte unused.
bool dib_rows(std::string_view bytes, Dib const& dib, Canvas& canvas, bool use_alpha)
{
    // The loops below read without checking offsets, so dib_decode has to test the same condition
    // first and report it as an error.
    VERIFY(dib_rows_fit(bytes, dib));
    uint64_t const stride = dib_stride(dib.width, dib.bits);
    uint32_t const alpha_mask = use_alpha ? dib.masks[3] : 0;
    bool any_alpha = false;
    for (uint32_t row = 0; row < dib.height; ++row) {
        auto const* line = reinterpret_cast<uint8_t const*>(bytes.data()) + dib.pixels + stride * row;
        // The canvas is top to bottom, so the first stored row of a bottom-up image goes to the
        // last canvas row.
        uint32_t const y = dib.top_down ? row : dib.height - 1 - row;
        for (uint32_t x = 0; x < dib.width; ++x) {
            switch (dib.bits) {
            case 1:
            case 2:
            case 4:
            case 8: {
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12:
                // byte 1, shift 8 - 4 - 4 = 0, the low half. Depths of 1, 2, 4 and 8 never
                // straddle a byte.
                uint64_t const bit = uint64_t(x) * dib.bits;
                unsigned const shift = 8 - dib.bits - unsigned(bit % 8);
                put_index(canvas, dib, x, y, (line[bit / 8] >> shift) & ((1u << dib.bits) - 1));
                break;
            }
            case 16:
            case 24:
            case 32: {
                uint32_t pixel = 0;
                auto const* p = line + size_t(x) * (dib.bits / 8);
                // Builds the value byte by byte, lowest first, so it does not depend on the
                // machine's byte order or on alignment.
                for (unsigned i = 0; i < dib.bits / 8u; ++i)
                    pixel |= uint32_t(p[i]) << (8 * i);
                if (dib.bits == 32 && use_alpha && dib.masks[3] == 0) {
                    // A 32-bit icon without masks keeps its alpha in the top byte.
                    canvas.set(x, y, p[2], p[1], p[0], p[3]);
                    any_alpha |= p[3] != 0;
                    break;
                }
                // With no alpha mask in use the mask is 0 and channel() returns 255, an opaque
                // pixel.
                uint8_t const alpha = channel(pixel, alpha_mask, 255);
                any_alpha |= alpha_mask != 0 && alpha != 0;
                canvas.set(x, y, channel(pixel, dib.masks[0], 0), channel(pixel, dib.masks[1], 0),
                    channel(pixel, dib.masks[2], 0), alpha);
                break;
            }
            // read_dib admits no other depth.
            default:
                VERIFY_NOT_REACHED();
            }
        }
    }
    return any_alpha;
}

// Run-length rows (bottom-up). Pixels the runs skip stay transparent.
Result<void> dib_runs(std::string_view bytes, Dib const& dib, Canvas& canvas, Format outer)
{
    auto const* data = reinterpret_cast<uint8_t const*>(bytes.data());
    // `at` never passes the end: it starts within the bytes and moves only after a length check,
    // so `bytes.size() - at` does not wrap.
    size_t at = dib.pixels;
    uint64_t x = 0, row = 0;
    bool const four = dib.compression == k_bi_rle4;
    // Writes one pixel and advances. The bounds test is needed because a literal run may go past
    // the row and a jump may land outside the image; x still moves on so that later pixels keep
    // their place.
    auto const put = [&](unsigned index) {
        if (x < dib.width && row < dib.height)
            put_index(canvas, dib, uint32_t(x), uint32_t(dib.height - 1 - row), index);
        ++x;
    };
    auto const ends_early = [&] { return damaged(outer, "the run-length data ends early"); };
    // Also ends when the last row is finished, so a file without the end-of-image code is
    // accepted.
    while (row < dib.height) {
        if (bytes.size() - at < 2)
            return ends_early();
        unsigned const count = data[at];
        unsigned const code = data[at + 1];
        at += 2;
        if (count > 0) {
            // A run repeats its code. In 4-bit data the two halves alternate: count 5 with 0x12
            // draws 1, 2, 1, 2, 1. The run stops at the row's edge rather than continuing on the
            // next row.
            for (unsigned i = 0; i < count && x < dib.width; ++i)
                put(four ? (i % 2 == 0 ? code >> 4 : code & 0x0F) : code);
            continue;
        }
        // With a count of zero the second byte is a command: 0 ends the row, 1 ends the image, 2
        // moves right and on by the next two bytes, and 3 or more is the length of a literal run.
        if (code == 0) {
            x = 0;
            ++row;
        } else if (code == 1) {
            return {};
        } else if (code == 2) {
            if (bytes.size() - at < 2)
                return ends_early();
            x += data[at];
            row += data[at + 1];
            at += 2;
        } else {
            // Literal runs are padded to an even number of bytes. Five 4-bit pixels take 3 bytes
            // and are padded to 4; five 8-bit pixels take 5, padded to 6.
            size_t const length = four ? (code + 1) / 2 : code;
            size_t const padded = length + length % 2;
            if (bytes.size() - at < length)
                return ends_early();
            for (unsigned i = 0; i < code; ++i) {
                unsigned const byte = data[at + (four ? i / 2 : i)];
                put(four ? (i % 2 == 0 ? byte >> 4 : byte & 0x0F) : byte);
            }
            // The pixels themselves were required above, but the padding byte may be missing at
            // the very end of the data.
            at += std::min(padded, bytes.size() - at);
        }
    }
    return {};
}

Result<Canvas> dib_decode(std::string_view bytes, Dib const& dib, DibHost host, Format outer)
{
    if (dib.compression == k_bi_rle8 || dib.compression == k_bi_rle4) {
        Canvas canvas(dib.width, dib.height);
        TRY(dib_runs(bytes, dib, canvas, outer));
        return canvas;
    }
    // Checked before the canvas is made, so that a short file claiming a large image costs
    // nothing.
    if (!dib_rows_fit(bytes, dib))
        return damaged(outer, "the pixel data ends early");
    Canvas canvas(dib.width, dib.height);
    bool const icon = host == DibHost::Icon;
    // For an icon the alpha channel is requested even without a mask, since a 32-bit one may keep
    // it in the top byte.
    bool const any_alpha = dib_rows(bytes, dib, canvas, icon || dib.masks[3] != 0);
    bool const alpha_channel = (icon && dib.bits == 32) || dib.masks[3] != 0;
    // An alpha channel that is zero everywhere would hide the image, so it is taken as unused and
    // made opaque. This must happen before the icon mask is applied, which would otherwise be
    // overwritten.
    if (alpha_channel && !any_alpha) {
        for (size_t i = 3; i < canvas.rgba.size(); i += 4)
            canvas.rgba[i] = 255;
    }
    // An icon's transparency mask follows its colour rows: one bit per pixel, bottom-up, 1 for
    // transparent. An image with its own alpha channel does not need it; a missing mask is none.
    if (icon && !(alpha_channel && any_alpha)) {
        // The mask starts after the full stride of every colour row and has its own padding: at 48
        // pixels wide a mask row takes 8 bytes, not 6.
        uint64_t const colour_bytes = dib_stride(dib.width, dib.bits) * dib.height;
        uint64_t const mask_stride = dib_stride(dib.width, 1);
        uint64_t const mask_at = dib.pixels + colour_bytes;
        if (mask_at + mask_stride * dib.height <= bytes.size()) {
            auto const* mask = reinterpret_cast<uint8_t const*>(bytes.data()) + mask_at;
            for (uint32_t row = 0; row < dib.height; ++row) {
                for (uint32_t x = 0; x < dib.width; ++x) {
                    // The leftmost pixel is the highest bit. Only the alpha byte changes; the
                    // colour stays.
                    if ((mask[mask_stride * row + x / 8] >> (7 - x % 8)) & 1)
                        canvas.pixel(x, dib.height - 1 - row)[3] = 0;
                }
            }
        }
    }
    return canvas;
}

Result<Header> bmp_header(std::string_view bytes)
{
    // The 14 bytes of the file header must be there before read_dib, which takes the pixel offset
    // from bytes 10 to 13.
    if (bytes.size() < 14)
        return damaged_header(Format::Bmp, "the header ends early");
    auto const dib = TRY(read_dib(bytes, 14, DibHost::File, Format::Bmp));
    return Header { Format::Bmp, dib.width, dib.height };
}

Result<Canvas> bmp_decode(std::string_view bytes, uint64_t max_pixels)
{
    if (bytes.size() < 14)
        return damaged_header(Format::Bmp, "the header ends early");
    auto const dib = TRY(read_dib(bytes, 14, DibHost::File, Format::Bmp));
    if (uint64_t(dib.width) * dib.height > max_pixels)
        return over_limit();
    return dib_decode(bytes, dib, DibHost::File, Format::Bmp);
}

// ---------------------------------------------------------------------------------------------
// ICO and CUR: a directory of images, each a PNG file or a DIB; the largest one is used.

struct IconEntry {
    // A view into the icon file, not a copy, so it is valid only as long as the caller's bytes.
    std::string_view bytes;
    Header header;
};

// Chooses by the size in each image's own header; the sizes in the directory entries are not used.
// An entry that cannot be read is passed over, and the file fails only when none is left.
Result<IconEntry> ico_choose(std::string_view bytes)
{
    if (bytes.size() < 6)
        return damaged_header(Format::Ico, "the directory ends early");
    size_t const count = le16(bytes, 4);
    if (count == 0)
        return damaged_header(Format::Ico, "the directory is empty");
    // A 6-byte header and 16 bytes for each entry, so two images need 38 bytes. After this check
    // the directory reads below stay in bounds.
    if (bytes.size() < 6 + count * 16)
        return damaged_header(Format::Ico, "the directory ends early");
    std::optional<IconEntry> best;
    for (size_t i = 0; i < count; ++i) {
        size_t const at = 6 + i * 16;
        uint64_t const size = le32(bytes, at + 8);
        uint64_t const offset = le32(bytes, at + 12);
        if (offset >= bytes.size())
            continue;
        // A length that runs past the file is cut to what is there. Offsets inside the image are
        // then relative to `data`, which is why read_dib gets 0.
        auto const data = bytes.substr(size_t(offset), size_t(std::min<uint64_t>(size, bytes.size() - offset)));
        std::optional<Header> header;
        if (is_png(data)) {
            if (auto png = png_header(data, Format::Ico); png.is_ok())
                header = *png;
        } else if (auto dib = read_dib(data, 0, DibHost::Icon, Format::Ico); dib.is_ok()) {
            header = Header { Format::Ico, dib->width, dib->height };
        }
        // The strict comparison keeps the first of several images of equal size.
        if (header && (!best || header->pixels() > best->header.pixels()))
            best = IconEntry { data, *header };
    }
    if (!best)
        return damaged_header(Format::Ico, "no readable image");
    return *best;
}

Result<Header> ico_header(std::string_view bytes)
{
    return TRY(ico_choose(bytes)).header;
}

Result<Canvas> ico_decode(std::string_view bytes, uint64_t max_pixels)
{
    auto const entry = TRY(ico_choose(bytes));
    if (entry.header.pixels() > max_pixels)
        return over_limit();
    if (is_png(entry.bytes))
        return png_decode(entry.bytes, Format::Ico, max_pixels);
    // The header is parsed a second time because the chosen entry carries just its size, not the
    // palette, masks and pixel offset needed here.
    auto const dib = TRY(read_dib(entry.bytes, 0, DibHost::Icon, Format::Ico));
    return dib_decode(entry.bytes, dib, DibHost::Icon, Format::Ico);
}

// ---------------------------------------------------------------------------------------------
// WBMP: type 0 only, one bit per pixel, 1 for white.

constexpr uint32_t k_max_wbmp_side = 0xFFFF;

struct WbmpLayout {
    uint32_t width;
    uint32_t height;
    // Offset of the first pixel byte, known only after both variable-length sides have been read.
    size_t pixels;
};

// A multi-byte integer: 7 bits per byte, most significant first, the top bit set on every byte
// but the last.
std::optional<uint32_t> wbmp_integer(std::string_view bytes, size_t& at)
{
    // The bytes 0x81 0x00 give 1 << 7 | 0 = 128. At most four bytes are read, 28 bits in all, so
    // the value cannot overflow; a fourth byte that still has its top bit set is refused.
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= bytes.size())
            return std::nullopt;
        // Advances the caller's offset, so the next call continues with the following integer.
        auto const byte = uint8_t(bytes[at++]);
        value = value << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0)
            return value;
    }
    return std::nullopt;
}

// The format has no magic number, so this serves both as recogniser and as header reader, and
// refuses anything implausible.
std::optional<WbmpLayout> wbmp_layout(std::string_view bytes)
{
    // Type 0, then a fixed header byte without extension headers.
    if (bytes.size() < 4 || bytes[0] != 0 || (uint8_t(bytes[1]) & 0x9F) != 0)
        return std::nullopt;
    size_t at = 2;
    auto const width = wbmp_integer(bytes, at);
    // The height follows the width directly, so it can be read only once the width has been.
    auto const height = width ? wbmp_integer(bytes, at) : std::nullopt;
    if (!width || !height || *width == 0 || *height == 0 || *width > k_max_wbmp_side || *height > k_max_wbmp_side)
        return std::nullopt;
    return WbmpLayout { *width, *height, at };
}

Result<Canvas> wbmp_decode(std::string_view bytes, uint64_t max_pixels)
{
    auto const layout = wbmp_layout(bytes);
    // Callers must have recognised the bytes as WBMP first, which means that this same function
    // has already succeeded on them.
    VERIFY(layout.has_value());
    if (uint64_t(layout->width) * layout->height > max_pixels)
        return over_limit();
    // Rows are padded to whole bytes: 10 pixels take 2 bytes.
    size_t const stride = (size_t(layout->width) + 7) / 8;
    if (bytes.size() - layout->pixels < stride * layout->height)
        return damaged(Format::Wbmp, "the pixel data ends early");
    Canvas canvas(layout->width, layout->height);
    auto const* data = reinterpret_cast<uint8_t const*>(bytes.data()) + layout->pixels;
    for (uint32_t y = 0; y < layout->height; ++y) {
        for (uint32_t x = 0; x < layout->width; ++x) {
            uint8_t const level = (data[stride * y + x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
            canvas.set(x, y, level, level, level, 255);
        }
    }
    return canvas;
}

// ---------------------------------------------------------------------------------------------

std::optional<Format> recognise(std::string_view bytes)
{
    // The formats with a real signature are tested first, and WBMP last, because its check accepts
    // much looser data.
    if (is_png(bytes))
        return Format::Png;
    if (is_jpeg(bytes))
        return Format::Jpeg;
    if (is_gif(bytes))
        return Format::Gif;
    if (is_webp(bytes))
        return Format::Webp;
    if (is_bmp(bytes))
        return Format::Bmp;
    // Before WBMP, whose loose signature an icon directory also fits.
    if (is_ico(bytes))
        return Format::Ico;
    if (wbmp_layout(bytes))
        return Format::Wbmp;
    return std::nullopt;
}

uint8_t premultiply(uint8_t colour, uint8_t alpha)
{
    // Rounded to the nearest value: colour 200 at alpha 128 gives (25600 + 127) / 255 = 100. Alpha
    // 255 leaves the colour unchanged and alpha 0 gives 0.
    return uint8_t((unsigned(colour) * alpha + 127) / 255);
}

// Takes the canvas by value and moves its pixels into the image, then converts them in place, as
// each layout uses 4 bytes per pixel.
Image finish(Canvas canvas, PixelFormat format)
{
    Image image;
    image.width = canvas.width;
    image.height = canvas.height;
    image.format = format;
    image.pixels = std::move(canvas.rgba);
    if (format == PixelFormat::Rgba8)
        return image;
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        auto* p = image.pixels.data() + i;
        uint8_t const a = p[3];
        uint8_t const r = premultiply(p[0], a), g = premultiply(p[1], a), b = premultiply(p[2], a);
        if (format == PixelFormat::Rgba8Premultiplied) {
            p[0] = r;
            p[1] = g;
            p[2] = b;
        } else {
            // The remaining layout is a native 32-bit word with alpha in the top byte, so its byte
            // order in memory depends on the machine: blue comes first on a little-endian one.
            // memcpy avoids an alignment or aliasing assumption.
            uint32_t const word = uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
            std::memcpy(p, &word, 4);
        }
    }
    return image;
}

}

std::string_view format_name(Format format)
{
    switch (format) {
    case Format::Png:
        return "PNG";
    case Format::Jpeg:
        return "JPEG";
    case Format::Webp:
        return "WebP";
    case Format::Gif:
        return "GIF";
    case Format::Bmp:
        return "BMP";
    case Format::Ico:
        return "ICO";
    case Format::Wbmp:
        return "WBMP";
    }
    VERIFY_NOT_REACHED();
}

Result<Header> read_header(std::string_view bytes)
{
    auto const format = recognise(bytes);
    if (!format)
        return unsupported_format();
    switch (*format) {
    case Format::Png:
        return png_header(bytes, Format::Png);
    case Format::Jpeg:
        return jpeg_header(bytes);
    case Format::Webp:
        return webp_header(bytes);
    case Format::Gif:
        return gif_header(bytes);
    case Format::Bmp:
        return bmp_header(bytes);
    case Format::Ico:
        return ico_header(bytes);
    case Format::Wbmp: {
        // Dereferenced without a test because recognise() reports WBMP only when this call yields
        // a layout.
        auto const layout = wbmp_layout(bytes);
        return Header { Format::Wbmp, layout->width, layout->height };
    }
    }
    VERIFY_NOT_REACHED();
}

// Reads the header first, so the format and budget are settled before pixel work starts; the
// chosen decoder then opens the bytes afresh. An icon is budgeted by the image ico_choose picks,
// not by its other entries.
Result<Image> decode(std::string_view bytes, PixelFormat format, uint64_t max_pixels)
{
    auto const header = TRY(read_header(bytes));
    if (header.pixels() > max_pixels)
        return over_limit();
    // The switch sits in a lambda so that one TRY passes on the error of whichever decoder ran.
    auto canvas = TRY([&]() -> Result<Canvas> {
        switch (header.format) {
        case Format::Png:
            return png_decode(bytes, Format::Png, max_pixels);
        case Format::Jpeg:
            return jpeg_decode(bytes, max_pixels);
        case Format::Webp:
            return webp_decode(bytes, max_pixels);
        case Format::Gif:
            return gif_decode(bytes, max_pixels);
        case Format::Bmp:
            return bmp_decode(bytes, max_pixels);
        case Format::Ico:
            return ico_decode(bytes, max_pixels);
        case Format::Wbmp:
            return wbmp_decode(bytes, max_pixels);
        }
        VERIFY_NOT_REACHED();
    }());
    return finish(std::move(canvas), format);
}

}
