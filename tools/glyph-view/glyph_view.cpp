// Draws the glyph runs of a text node's paragraph to a PNG, for looking at by eye: each run with
// Cairo from its FreeType face, in black, with the line boxes in light grey. Test-only; the
// product's drawing goes through the display list.
//
// Usage: glyph_view NODE_JSON WIDTH OUT.png
#include "foundation/json_reader.h"
#include "render/renderer.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: glyph_view NODE_JSON WIDTH OUT.png\n");
        return 2;
    }
    auto const data = json::read_strict(argv[1]);
    auto renderer = render::Renderer::create();
    if (data.is_error() || renderer.is_error()) {
        std::fprintf(stderr, "bad node or no renderer\n");
        return 1;
    }
    float const width = std::strtof(argv[2], nullptr);
    auto const paragraph = renderer->paragraph_with_height(
        Node { "node", data.value(), {} }, render::HeightKnown::No, nullptr, width, 0);
    if (paragraph.is_error()) {
        std::fprintf(stderr, "%s\n", paragraph.error().full_text().c_str());
        return 1;
    }
    int const margin = 10;
    int const image_width = int(std::ceil(std::max(paragraph->width, paragraph->max_intrinsic_width))) + 2 * margin;
    int const image_height = int(std::ceil(paragraph->height)) + 2 * margin;
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image_width, image_height);
    auto* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_translate(cr, margin, margin);
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_set_line_width(cr, 0.5);
    for (auto const& line : paragraph->lines) {
        cairo_rectangle(cr, line.left, line.top, std::max(line.width, 0.5f), line.height);
        cairo_stroke(cr);
    }
    for (auto const& run : paragraph->glyph_runs) {
        auto* face = cairo_ft_font_face_create_for_ft_face(run.face->ft_face(), 0);
        cairo_set_font_face(cr, face);
        cairo_set_font_size(cr, run.font_size);
        std::vector<cairo_glyph_t> glyphs;
        for (size_t i = 0; i < run.glyphs.size(); ++i)
            glyphs.push_back({ run.glyphs[i], run.x[i], run.y[i] });
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));
        cairo_font_face_destroy(face);
    }
    cairo_destroy(cr);
    auto const status = cairo_surface_write_to_png(surface, argv[3]);
    cairo_surface_destroy(surface);
    return status == CAIRO_STATUS_SUCCESS ? 0 : 1;
}
