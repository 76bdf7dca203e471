/*
 * Implements the commands that exercise the renderer: fonts, paints, images, shapes, text and page
 * layout, and PNG or PDF output. Each command checks its arguments, turns them from text into
 * values, calls the library code and describes the outcome as JSON; failures travel back through
 * TRY as errors and are not printed here. Commands that draw or report a laid-out root open the
 * document first, create a Renderer, lay the root out and then work from that page. The table at
 * the end ties command names to functions, and render_commands hands it to the main program.
 */
#include "document/expansion.h"
#include "foundation/json_reader.h"
#include "foundation/utf.h"
#include "harness.h"
#include "images/image_codecs.h"
#include "render/drawing/display_list.h"
#include "render/drawing/node_drawing.h"
#include "render/fonts/fonts.h"
#include "render/images/fit.h"
#include "render/images/image_collection.h"
#include "render/output/cairo_paint.h"
#include "render/output/cairo_shapes.h"
#include "render/output/image_diff.h"
#include "render/output/raster.h"
#include "render/page/page_layout.h"
#include "render/paint/paint.h"
#include "render/pdf/pdf_text.h"
#include "render/renderer.h"
#include "render/shapes/icons.h"
#include "render/shapes/mesh.h"
#include "render/shapes/shapes.h"
#include "render/shapes/stroke.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace harness {

namespace {

// The font request of `fonts installed FAMILY WEIGHT ITALIC`.
Result<render::FontRequest> font_request_argument(Args args)
{
    // Three arguments are read without a check here; fonts_command calls this only after it has
    // counted them.
    std::string_view const weight_text = args[1];
    std::string_view const italic = args[2];
    int32_t weight = 0;
    auto const parsed = std::from_chars(weight_text.data(), weight_text.data() + weight_text.size(), weight);
    // from_chars stops at the first character that does not fit and still reports success, so the
    // end position is compared too. "400x" would otherwise pass as 400.
    if (parsed.ec != std::errc() || parsed.ptr != weight_text.data() + weight_text.size()
        || (italic != "true" && italic != "false"))
        return Error("Usage: docengine fonts installed FAMILY WEIGHT true|false");
    return render::FontRequest { std::string(args[0]), weight, italic == "true" };
}

// docengine fonts keys|resolve KEY|families|installed FAMILY WEIGHT ITALIC|requests FILE
Result<Output> fonts_command(Args args)
{
    constexpr std::string_view usage
        = "Usage: docengine fonts keys|resolve KEY|families|installed FAMILY WEIGHT true|false|requests FILE";
    if (args.empty())
        return Error(std::string(usage));
    std::string_view const what = args[0];
    auto const rest = args.subspan(1);
    // This subcommand is answered before a renderer exists, because document_font_requests is a
    // static function that needs only the document.
    if (what == "requests" && rest.size() == 1) {
        auto const document = TRY(open_document(rest[0]));
        std::vector<json::Value> pairs;
        for (auto const& [path, request] : render::Renderer::document_font_requests(document)) {
            pairs.push_back(json::Value::object({
                { "family", json::Value(request.family) },
                { "italic", json::Value(request.italic) },
                { "path", json::Value(path) },
                { "weight", json::Value(request.weight) },
            }));
        }
        return Output(json::Value::array(std::move(pairs)));
    }
    // The other subcommands share this renderer. An unknown subcommand also gets this far and
    // reaches the usage error at the end, so a failure to create the renderer is reported ahead of
    // it.
    auto const renderer = TRY(render::Renderer::create());
    if (what == "keys" && rest.empty()) {
        std::vector<json::Member> keys;
        for (auto const& [key, name] : renderer.bundled().aliases())
            keys.push_back({ key, json::Value(name) });
        return Output(json::Value::object(std::move(keys)));
    }
    if (what == "families" && rest.empty()) {
        std::vector<json::Value> families;
        for (auto const& family : renderer.bundled_families())
            families.emplace_back(family);
        return Output(json::Value::array(std::move(families)));
    }
    if (what == "resolve" && rest.size() == 1) {
        auto const* registration = renderer.bundled().resolve(rest[0]);
        if (!registration)
            return Error("No built-in face has the alias key " + std::string(rest[0]));
        // The face's design coordinates become one JSON object, with the axis tag as the member
        // name and the value widened to double.
        std::vector<json::Member> coordinates;
        for (auto const& coordinate : registration->face->design_coordinates())
            coordinates.push_back({ render::tag_text(coordinate.axis), json::Value(double(coordinate.value)) });
        return Output(json::Value::object({
            { "coordinates", json::Value::object(std::move(coordinates)) },
            { "face", json::Value(registration->face->family_name() + " " + registration->face->style_name()) },
            { "file", json::Value(registration->file) },
            { "name", json::Value(registration->name) },
            { "origin", json::Value(render::origin_name(registration->origin)) },
        }));
    }
    if (what == "installed" && rest.size() == 3) {
        auto const request = TRY(font_request_argument(rest));
        auto const face = renderer.installed_face(request);
        // A font that is not installed is an answer and not an error: the request is echoed with
        // "missing" set to true, and the command still succeeds. Callers have to look at that
        // member instead of the exit status.
        if (!face) {
            return Output(json::Value::object({
                { "family", json::Value(request.family) },
                { "missing", json::Value(true) },
                { "style", json::Value(request.style()) },
                { "weight", json::Value(request.weight) },
            }));
        }
        return Output(json::Value::object({
            { "file", json::Value(face->file) },
            { "font", face->font.to_json() },
            { "name", json::Value(face->name) },
        }));
    }
    return Error(std::string(usage));
}

// docengine color TEXT: the colour as AARRGGBB.
Result<Output> color_command(Args args)
{
    if (args.size() != 1)
        return Error("Usage: docengine color TEXT");
    // Text that cannot be parsed returns the parser's own error, which says more than the usage
    // line would.
    return Output(json::Value(TRY(render::parse_color(args[0])).to_hex()));
}

json::Value point_json(render::Point p)
{
    return json::Value::array({ json::Value(double(p.x)), json::Value(double(p.y)) });
}

json::Value color_json(render::ColorF c)
{
    return json::Value::array(
        { json::Value(double(c.r)), json::Value(double(c.g)), json::Value(double(c.b)), json::Value(double(c.a)) });
}

// Describes a paint by what its source holds. A plain colour returns early with "kind" set to
// "solid"; otherwise the source is taken as a gradient with its stops and its geometry. "alpha" is
// the paint's own value and is not multiplied into the colours listed beside it.
json::Value paint_json(render::Paint const& paint)
{
    std::vector<json::Member> members { { "alpha", json::Value(double(paint.alpha)) },
        { "blend", json::Value(render::blend_mode_name(paint.blend)) } };
    if (auto const* color = std::get_if<render::ColorF>(&paint.source)) {
        members.push_back({ "color", color_json(*color) });
        members.push_back({ "kind", json::Value("solid") });
        return json::Value::object(std::move(members));
    }
    // std::get throws when the source holds something else, so a further kind of source needs its
    // own branch above this line.
    auto const& gradient = std::get<render::Gradient>(paint.source);
    // The name is picked by the numeric value of the kind, so this order has to follow the
    // GradientKind enumerators, and a kind added there needs an entry here to keep the index
    // within the array.
    static constexpr std::string_view k_kinds[] = { "linear", "radial", "angular" };
    members.push_back({ "kind", json::Value(k_kinds[size_t(gradient.kind)]) });
    std::vector<json::Value> stops;
    for (auto const& stop : gradient.stops)
        stops.push_back(json::Value::object(
            { { "color", color_json(stop.color) }, { "position", json::Value(double(stop.position)) } }));
    members.push_back({ "stops", json::Value::array(std::move(stops)) });
    // Linear gradients are described by two points, the other kinds by a matrix, so readers have
    // to look at "kind" before they expect "start" or "placement".
    if (gradient.kind == render::GradientKind::Linear) {
        members.push_back({ "start", point_json(gradient.start) });
        members.push_back({ "end", point_json(gradient.end) });
    } else {
        // The matrix goes out as a bare array in the field order of cairo's own matrix type: xx,
        // yx, xy, yy, x0, y0. Readers depend on the positions, since the entries carry no names.
        auto const& m = gradient.placement;
        members.push_back({ "placement",
            json::Value::array({ json::Value(double(m.xx)), json::Value(double(m.yx)), json::Value(double(m.xy)),
                json::Value(double(m.yy)), json::Value(double(m.x0)), json::Value(double(m.y0)) }) });
    }
    return json::Value::object(std::move(members));
}

// Replaces the parser's error with the caller's usage text, so a bad number reads like a wrong
// argument count.
Result<float> float_argument(std::string_view text, std::string_view usage)
{
    auto const value = render::parse_float(text);
    if (value.is_error())
        return Error(std::string(usage));
    return *value;
}

// docengine fills JSON [WIDTH HEIGHT]: the fill value checked, then the paint of each enabled solid
// or gradient paint over a box (100 × 100 unless given).
Result<Output> fills_command(Args args)
{
    constexpr std::string_view usage = "Usage: docengine fills JSON [WIDTH HEIGHT]";
    if (args.size() != 1 && args.size() != 3)
        return Error(std::string(usage));
    auto const fill = TRY(json::read_strict(args[0]));
    render::Size box { 100, 100 };
    if (args.size() == 3)
        box = { TRY(float_argument(args[1], usage)), TRY(float_argument(args[2], usage)) };
    // The whole value is checked before any paint is converted, so an invalid fill ends the
    // command here with an error. That is why "valid" in the result can only be true.
    TRY(render::validate_fills(fill));
    std::vector<json::Value> paints;
    // Adds one paint to the result, or leaves it out without an error when it is disabled, an
    // image or a mesh gradient. Only an explicit false disables: a paint with no "enabled" member
    // is kept. An array of a solid paint, a disabled one and an image therefore gives one entry in
    // "paints".
    auto const add = [&](json::Value const& paint) -> Result<void> {
        auto const enabled = paint["enabled"].get_bool();
        auto const type = paint["type"].get_string();
        if ((enabled && !*enabled) || (type && (*type == "image" || *type == "mesh_gradient")))
            return {};
        paints.push_back(paint_json(TRY(render::fill_paint(paint, box))));
        return {};
    };
    // A fill may be an array of paints, a single paint or null. Null adds nothing, which gives an
    // empty "paints" list and still a success.
    if (fill.is_array()) {
        for (auto const& paint : fill.as_array())
            TRY(add(paint));
    } else if (!fill.is_null()) {
        TRY(add(fill));
    }
    return Output(
        json::Value::object({ { "paints", json::Value::array(std::move(paints)) }, { "valid", json::Value(true) } }));
}

// docengine images FILE ROOT: collects the images of one root with the thread's image cache.
Result<Output> images_command(Args args)
{
    if (args.size() != 2)
        return Error("Usage: docengine images FILE ROOT");
    auto const document = TRY(open_document(args[0]));
    // The root is expanded first, and the images are collected from the expanded tree instead of
    // the node as stored.
    auto const root = TRY(document::expand(document, args[1]));
    render::ImageMap images;
    std::vector<render::CollectedImage> trace;
    // Fills both the map and the trace, but only the trace is reported: it tells for each entry
    // whether the image came from the cache or had to be decoded. The map is there because the
    // call requires it.
    TRY(render::collect_images(root, document, images, *render::thread_image_cache(), trace));
    std::vector<json::Value> out;
    for (auto const& image : trace) {
        out.push_back(json::Value::object({
            { "height", json::Value(image.height) },
            { "path", json::Value(image.path.string()) },
            { "source", json::Value(image.cache_hit ? "cache" : "decode") },
            { "url", json::Value(image.url) },
            { "width", json::Value(image.width) },
        }));
    }
    return Output(json::Value::array(std::move(out)));
}

// docengine crop TRANSFORM: the crop of an image fill's "transform" (JSON) as fractions.
Result<Output> crop_command(Args args)
{
    if (args.size() != 1)
        return Error("Usage: docengine crop TRANSFORM");
    auto const transform = TRY(json::read_strict(args[0]));
    // image_crop takes a paint object and not a bare matrix, so the argument is wrapped as the
    // paint's "transform" member.
    auto const crop = TRY(render::image_crop(json::Value::object({ { "transform", transform } })));
    return Output(json::Value::object({
        { "h", json::Value(double(crop.h)) },
        { "w", json::Value(double(crop.w)) },
        { "x", json::Value(double(crop.x)) },
        { "y", json::Value(double(crop.y)) },
    }));
}

// Eight hex digits as AARRGGBB, or any text of the colour grammar.
Result<render::Color> argb_argument(std::string_view text)
{
    // Eight hex digits fill 32 bits exactly, so a match cannot overflow: "80FF0000" becomes
    // 0x80FF0000, half-transparent red. The length test matters because from_chars would also
    // accept "FF0000" and leave its alpha at zero. Text of any other length, or with a character
    // that is not a hex digit, goes to parse_color.
    uint32_t value = 0;
    auto const parsed = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.size() == 8 && parsed.ec == std::errc() && parsed.ptr == text.data() + text.size())
        return render::Color { value };
    return render::parse_color(text);
}

// docengine blend A B MODE: colour A drawn with the blend mode over colour B on one pixel of an
// image surface; the pixel premultiplied and as a colour, both AARRGGBB.
Result<Output> blend_command(Args args)
{
    if (args.size() != 3)
        return Error("Usage: docengine blend A B MODE");
    auto const source = TRY(argb_argument(args[0]));
    auto const backdrop = TRY(argb_argument(args[1]));
    render::Paint paint;
    paint.source = render::ColorF::from(source);
    // The mode is applied before the surface is created, so returning on an error here leaves
    // nothing to release.
    TRY(render::graphics::apply_blend(paint, args[2]));

    // The surface is released by hand below, so nothing between here and that call may return
    // early.
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    {
        // The inner block ends the context's life before the pixel is read and the surface
        // destroyed.
        auto const context = render::create_context(surface);
        auto const under = render::ColorF::from(backdrop);
        // SOURCE replaces the pixel outright, alpha included, so a translucent backdrop lands as
        // given. OVER is set again afterwards because SOURCE would otherwise still be the current
        // operator when the paint is filled.
        cairo_set_operator(context.get(), CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(context.get(), under.r, under.g, under.b, under.a);
        cairo_paint(context.get());
        cairo_set_operator(context.get(), CAIRO_OPERATOR_OVER);
        cairo_rectangle(context.get(), 0, 0, 1, 1);
        render::fill(context.get(), paint);
    }
    // Cairo requires a flush before the pixels are read directly, since drawing may still be
    // pending.
    cairo_surface_flush(surface);
    uint32_t word = 0;
    // An ARGB32 pixel is a 32-bit number in the machine's own byte order with alpha in the top
    // byte. Copying the four bytes into a uint32_t thus gives AARRGGBB on any machine, and memcpy
    // avoids reading a byte buffer through another type.
    std::memcpy(&word, cairo_image_surface_get_data(surface), 4);
    cairo_surface_destroy(surface);
    auto const alpha = word >> 24;
    // Undoes the premultiplication of one channel, rounding to the nearest value. With alpha 128
    // and a stored channel of 64 this is (64 * 255 + 64) / 128 = 128. Zero alpha gives 0 and
    // avoids the division, and the minimum keeps a channel larger than its alpha from spilling
    // into the neighbouring byte.
    auto const straight = [&](int shift) {
        return alpha ? std::min<uint32_t>(255, ((word >> shift & 0xFF) * 255 + alpha / 2) / alpha) : 0;
    };
    render::Color const color { alpha << 24 | straight(16) << 16 | straight(8) << 8 | straight(0) };
    return Output(json::Value::object({
        { "color", json::Value(color.to_hex()) },
        { "premultiplied", json::Value(render::Color { word }.to_hex()) },
    }));
}

// Widening a float to double is exact, so the JSON value is the one the layout computed: the float
// nearest 0.1 becomes 0.10000000149 and so on, not 0.1. Comparisons with decimal numbers need a
// tolerance.
json::Value number(float value)
{
    return json::Value(static_cast<double>(value));
}

// Combines the laid-out paragraph with what the layout reported on the side. Warnings and
// installed fonts come from the sink and not from the paragraph, so the sink must be the one
// passed to the layout call, and that call must have finished.
json::Value paragraph_json(render::Paragraph const& paragraph, render::ReportSink const& sink)
{
    std::vector<json::Value> lines;
    for (auto const& line : paragraph.lines) {
        lines.push_back(json::Value::object({
            { "ascent", number(line.ascent) },
            { "baseline", number(line.baseline) },
            { "descent", number(line.descent) },
            { "end", json::Value(line.end) },
            { "hardBreak", json::Value(line.hard_break) },
            { "left", number(line.left) },
            { "start", json::Value(line.start) },
            { "width", number(line.width) },
        }));
    }
    std::vector<json::Value> font_runs;
    for (auto const& run : paragraph.font_runs) {
        font_runs.push_back(json::Value::object({
            { "end", json::Value(run.end) },
            { "face", json::Value(run.face_name) },
            { "start", json::Value(run.start) },
        }));
    }
    std::vector<json::Value> warnings;
    for (auto const& warning : sink.warnings)
        warnings.emplace_back(warning);
    return json::Value::object({
        { "fontRuns", json::Value::array(std::move(font_runs)) },
        { "height", number(paragraph.height) },
        { "installedFonts", render::to_json(sink.installed_fonts) },
        { "lineCount", json::Value(paragraph.line_count()) },
        { "lines", json::Value::array(std::move(lines)) },
        { "maxIntrinsicWidth", number(paragraph.max_intrinsic_width) },
        { "minIntrinsicWidth", number(paragraph.min_intrinsic_width) },
        { "unresolved", json::Value(paragraph.unresolved) },
        { "warnings", json::Value::array(std::move(warnings)) },
    });
}

// docengine paragraph NODE_JSON [--width W]: the node's text laid out at the width (100000 when
// none is given), as the bounds see it. Line and run offsets are UTF-8 byte offsets.
Result<Output> paragraph_command(Args args)
{
    constexpr std::string_view usage = "Usage: docengine paragraph NODE_JSON [--width W]";
    if (args.size() != 1 && args.size() != 3)
        return Error(std::string(usage));
    float width = 100000;
    if (args.size() == 3) {
        std::string_view const option = args[1];
        std::string_view const text = args[2];
        char* end = nullptr;
        // strtof needs a terminated string and tells through the end pointer how far it read. Text
        // with trailing characters such as "300px" is refused because the end pointer stops early.
        // Empty text needs its own test: there the end pointer equals both the start and the end
        // of the string, so it would look fully read.
        std::string const copy(text);
        width = std::strtof(copy.c_str(), &end);
        if (option != "--width" || copy.empty() || end != copy.c_str() + copy.size())
            return Error(std::string(usage));
    }
    auto const data = TRY(json::read_strict(args[0]));
    auto const id = data["id"].get_string();
    // The node is put together here instead of coming from a document. A missing "id" becomes
    // "text", so the argument may hold text properties alone.
    Node const node { std::string(id.value_or("text")), data, {} };
    auto const renderer = TRY(render::Renderer::create());
    std::set<render::InstalledFont> installed_fonts;
    std::vector<std::string> warnings;
    render::ReportSink sink { installed_fonts, warnings };
    // The layout reports into the sink through the pointer, so the sink is read only after this
    // call. The height is passed as not known, with 0 in its place.
    auto const paragraph = TRY(renderer.paragraph_with_height(node, render::HeightKnown::No, &sink, width, 0));
    return Output(paragraph_json(paragraph, sink));
}

// The four numbers are edges in the order left, top, right, bottom, not a position with a size.
json::Value bounds_json(render::Box const& box)
{
    return json::Value::array({ json::Value(double(box.left)), json::Value(double(box.top)),
        json::Value(double(box.right)), json::Value(double(box.bottom)) });
}

// docengine shape NODE_JSON W H: the node's outline in a box of W × H as SVG path data, with its
// bounds (control points included) and fill rule.
Result<Output> shape_command(Args args)
{
    constexpr std::string_view usage = "Usage: docengine shape NODE_JSON W H";
    if (args.size() != 3)
        return Error(std::string(usage));
    auto const node = TRY(json::read_strict(args[0]));
    auto const width = TRY(float_argument(args[1], usage));
    auto const height = TRY(float_argument(args[2], usage));
    // The box is given by its edges, so the width and height can stand for right and bottom only
    // because the box starts at 0, 0.
    auto const path = TRY(render::graphics::shape(node, { 0, 0, width, height }, 0));
    return Output(json::Value::object({
        { "bounds", bounds_json(path.bounds()) },
        { "fillRule", json::Value(path.fill_rule() == render::FillRule::EvenOdd ? "evenodd" : "nonzero") },
        { "path", json::Value(path.to_svg()) },
    }));
}

// docengine icon NAME: how many outlines the built-in icon has, and each as SVG path data.
Result<Output> icon_command(Args args)
{
    if (args.size() != 1)
        return Error("Usage: docengine icon NAME");
    auto const paths = TRY(render::icon_paths(args[0]));
    std::vector<json::Value> out;
    for (auto const& path : paths)
        out.emplace_back(path.to_svg());
    return Output(json::Value::object({
        { "count", json::Value(paths.size()) },
        { "paths", json::Value::array(std::move(out)) },
    }));
}

// The outlines that paint one shape of a scene: its fills inside its outline (meshes apart),
// then its stroke; an icon's outlines instead of fills.
Result<void> draw_scene_shape(cairo_t* context, json::Value const& node)
{
    // A missing width or height counts as 0 and is not reported.
    render::Size const size { float(node["width"].get_number().value_or(0)),
        float(node["height"].get_number().value_or(0)) };
    std::vector<render::PathPaint> items;
    // The type is optional, and an absent one compares unequal to "icon", so such a node takes the
    // path for ordinary shapes.
    if (node["type"].get_string() == "icon") {
        items = TRY(render::paint_icon(node, size));
    } else {
        auto const& fill = node["fill"];
        TRY(render::validate_fills(fill));
        std::vector<json::Value> paints;
        // A single paint is treated as a list of one, and null as an empty list, which leaves only
        // the stroke to draw.
        if (fill.is_array())
            paints.assign(fill.as_array().begin(), fill.as_array().end());
        else if (!fill.is_null())
            paints.push_back(fill);
        for (auto const& paint : paints) {
            // The comparison is with an optional value: it holds when "enabled" is present and
            // false, so a paint without the member is drawn.
            if (paint["enabled"].get_bool() == false)
                continue;
            if (paint["type"].get_string() == "mesh_gradient") {
                // Meshes and plain fills are both drawn as the loop reaches them instead of being
                // collected, which keeps the list order: a later paint covers an earlier one.
                render::draw(context, TRY(render::graphics::mesh(paint, node, size)));
                continue;
            }
            auto const outline = TRY(render::graphics::shape(node, { 0, 0, size.width, size.height }, 0));
            render::draw(context, { outline, TRY(render::fill_paint(paint, size)), {}, {} });
        }
    }
    // The stroke's outlines are added last so that they end up on top. For an icon they follow the
    // icon's own outlines; for other shapes the list is still empty here because the fills are
    // already drawn.
    for (auto& item : TRY(render::paint_stroke(node, size)))
        items.push_back(std::move(item));
    for (auto const& item : items)
        render::draw(context, item);
    return {};
}

// Cairo's write callback for PNG output. Cairo may call it many times with consecutive pieces, and
// closure is the string that gathers them, so the string has to live until the write call returns.
cairo_status_t append_bytes(void* closure, unsigned char const* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<char const*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// docengine draw-shapes FIXTURE.json OUT.png: draws a scene, {"width", "height", "background",
// "shapes": [node, …]} where each node has its "x", "y", "width" and "height", onto one image.
Result<Output> draw_shapes_command(Args args)
{
    if (args.size() != 2)
        return Error("Usage: docengine draw-shapes FIXTURE.json OUT.png");
    auto const scene = TRY(json::read_relaxed(TRY(read_file(args[0]))).with_context("Read " + std::string(args[0])));
    // Fractions are cut off before the check, so 640.9 becomes 640 and 0.9 becomes 0, which is
    // refused. A missing or non-numeric member also becomes 0 and is refused the same way.
    auto const width = int(scene["width"].get_number().value_or(0));
    auto const height = int(scene["height"].get_number().value_or(0));
    if (!scene["shapes"].is_array() || width <= 0 || height <= 0)
        return Error("A scene needs a width, a height and an array of shapes");
    // The owner releases the surface on every early return below. It is declared ahead of the
    // context, which is therefore destroyed first.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> owned(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy);
    auto* surface = owned.get();
    std::string png;
    {
        auto const context = render::create_context(surface);
        // Without a background the image stays transparent, as cairo creates it.
        if (auto const background = scene["background"].get_string()) {
            auto const color = render::ColorF::from(TRY(render::parse_color(*background)));
            cairo_set_source_rgba(context.get(), color.r, color.g, color.b, color.a);
            cairo_paint(context.get());
        }
        size_t index = 0;
        for (auto const& node : scene["shapes"].as_array()) {
            // Each shape is drawn as if its corner were at 0, 0. Saving and restoring around the
            // translation keeps the offsets from adding up: shapes at x 10 and x 30 land there and
            // not at 10 and 40.
            cairo_save(context.get());
            cairo_translate(context.get(), node["x"].get_number().value_or(0), node["y"].get_number().value_or(0));
            // The result is kept instead of returned at once so that the restore runs on failure
            // as well, and the error can then name the shape by its position. Counting starts at
            // zero, so "Shape 2" is the third one.
            auto drawn = draw_scene_shape(context.get(), node);
            cairo_restore(context.get());
            if (drawn.is_error())
                return drawn.release_error().with_context("Shape " + std::to_string(index));
            ++index;
        }
    }
    cairo_surface_write_to_png_stream(surface, append_bytes, &png);
    std::string const out(args[1]);
    // The file is written only after the whole scene is drawn, so a shape that fails leaves an
    // existing output file as it was.
    TRY(write_file(out, png));
    return Output(json::Value::object({
        { "height", json::Value(height) },
        { "shapes", json::Value(scene["shapes"].size()) },
        { "width", json::Value(width) },
    }));
}

// docengine layout FILE ROOT: the render report of one root laid out.
Result<Output> layout_command(Args args)
{
    if (args.size() != 2)
        return Error("Usage: docengine layout FILE ROOT");
    auto const document = TRY(open_document(args[0]));
    auto const renderer = TRY(render::Renderer::create());
    auto const page = TRY(renderer.layout(document, args[1]));
    return Output(page.report.to_json());
}

// docengine check FILE ROOT: whether the renderer accepts one root (null when it does).
Result<Output> check_command(Args args)
{
    if (args.size() != 2)
        return Error("Usage: docengine check FILE ROOT");
    auto const document = TRY(open_document(args[0]));
    auto const renderer = TRY(render::Renderer::create());
    // A refusal comes back as an error with the renderer's reason, so the null result is reached
    // only when the root was accepted.
    TRY(renderer.check(document, args[1]));
    return Output(json::Value());
}

// docengine display-list FILE ROOT: the text dump of what drawing one root records.
Result<Output> display_list_command(Args args)
{
    if (args.size() != 2)
        return Error("Usage: docengine display-list FILE ROOT");
    auto const document = TRY(open_document(args[0]));
    auto const renderer = TRY(render::Renderer::create());
    auto const page = TRY(renderer.layout(document, args[1]));
    render::Canvas canvas;
    // Drawing goes to a recording canvas and no surface is needed, so the dump shows the drawing
    // operations without producing pixels.
    TRY(renderer.draw_node(page.root, page, canvas));
    return Output(json::Value(canvas.list().dump()));
}

// docengine geometry FILE ROOT: the editor's geometry records of one root laid out.
Result<Output> geometry_command(Args args)
{
    if (args.size() != 2)
        return Error("Usage: docengine geometry FILE ROOT");
    auto const document = TRY(open_document(args[0]));
    auto const renderer = TRY(render::Renderer::create());
    auto const page = TRY(renderer.layout(document, args[1]));
    return Output(json::Value::array(TRY(renderer.editor_geometry(page))));
}

// docengine editor-fonts: the font list the editor offers.
Result<Output> editor_fonts_command(Args args)
{
    if (!args.empty())
        return Error("Usage: docengine editor-fonts");
    auto const renderer = TRY(render::Renderer::create());
    return Output(renderer.editor_fonts());
}

// A number of the command line (64-bit), or the usage as the error.
Result<double> double_argument(std::string_view text, std::string_view usage)
{
    double value = 0;
    // Unlike strtod, from_chars ignores the locale, so the decimal mark is a point everywhere. The
    // end check refuses leftovers: "1e3" is 1000, but "1.5x" gives the usage error.
    auto const parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size())
        return Error(std::string(usage));
    return value;
}

// Writes PNG bytes to a file and describes them: {"bytes", "height", "path", "width"}.
Result<json::Value> write_png(std::string const& png, std::string const& out)
{
    // The file is written before the header is read, so it remains on disk if the header cannot be
    // read. Width and height come from the PNG itself and so show what was produced, not what was
    // asked for.
    TRY(write_file(out, png));
    auto const header = TRY(image_codecs::read_header(png));
    return json::Value::object({
        { "bytes", json::Value(png.size()) },
        { "height", json::Value(header.height) },
        { "path", json::Value(out) },
        { "width", json::Value(header.width) },
    });
}

// docengine png FILE ROOT SCALE OUT.png: one root laid out and drawn at a scale.
Result<Output> png_command(Args args)
{
    constexpr std::string_view usage = "Usage: docengine png FILE ROOT SCALE OUT.png";
    if (args.size() != 4)
        return Error(std::string(usage));
    // The number is parsed before the document is opened, so a mistyped scale fails without the
    // cost of loading and layout.
    auto const scale = TRY(double_argument(args[2], usage));
    auto const document = TRY(open_document(args[0]));
    auto const renderer = TRY(render::Renderer::create());
    auto const page = TRY(renderer.layout(document, args[1]));
    return Output(TRY(write_png(TRY(renderer.png(page, float(scale))), args[3])));
}

// docengine png-region FILE ROOT X Y W H OUT.png: a crop of one root fitted to 1920 × 1280.
Result<Output> png_region_command(Args args)
{
    constexpr std::string_view usage = "Usage: docengine png-region FILE ROOT X Y W H OUT.png";
    if (args.size() != 7)
        return Error(std::string(usage));
    // The crop takes arguments 2 to 5 in the order X, Y, W, H, which leaves argument 6 for the
    // output path.
    double crop[4];
    for (size_t k = 0; k < 4; ++k)
        crop[k] = TRY(double_argument(args[2 + k], usage));
    auto const document = TRY(open_document(args[0]));
    auto const renderer = TRY(render::Renderer::create());
    auto const page = TRY(renderer.layout(document, args[1]));
    return Output(TRY(write_png(TRY(renderer.png_region(page, crop[0], crop[1], crop[2], crop[3])), args[6])));
}

// docengine viewport FILE X Y ZOOM W H OUT.png: a window onto the document's canvas over every
// root it meets, with the roots that could not be laid out under "errors".
Result<Output> viewport_command(Args args)
{
    constexpr std::string_view usage = "Usage: docengine viewport FILE X Y ZOOM W H OUT.png";
    if (args.size() != 7)
        return Error(std::string(usage));
    render::ViewportRequest request;
    request.x = TRY(double_argument(args[1], usage));
    request.y = TRY(double_argument(args[2], usage));
    request.zoom = TRY(double_argument(args[3], usage));
    auto const width = TRY(double_argument(args[4], usage));
    auto const height = TRY(double_argument(args[5], usage));
    // Accepts whole numbers from 0 to 4294967295, the range in which the casts below are exact;
    // converting a double outside it to uint32_t is undefined. 640.5 fails the floor test and NaN
    // fails the first comparison. Zero passes here and is left to the viewport call.
    auto const side
        = [](double value) { return value >= 0 && value <= double(UINT32_MAX) && std::floor(value) == value; };
    if (!side(width) || !side(height))
        return Error(std::string(usage));
    request.width = uint32_t(width);
    request.height = uint32_t(height);
    auto const document = TRY(open_document(args[0]));
    auto const renderer = TRY(render::Renderer::create());
    auto image = TRY(renderer.viewport(document, request));
    auto described = TRY(write_png(image.png, args[6]));
    // The members are copied out into a vector so that "errors" can be added to the description
    // write_png returned. Roots that failed to lay out are listed there, and the command still
    // succeeds.
    std::vector<json::Member> members(described.as_object().begin(), described.as_object().end());
    members.push_back({ "errors", json::Value::array(std::move(image.errors)) });
    return Output(json::Value::object(std::move(members)));
}

// docengine diff A.png B.png --tolerance N: the pixels of two images of one size compared,
// premultiplied, channel by channel.
Result<Output> diff_command(Args args)
{
    constexpr std::string_view usage = "Usage: docengine diff A.png B.png --tolerance N";
    // Arguments are C strings, so the option is wrapped in a string_view to compare its text; a
    // plain comparison would compare pointers.
    if (args.size() != 4 || std::string_view(args[2]) != "--tolerance")
        return Error(std::string(usage));
    auto const tolerance = TRY(double_argument(args[3], usage));
    // The negated comparison also refuses NaN, for which every ordering test is false. What
    // remains is a whole number from 0 to 255, the span of differences an 8-bit channel can have.
    if (!(tolerance >= 0) || tolerance > 255 || std::floor(tolerance) != tolerance)
        return Error(std::string(usage));
    // Both images are decoded to the same premultiplied format. Pixels with zero alpha then
    // compare equal whatever colour the files stored for them.
    auto const read = [](char const* path) -> Result<image_codecs::Image> {
        return image_codecs::decode(TRY(read_file(path)), image_codecs::PixelFormat::Rgba8Premultiplied)
            .with_context("Read " + std::string(path));
    };
    auto const a = TRY(read(args[0]));
    auto const b = TRY(read(args[1]));
    return Output(TRY(render::compare_images(a, b, uint32_t(tolerance))).to_json());
}

// docengine pdf FILE PAPER OUT.pdf ROOT...: the roots laid out and written as one PDF on the
// paper; tells the pages, the size and whether an update was appended to what Cairo wrote, for
// the pages' links or the text-map repair (the file then ends in more than one "%%EOF").
Result<Output> pdf_command(Args args)
{
    if (args.size() < 4)
        return Error("Usage: docengine pdf FILE PAPER OUT.pdf ROOT...");
    auto const document = TRY(open_document(args[0]));
    auto const renderer = TRY(render::Renderer::create());
    std::vector<render::Page> pages;
    // Pages follow the order of the roots on the command line, and a root named twice is laid out
    // twice. The first root that fails ends the command before anything is written.
    for (auto const* root : args.subspan(3))
        pages.push_back(TRY(renderer.layout(document, root)));
    // The document's file name without directory and extension goes along as the name:
    // "plans/home.json" gives "home".
    auto const bytes = TRY(renderer.pdf_named(pages, args[1], document.path().stem().string()));
    std::string const out(args[2]);
    TRY(write_file(out, bytes));
    size_t ends = 0;
    // Each update appended to a PDF ends with its own marker, so one marker means the file is as
    // first written and two or more mean something was appended. The search goes on one byte past
    // the last match, so it always advances.
    for (auto at = bytes.find("%%EOF"); at != std::string::npos; at = bytes.find("%%EOF", at + 1))
        ++ends;
    return Output(json::Value::object({
        { "appended", json::Value(ends > 1) },
        { "pages", json::Value(uint64_t(pages.size())) },
        { "path", json::Value(out) },
        { "size", json::Value(uint64_t(bytes.size())) },
    }));
}

// docengine pdf-repair IN.pdf CHARS FLAG OUT.pdf: the text-map repair of a PDF for a document
// whose text has the characters of CHARS (UTF-8) and, when FLAG is "true", families other than
// Inter and JetBrains Mono. Writes the bytes handed out and tells whether an update was appended.
Result<Output> pdf_repair_command(Args args)
{
    if (args.size() != 4 || (std::string_view(args[2]) != "true" && std::string_view(args[2]) != "false"))
        return Error("Usage: docengine pdf-repair IN.pdf CHARS true|false OUT.pdf");
    auto bytes = TRY(read_file(args[0]));
    std::string_view const text = args[1];
    // The text is validated first so that the decoding below meets only complete sequences.
    TRY(utf::validate(text).with_context("Read CHARS"));
    std::set<char32_t> characters;
    // decode moves the position forward itself, which is why the loop has no step. The set keeps
    // each character once: "aéa" is four bytes, read in three steps, and gives two entries.
    for (size_t at = 0; at < text.size();)
        characters.insert(utf::decode(text, at));
    // The size has to be taken before the bytes are moved into the repair, since the string may be
    // empty afterwards.
    auto const size = bytes.size();
    auto const other = std::string_view(args[2]) == "true" ? pdf_text::OtherFamilies::Yes : pdf_text::OtherFamilies::No;
    auto const repaired = TRY(pdf_text::repair(std::move(bytes), characters, other));
    std::string const out(args[3]);
    TRY(write_file(out, repaired));
    // An update is recognised by length alone: bytes handed back with the same size count as not
    // appended.
    return Output(json::Value::object({
        { "appended", json::Value(repaired.size() != size) },
        { "size", json::Value(uint64_t(repaired.size())) },
    }));
}

// Each entry holds the name the main program matches, the function it runs and the usage text it
// lists. The usage list follows this order. The text here is separate from the messages inside the
// functions, so a change to a command's arguments has to be made in both places.
constexpr Command k_commands[] = {
    { "fonts", fonts_command, "fonts keys|resolve KEY|families|installed FAMILY WEIGHT true|false|requests FILE" },
    { "color", color_command, "color TEXT" },
    { "fills", fills_command, "fills JSON [WIDTH HEIGHT]" },
    { "images", images_command, "images FILE ROOT" },
    { "crop", crop_command, "crop TRANSFORM" },
    { "blend", blend_command, "blend A B MODE" },
    { "paragraph", paragraph_command, "paragraph NODE_JSON [--width W]" },
    { "shape", shape_command, "shape NODE_JSON W H" },
    { "icon", icon_command, "icon NAME" },
    { "draw-shapes", draw_shapes_command, "draw-shapes FIXTURE.json OUT.png" },
    { "layout", layout_command, "layout FILE ROOT" },
    { "check", check_command, "check FILE ROOT" },
    { "diff", diff_command, "diff A.png B.png --tolerance N" },
    { "display-list", display_list_command, "display-list FILE ROOT" },
    { "editor-fonts", editor_fonts_command, "editor-fonts" },
    { "geometry", geometry_command, "geometry FILE ROOT" },
    { "pdf", pdf_command, "pdf FILE PAPER OUT.pdf ROOT..." },
    { "pdf-repair", pdf_repair_command, "pdf-repair IN.pdf CHARS true|false OUT.pdf" },
    { "png", png_command, "png FILE ROOT SCALE OUT.png" },
    { "png-region", png_region_command, "png-region FILE ROOT X Y W H OUT.png" },
    { "viewport", viewport_command, "viewport FILE X Y ZOOM W H OUT.png" },
};

}

// The span refers to the static table and copies nothing, so pointers to its entries stay valid
// after the span itself is gone; the main program's lookup relies on that.
std::span<Command const> render_commands()
{
    return k_commands;
}

}
