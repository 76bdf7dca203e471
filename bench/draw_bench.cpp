// The benchmark slide (bench/benchmark_slide.py: a full-frame gradient, two cards with blurred
// shadows, 40 rounded rectangles filled and stroked, 20 text blocks in Inter at three weights,
// 1920 × 1080) laid out, drawn and encoded to PNG by the renderer, from the document each time.
// The floor: raw Cairo drawing the same primitives (the glyph runs shaped once beforehand, the
// shadows' masks blurred by three box passes) and libpng encoding the frame at the page image's
// settings (every row filter, zlib level 6). And the slide to PDF in memory, against raw Cairo
// drawing the same primitives onto a PDF surface.
#include "document/document.h"
#include "render/drawing/display_list.h"
#include "render/fonts/face.h"
#include "render/page/page_layout.h"
#include "render/renderer.h"
#include "reporter.h"

#include <algorithm>
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <png.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int k_width = 1920;
constexpr int k_height = 1080;

Document const& slide()
{
    static Document const document = [] {
        std::ifstream file(LUMORA_BENCHMARK_SLIDE);
        std::stringstream text;
        text << file.rdbuf();
        return bench::checked(Document::parse_scoped(LUMORA_BENCHMARK_SLIDE, text.str(), "/"));
    }();
    return document;
}

void draw_and_encode(benchmark::State& state)
{
    for (auto _ : state) {
        auto const renderer = bench::checked(render::Renderer::create());
        auto const page = bench::checked(renderer.layout(slide(), "slide"));
        auto const png = bench::checked(renderer.png(page, 1));
        benchmark::DoNotOptimize(png.data());
    }
}

// One glyph run of the slide as the floor draws it: page coordinates, the run's face and colour.
struct FloorRun {
    render::FaceHandle face;
    float size { 0 };
    std::vector<cairo_glyph_t> glyphs;
};

// The slide's text, laid out once by the renderer: every glyph run moved to page coordinates.
std::vector<FloorRun> floor_runs()
{
    auto const renderer = bench::checked(render::Renderer::create());
    auto const page = bench::checked(renderer.layout(slide(), "slide"));
    render::Canvas canvas;
    bench::checked(renderer.draw_node(page.root, page, canvas));
    std::vector<FloorRun> runs;
    // The slide nests no transform but translations, each inside a save.
    std::vector<render::Point> offsets { { 0, 0 } };
    for (auto const& command : canvas.list().commands) {
        if (std::holds_alternative<render::SaveCommand>(command)
            || std::holds_alternative<render::BeginLayerCommand>(command))
            offsets.push_back(offsets.back());
        else if (std::holds_alternative<render::RestoreCommand>(command)
            || std::holds_alternative<render::EndLayerCommand>(command))
            offsets.pop_back();
        else if (auto const* move = std::get_if<render::TransformCommand>(&command))
            offsets.back() = { offsets.back().x + move->matrix.x0, offsets.back().y + move->matrix.y0 };
        else if (auto const* glyphs = std::get_if<render::GlyphsCommand>(&command)) {
            FloorRun run { glyphs->face, glyphs->font_size, {} };
            for (size_t i = 0; i < glyphs->glyphs.size(); ++i)
                run.glyphs.push_back({ glyphs->glyphs[i], double(offsets.back().x + glyphs->positions[i].x),
                    double(offsets.back().y + glyphs->positions[i].y) });
            runs.push_back(std::move(run));
        }
    }
    if (runs.empty())
        bench::fail("The benchmark slide drew no text");
    return runs;
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// One box pass of `radius` along rows (step 1) or columns (step = stride) of an A8 plane.
void box_pass(uint8_t* data, int count, int lines, int step, int line_step, int radius, std::vector<uint8_t>& line)
{
    line.resize(size_t(count));
    int const window = 2 * radius + 1;
    for (int l = 0; l < lines; ++l) {
        uint8_t* start = data + ptrdiff_t(l) * line_step;
        for (int i = 0; i < count; ++i)
            line[size_t(i)] = start[ptrdiff_t(i) * step];
        int sum = 0;
        for (int i = -radius; i <= radius; ++i)
            sum += (i >= 0 && i < count) ? line[size_t(i)] : 0;
        for (int i = 0; i < count; ++i) {
            start[ptrdiff_t(i) * step] = uint8_t(sum / window);
            int const out = i - radius;
            int const in = i + radius + 1;
            sum += (in < count ? line[size_t(in)] : 0) - (out >= 0 ? line[size_t(out)] : 0);
        }
    }
}

// A blurred shadow of a rounded rectangle: its mask drawn and blurred at `scale` pixels per unit
// (the PDF output's images are rasterised at twice the page at least).
void blurred_shadow(cairo_t* cr, double x, double y, double w, double h, double r, double sigma, double scale = 1)
{
    int const margin = int(std::ceil(3 * sigma * scale));
    int const mw = int(w * scale) + 2 * margin;
    int const mh = int(h * scale) + 2 * margin;
    auto* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, mw, mh);
    auto* mc = cairo_create(mask);
    cairo_translate(mc, margin, margin);
    cairo_scale(mc, scale, scale);
    rounded_rect(mc, 0, 0, w, h, r);
    cairo_fill(mc);
    cairo_destroy(mc);
    cairo_surface_flush(mask);
    auto* data = cairo_image_surface_get_data(mask);
    int const stride = cairo_image_surface_get_stride(mask);
    int const radius = int(std::lround(sigma * scale * 3 * std::sqrt(2 * M_PI) / 4 / 2));
    std::vector<uint8_t> line;
    for (int pass = 0; pass < 3; ++pass) {
        box_pass(data, mw, mh, 1, stride, radius, line);
        box_pass(data, mh, mw, stride, 1, radius, line);
    }
    cairo_surface_mark_dirty(mask);
    cairo_save(cr);
    cairo_translate(cr, x - margin / scale, y - margin / scale);
    cairo_scale(cr, 1 / scale, 1 / scale);
    cairo_set_source_rgba(cr, 0, 0, 0, 0x59 / 255.0);
    cairo_mask_surface(cr, mask, 0, 0);
    cairo_restore(cr);
    cairo_surface_destroy(mask);
}

void png_write(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<char const*>(data), length);
}

std::string encode(cairo_surface_t* surface)
{
    cairo_surface_flush(surface);
    auto const* pixels = cairo_image_surface_get_data(surface);
    int const stride = cairo_image_surface_get_stride(surface);
    std::string out;
    auto* png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    auto* info = png_create_info_struct(png);
    png_set_write_fn(png, &out, png_write, nullptr);
    png_set_IHDR(png, info, k_width, k_height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(k_width) * 4);
    for (int y = 0; y < k_height; ++y) {
        auto const* words = reinterpret_cast<uint32_t const*>(pixels + ptrdiff_t(y) * stride);
        for (int x = 0; x < k_width; ++x) {
            uint32_t const p = words[x];
            uint32_t const a = p >> 24;
            auto* o = &row[size_t(x) * 4];
            auto const channel = [&](uint32_t c) { return a == 0 ? 0 : uint8_t((c * 255 + a / 2) / a); };
            o[0] = channel((p >> 16) & 0xFF);
            o[1] = channel((p >> 8) & 0xFF);
            o[2] = channel(p & 0xFF);
            o[3] = uint8_t(a);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The slide's primitives as raw Cairo draws them, the shadows' masks at `shadow_scale`.
void draw_primitives(cairo_t* cr, std::vector<FloorRun> const& runs,
    std::map<render::Face const*, cairo_font_face_t*> const& faces, double shadow_scale)
{
    auto* background = cairo_pattern_create_linear(0, 0, k_width, 0);
    cairo_pattern_add_color_stop_rgb(background, 0, 0xdf / 255.0, 0xe7 / 255.0, 0xf2 / 255.0);
    cairo_pattern_add_color_stop_rgb(background, 1, 0x8f / 255.0, 0xa7 / 255.0, 0xc7 / 255.0);
    cairo_set_source(cr, background);
    cairo_paint(cr);
    cairo_pattern_destroy(background);
    for (int card = 0; card < 2; ++card) {
        double const x = 120 + card * 860;
        blurred_shadow(cr, x, 120 + 16, 760, 360, 24, 24, shadow_scale);
        rounded_rect(cr, x, 120, 760, 360, 24);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill(cr);
    }
    static constexpr uint32_t colors[] = { 0xe63946, 0xf1c453, 0x2a9d8f, 0x3366ff, 0xff6a3d };
    cairo_set_line_width(cr, 2);
    for (int i = 0; i < 40; ++i) {
        double const x = 120 + (i % 10) * 170;
        double const y = 540 + (i / 10) * 120;
        double const r = 8 + i % 5 * 4;
        auto const color = colors[i % 5];
        rounded_rect(cr, x, y, 150, 100, r);
        cairo_set_source_rgb(cr, (color >> 16) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0);
        cairo_fill(cr);
        rounded_rect(cr, x + 1, y + 1, 148, 98, r - 1);
        cairo_set_source_rgb(cr, 0x10 / 255.0, 0x18 / 255.0, 0x20 / 255.0);
        cairo_stroke(cr);
    }
    for (auto const& run : runs) {
        cairo_set_font_face(cr, faces.at(run.face.get()));
        cairo_set_font_size(cr, run.size);
        cairo_show_glyphs(cr, run.glyphs.data(), int(run.glyphs.size()));
    }
}

// One Cairo face for each face the runs use, made once before the timing starts.
std::map<render::Face const*, cairo_font_face_t*> cairo_faces(std::vector<FloorRun> const& runs)
{
    std::map<render::Face const*, cairo_font_face_t*> faces;
    for (auto const& run : runs) {
        if (!faces.contains(run.face.get()))
            faces[run.face.get()] = cairo_ft_font_face_create_for_ft_face(run.face->ft_face(), 0);
    }
    return faces;
}

void release(std::map<render::Face const*, cairo_font_face_t*> const& faces)
{
    for (auto const& [face, cairo_face] : faces)
        cairo_font_face_destroy(cairo_face);
}

void raw_cairo_and_libpng(benchmark::State& state)
{
    auto const runs = floor_runs();
    auto const faces = cairo_faces(runs);
    for (auto _ : state) {
        auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, k_width, k_height);
        auto* cr = cairo_create(surface);
        draw_primitives(cr, runs, faces, 1);
        cairo_destroy(cr);
        auto const png = encode(surface);
        benchmark::DoNotOptimize(png.data());
        cairo_surface_destroy(surface);
    }
    release(faces);
}

void slide_to_pdf(benchmark::State& state)
{
    for (auto _ : state) {
        auto const renderer = bench::checked(render::Renderer::create());
        auto const page = bench::checked(renderer.layout(slide(), "slide"));
        auto const pdf = bench::checked(renderer.pdf_named(std::vector { page }, "legacy", "Benchmark"));
        benchmark::DoNotOptimize(pdf.data());
    }
}

cairo_status_t append_bytes(void* closure, unsigned char const* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<char const*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The floor of PDF output: raw Cairo drawing the same primitives onto a PDF surface in memory,
// the shadows' masks at twice the page, as the PDF output rasterises them.
void raw_cairo_pdf(benchmark::State& state)
{
    auto const runs = floor_runs();
    auto const faces = cairo_faces(runs);
    for (auto _ : state) {
        std::string pdf;
        auto* surface = cairo_pdf_surface_create_for_stream(append_bytes, &pdf, k_width, k_height);
        auto* cr = cairo_create(surface);
        draw_primitives(cr, runs, faces, 2);
        cairo_destroy(cr);
        cairo_surface_finish(surface);
        cairo_surface_destroy(surface);
        benchmark::DoNotOptimize(pdf.data());
    }
    release(faces);
}

BENCHMARK(draw_and_encode)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(raw_cairo_and_libpng)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(slide_to_pdf)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(raw_cairo_pdf)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}

int main(int argc, char** argv)
{
    bench::Reporter reporter;
    if (!bench::run(argc, argv, reporter))
        return 1;
    bench::print_ratio(reporter, "draw_and_encode", "raw_cairo_and_libpng");
    bench::print_ratio(reporter, "slide_to_pdf", "raw_cairo_pdf");
    return 0;
}
