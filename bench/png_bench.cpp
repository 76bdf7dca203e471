// Encoding a 1920 × 1080 slide frame to PNG with our libpng encoder at both settings (every filter
// at zlib level 6 for pages, the sub filter at level 1 for viewports), against Cairo's own PNG
// writer on the same pixels, the anchor, and against libpng writing the same rows one by one on
// one thread at the same settings (how the encoder worked before it encoded large images in
// strips on several threads). The frame is drawn once through the display-list
// player: a gradient background, two cards with blurred drop shadows and 40 rounded, gradient
// tiles; drawing it is measured too.
#include "render/drawing/display_list.h"
#include "render/output/player.h"
#include "render/output/png.h"
#include "reporter.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <cstring>
#include <memory>
#include <png.h>
#include <string>
#include <vector>

namespace {

// Also the box of every gradient and the size of the Cairo surface, so one frame is 1920 × 1080 ×
// 4 = 8,294,400 bytes of pixels.
constexpr int k_width = 1920;
constexpr int k_height = 1080;

// Start and end are in frame pixels, and the box stays the whole frame even for a small shape: a
// tile passes its own two corners, so its colours run from corner to corner of that tile.
render::Paint linear(render::ColorF from, render::ColorF to, render::Point start, render::Point end)
{
    render::Gradient gradient;
    gradient.stops = { { from, 0 }, { to, 1 } };
    gradient.start = start;
    gradient.end = end;
    gradient.box = { k_width, k_height };
    return { render::BlendMode::Normal, gradient, 1 };
}

// Takes a position and a size but hands the path its edges: (120, 140, 800, 380) becomes left 120,
// top 140, right 920, bottom 520. The background uses radius 0 for square corners.
render::Path rounded(float x, float y, float width, float height, float radius)
{
    render::Path path;
    render::CornerRadii const r { radius, radius };
    path.add_rounded_rect({ x, y, x + width, y + height }, { r, r, r, r }, render::Direction::Clockwise);
    return path;
}

render::DisplayList slide()
{
    render::Canvas canvas;
    canvas.fill(rounded(0, 0, k_width, k_height, 0),
        linear({ 0.06f, 0.09f, 0.13f, 1 }, { 0.18f, 0.32f, 0.55f, 1 }, { 0, 0 }, { k_width, k_height }));
    // The cards span x 120 to 920 and 980 to 1780, which leaves 60 pixels between them. Each
    // shadow is recorded before its card, since what is recorded later is painted on top.
    for (int card = 0; card < 2; ++card) {
        auto const x = 120.0f + card * 860;
        canvas.shadow({ render::ShadowKind::Drop, rounded(x, 140, 800, 380, 24), { 0, 0, 0, 0.35f }, 24, { 0, 12 } });
        canvas.fill(rounded(x, 140, 800, 380, 24), { render::BlendMode::Normal, render::ColorF { 1, 1, 1, 0.92f }, 1 });
    }
    // Ten tiles a row, four rows. k / 10 must stay an integer division to give the row: tile 23 is
    // in column 3, row 2, at x = 120 + 516 = 636 and y = 600 + 220 = 820. The last tile ends at
    // (1820, 1020), inside the frame. The colours shift with k, so no two tiles are alike.
    for (int k = 0; k < 40; ++k) {
        auto const x = 120.0f + (k % 10) * 172;
        auto const y = 600.0f + float(k / 10) * 110;
        canvas.fill(rounded(x, y, 152, 90, 14),
            linear({ 0.9f, 0.3f + 0.01f * k, 0.2f, 1 }, { 0.2f, 0.4f, 0.9f - 0.01f * k, 1 }, { x, y },
                { x + 152, y + 90 }));
    }
    return canvas.take();
}

// A failed play ends the process, so a half-drawn frame is never timed or encoded.
void play_or_fail(render::DisplayList const& list, cairo_t* context)
{
    if (auto const played = render::play(list, context); played.is_error())
        bench::fail(played.error().full_text());
}

struct Frame {
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface {
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, k_width, k_height), cairo_surface_destroy
    };

    Frame()
    {
        // The context is only needed while drawing; the surface outlives it and keeps the pixels.
        auto* context = cairo_create(surface.get());
        play_or_fail(slide(), context);
        cairo_destroy(context);
        // Cairo requires a flush before the pixels are read directly, as view() does.
        cairo_surface_flush(surface.get());
    }

    // Borrows the surface's memory, so the view must not outlive the Frame. The stride is asked of
    // Cairo because rows may be padded.
    render::PixelView view() const
    {
        return { cairo_image_surface_get_data(surface.get()), k_width, k_height,
            size_t(cairo_image_surface_get_stride(surface.get())) };
    }
};

Frame const& frame()
{
    static Frame const made;
    return made;
}

void BM_PlaySlide(benchmark::State& state)
{
    // Recorded once, outside the loop: the time covers playing the list, not building it.
    auto const list = slide();
    // A surface of its own, because the loop draws over it and the frame() shared by the encoders
    // has to stay unchanged.
    Frame target;
    for (auto _ : state) {
        auto* context = cairo_create(target.surface.get());
        // Wipes the previous iteration's picture, so each one blends onto transparent pixels as
        // the first drawing did. OVER is then put back for the slide itself. The wipe is part of
        // the measured time.
        cairo_set_operator(context, CAIRO_OPERATOR_CLEAR);
        cairo_paint(context);
        cairo_set_operator(context, CAIRO_OPERATOR_OVER);
        play_or_fail(list, context);
        cairo_destroy(context);
        cairo_surface_flush(target.surface.get());
    }
}
BENCHMARK(BM_PlaySlide)->Name("play_slide")->Unit(benchmark::kMillisecond)->MinTime(2);

void encode(benchmark::State& state, render::PngEncoding encoding)
{
    size_t bytes = 0;
    for (auto _ : state) {
        auto const png = bench::checked(render::encode_png(frame().view(), encoding));
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    // The size of the last iteration's file, in units of 1000 bytes, shown beside the time so that
    // speed can be weighed against compression.
    state.counters["kB"] = double(bytes) / 1000;
}

void BM_EncodeCompact(benchmark::State& state)
{
    encode(state, render::PngEncoding::Compact);
}
BENCHMARK(BM_EncodeCompact)->Name("encode_page_png")->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_EncodeFast(benchmark::State& state)
{
    encode(state, render::PngEncoding::Fast);
}
BENCHMARK(BM_EncodeFast)->Name("encode_viewport_png")->Unit(benchmark::kMillisecond)->MinTime(2);

// libpng's own row-by-row writer at the setting's filters and level, the rows unpremultiplied with
// rounding as the encoder does.
std::string libpng_rows(render::PixelView pixels, render::PngEncoding encoding)
{
    std::string out;
    auto* png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    auto* info = png_create_info_struct(png);
    // libpng hands over the file in pieces, and the callback appends each to `out` through the io
    // pointer, so `out` must stay in place until the writer is done.
    png_set_write_fn(
        png, &out,
        [](png_structp png, png_bytep data, size_t length) {
            static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char const*>(data), length);
        },
        nullptr);
    png_set_IHDR(png, info, pixels.width, pixels.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    auto const page = encoding == render::PngEncoding::Compact;
    // Filters and level are set before the first row, when libpng sets up its row buffers and its
    // zlib stream.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, page ? PNG_ALL_FILTERS : PNG_FILTER_SUB);
    png_set_compression_level(png, page ? 6 : 1);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(pixels.width) * 4);
    for (uint32_t y = 0; y < pixels.height; ++y) {
        for (uint32_t x = 0; x < pixels.width; ++x) {
            uint32_t word;
            // A Cairo ARGB32 pixel is a native-endian 32-bit word with alpha in the top byte, so
            // the shifts below hold on either byte order. memcpy reads it without alignment or
            // aliasing trouble.
            std::memcpy(&word, pixels.data + y * pixels.stride + size_t(x) * 4, 4);
            auto const alpha = word >> 24;
            // Adding alpha / 2 rounds to nearest: colour 64 at alpha 128 gives (16320 + 64) / 128
            // = 128. A premultiplied colour is at most its alpha, so the result stays within 255.
            // Alpha 0 is answered first, as it would divide by zero.
            auto const straight
                = [&](uint32_t colour) { return alpha == 0 ? 0 : uint8_t((colour * 255 + alpha / 2) / alpha); };
            auto* out_pixel = row.data() + size_t(x) * 4;
            out_pixel[0] = straight(word >> 16 & 0xFF);
            out_pixel[1] = straight(word >> 8 & 0xFF);
            out_pixel[2] = straight(word & 0xFF);
            out_pixel[3] = uint8_t(alpha);
        }
        png_write_row(png, row.data());
    }
    // Writes the closing chunk; without it `out` would be a truncated PNG.
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

void libpng_rows_bench(benchmark::State& state, render::PngEncoding encoding)
{
    size_t bytes = 0;
    for (auto _ : state) {
        auto const png = libpng_rows(frame().view(), encoding);
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["kB"] = double(bytes) / 1000;
}

void BM_LibpngRowsPage(benchmark::State& state)
{
    libpng_rows_bench(state, render::PngEncoding::Compact);
}
BENCHMARK(BM_LibpngRowsPage)->Name("libpng_rows_page_png")->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_LibpngRowsViewport(benchmark::State& state)
{
    libpng_rows_bench(state, render::PngEncoding::Fast);
}
BENCHMARK(BM_LibpngRowsViewport)->Name("libpng_rows_viewport_png")->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_AnchorCairoPng(benchmark::State& state)
{
    size_t bytes = 0;
    for (auto _ : state) {
        std::string png;
        // Cairo starts from the same premultiplied surface and does its own conversion, so that
        // work is timed here as it is in the other encoders.
        cairo_surface_write_to_png_stream(
            frame().surface.get(),
            [](void* closure, unsigned char const* data, unsigned int length) {
                static_cast<std::string*>(closure)->append(reinterpret_cast<char const*>(data), length);
                return CAIRO_STATUS_SUCCESS;
            },
            &png);
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["kB"] = double(bytes) / 1000;
}
BENCHMARK(BM_AnchorCairoPng)->Name("anchor_cairo_png")->Unit(benchmark::kMillisecond)->MinTime(2);

}

int main(int argc, char** argv)
{
    // Draws the shared frame now, so that its first use inside a timed loop does not pay for the
    // drawing.
    frame();
    bench::Reporter reporter;
    if (!bench::run(argc, argv, reporter))
        return 1;
    // The names must match those given to Name() above. Below 1x means the first of the two is
    // faster.
    bench::print_ratio(reporter, "encode_page_png", "anchor_cairo_png");
    bench::print_ratio(reporter, "encode_viewport_png", "anchor_cairo_png");
    bench::print_ratio(reporter, "encode_page_png", "libpng_rows_page_png");
    bench::print_ratio(reporter, "encode_viewport_png", "libpng_rows_viewport_png");
    return 0;
}
