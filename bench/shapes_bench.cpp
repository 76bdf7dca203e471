// Drawing the thirty-shape scene of the shape tests (rounded rectangles, arcs, rings, polygons,
// SVG paths with both fill rules, strokes of every alignment with their joins and caps) at
// 1920 × 1080: from the nodes' JSON each time (outlines, paints and strokes built, then drawn
// through the Cairo bridge), next to the anchor, raw Cairo filling and stroking the same paths
// and patterns built once beforehand.
#include "foundation/json_reader.h"
#include "render/output/cairo_shapes.h"
#include "render/shapes/shapes.h"
#include "render/shapes/stroke.h"
#include "reporter.h"

#include <cairo.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

// The surface is the scene's 960 × 540 times k_scale, so these three constants have to change
// together.
constexpr int k_width = 1920;
constexpr int k_height = 1080;
// The scene is written at 960 × 540.
constexpr double k_scale = 2;

json::Value const& scene()
{
    // Read and parsed on the first call, then shared. A file that cannot be opened leaves the text
    // empty, so the failure shows up in the parse and not at the stream.
    static json::Value const value = [] {
        std::ifstream file(LUMORA_SHAPES_SCENE);
        std::stringstream text;
        text << file.rdbuf();
        auto parsed = json::read_strict(text.str());
        if (parsed.is_error())
            throw std::runtime_error(parsed.error().full_text());
        return parsed.release_value();
    }();
    return value;
}

// Turns an error into an exception, so the drawing code can use results directly.
template<typename T> T must(Result<T> result)
{
    if (result.is_error())
        throw std::runtime_error(result.error().full_text());
    return result.release_value();
}

// The order of the members matters: the context is made from the surface, and members are
// destroyed in reverse, so the context goes before the surface it draws on.
struct Frame {
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface {
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, k_width, k_height), cairo_surface_destroy
    };
    render::CairoContext context { render::create_context(surface.get()) };

    void clear()
    {
        // The scale below stays in the context from one frame to the next. Without this reset the
        // second frame would be drawn at 2 * 2 = 4 times the scene's size.
        cairo_identity_matrix(context.get());
        cairo_set_source_rgb(context.get(), 1, 1, 1);
        cairo_paint(context.get());
        cairo_scale(context.get(), k_scale, k_scale);
    }
};

// What one shape of the scene paints, built from its JSON: fills inside its outline, then its
// stroke.
std::vector<render::PathPaint> shape_items(json::Value const& node)
{
    // A missing or non-numeric width or height counts as 0.
    render::Size const size { float(node["width"].get_number().value_or(0)),
        float(node["height"].get_number().value_or(0)) };
    std::vector<render::PathPaint> items;
    auto const& fill = node["fill"];
    // A fill of another kind, or none, adds no item, and the shape may still have a stroke.
    if (fill.is_string() || fill.is_object()) {
        // The outline starts at 0, 0; the callers move it to the node's x and y.
        auto const outline = must(render::graphics::shape(node, { 0, 0, size.width, size.height }, 0));
        items.push_back({ outline, must(render::fill_paint(fill, size)), {}, {} });
    }
    // Strokes are added after the fill because the items are painted in list order, and a stroke
    // has to lie on top.
    for (auto& item : must(render::paint_stroke(node, size)))
        items.push_back(std::move(item));
    return items;
}

void BM_DrawScene(benchmark::State& state)
{
    Frame frame;
    auto* cr = frame.context.get();
    for (auto _ : state) {
        frame.clear();
        for (auto const& node : scene()["shapes"].as_array()) {
            // Save and restore keep one shape's translation from adding to the next one's.
            cairo_save(cr);
            cairo_translate(cr, node["x"].get_number().value_or(0), node["y"].get_number().value_or(0));
            // The items are rebuilt from JSON in every frame; this is the work the anchor leaves
            // out.
            for (auto const& item : shape_items(node))
                render::draw(cr, item);
            cairo_restore(cr);
        }
        // Makes Cairo finish pending drawing within the measured time.
        cairo_surface_flush(frame.surface.get());
    }
}
BENCHMARK(BM_DrawScene)->Name("draw_scene")->Unit(benchmark::kMillisecond)->MinTime(2);

// The same drawing as Cairo paths and patterns made once.
struct Prebuilt {
    double x { 0 };
    double y { 0 };
    // cairo_copy_path hands over a path the caller must free, hence the deleter.
    std::unique_ptr<cairo_path_t, decltype(&cairo_path_destroy)> path { nullptr, cairo_path_destroy };
    cairo_fill_rule_t rule { CAIRO_FILL_RULE_WINDING };
    render::CairoPattern pattern;
    // Empty for a filled item; its presence chooses between stroking and filling.
    std::optional<render::StrokeStyle> stroke;
};

std::vector<Prebuilt> prebuild()
{
    Frame scratch;
    auto* cr = scratch.context.get();
    std::vector<Prebuilt> out;
    for (auto const& node : scene()["shapes"].as_array()) {
        for (auto const& item : shape_items(node)) {
            // Without this each copy would also contain the paths of the items before it.
            cairo_new_path(cr);
            render::append_path(cr, item.path);
            Prebuilt built;
            built.x = node["x"].get_number().value_or(0);
            built.y = node["y"].get_number().value_or(0);
            // The scratch context is never scaled or moved, so the copy holds the shape's own
            // coordinates, and the position is kept apart in x and y.
            built.path.reset(cairo_copy_path(cr));
            // Read after append_path, while the context still has the rule that belongs to this
            // path.
            built.rule = cairo_get_fill_rule(cr);
            built.pattern = render::cairo_pattern(item.paint);
            built.stroke = item.stroke;
            out.push_back(std::move(built));
        }
    }
    return out;
}

void BM_AnchorCairoPrebuiltPaths(benchmark::State& state)
{
    // Built outside the loop, so the anchor times drawing alone.
    auto const items = prebuild();
    Frame frame;
    auto* cr = frame.context.get();
    for (auto _ : state) {
        frame.clear();
        for (auto const& item : items) {
            cairo_save(cr);
            cairo_translate(cr, item.x, item.y);
            // cairo_save does not cover the current path, so it is cleared explicitly.
            cairo_new_path(cr);
            cairo_append_path(cr, item.path.get());
            // Cairo ties a pattern to the coordinates in force when it becomes the source, so this
            // has to follow the translation.
            cairo_set_source(cr, item.pattern.get());
            if (item.stroke) {
                cairo_set_line_width(cr, item.stroke->width);
                // Styles other than round and square fall back to butt here, and joins other than
                // round and bevel to miter below.
                cairo_set_line_cap(cr,
                    item.stroke->cap == render::LineCap::Round        ? CAIRO_LINE_CAP_ROUND
                        : item.stroke->cap == render::LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                                      : CAIRO_LINE_CAP_BUTT);
                cairo_set_line_join(cr,
                    item.stroke->join == render::LineJoin::Round       ? CAIRO_LINE_JOIN_ROUND
                        : item.stroke->join == render::LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                                       : CAIRO_LINE_JOIN_MITER);
                cairo_stroke(cr);
            } else {
                cairo_set_fill_rule(cr, item.rule);
                cairo_fill(cr);
            }
            cairo_restore(cr);
        }
        cairo_surface_flush(frame.surface.get());
    }
}
BENCHMARK(BM_AnchorCairoPrebuiltPaths)->Name("anchor_cairo_prebuilt")->Unit(benchmark::kMillisecond)->MinTime(2);

}

int main(int argc, char** argv)
{
    // Parses the scene before any timing starts, so a broken scene file also stops the program
    // early.
    scene();
    bench::Reporter reporter;
    if (!bench::run(argc, argv, reporter))
        return 1;
    // These names have to match the ones given to Name() above.
    bench::print_ratio(reporter, "draw_scene", "anchor_cairo_prebuilt");
    return 0;
}
