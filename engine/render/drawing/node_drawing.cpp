#include "render/drawing/node_drawing.h"

#include "document/expansion.h"
#include "document/text_runs.h"
#include "foundation/url.h"
#include "foundation/utf.h"
#include "render/images/fit.h"
#include "render/page/compat.h"
#include "render/page/validation.h"
#include "render/paragraph/paragraph.h"
#include "render/shapes/icons.h"
#include "render/shapes/mesh.h"
#include "render/shapes/shapes.h"
#include "render/shapes/stroke.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <utility>

namespace render {

namespace {

// Colour of a shadow that names none: black at a quarter.
constexpr std::string_view k_default_shadow_color = "#00000040";

// The link schemes a text link may use; any other text in "href" is not a link.
constexpr std::string_view k_link_prefixes[] = { "https://", "http://", "mailto:" };

// The paints of a fill value or the effects of an effect value: an array's elements, any other
// value but null on its own.
std::span<json::Value const> elements(json::Value const& value)
{
    if (value.is_array())
        return value.as_array();
    if (value.is_null())
        return {};
    return { &value, 1 };
}

float number_of(json::Value const& object, std::string_view key, float fallback)
{
    auto const number = object[key].get_number();
    return number ? float(*number) : fallback;
}

bool is_type(json::Value const& object, std::string_view type)
{
    return object["type"].get_string() == type;
}

// A freely growing text was measured unwrapped: "textGrowth" "auto", missing or not text.
bool grows_freely(json::Value const& data)
{
    auto const growth = data["textGrowth"].get_string();
    return !growth || *growth == "auto";
}

bool is_inner_shadow(json::Value const& effect)
{
    return effect["shadowType"].get_string() == "inner";
}

Result<Color> shadow_color(json::Value const& effect)
{
    return parse_color(effect["color"].get_string().value_or(k_default_shadow_color));
}

// The shadows of one kind, in effect order: the node's shape in the shadow's colour, blurred with
// a Gaussian of half its "blur", moved by its offset. A drop shadow's paint is made before its
// shape, an inner shadow's shape before its paint.
Result<void> draw_shadows(
    std::span<json::Value const> effects, json::Value const& data, Box const& box, ShadowKind kind, Canvas& canvas)
{
    for (auto const& effect : effects) {
        if (is_disabled(effect) || !is_type(effect, "shadow") || is_inner_shadow(effect) != (kind == ShadowKind::Inner))
            continue;
        ShadowCommand shadow;
        shadow.kind = kind;
        if (kind == ShadowKind::Drop) {
            shadow.color = ColorF::from(TRY(shadow_color(effect)));
            shadow.shape = TRY(graphics::shape(data, box, 0));
        } else {
            shadow.shape = TRY(graphics::shape(data, box, 0));
            shadow.color = ColorF::from(TRY(shadow_color(effect)));
        }
        shadow.sigma = std::max(number_of(effect, "blur", 0) / 2, 0.0f);
        auto const& offset = effect["offset"];
        shadow.offset = { number_of(offset, "x", 0), number_of(offset, "y", 0) };
        canvas.shadow(std::move(shadow));
    }
    return {};
}

Point moved(Point point, Point offset)
{
    return { point.x + offset.x, point.y + offset.y };
}

// A text's gradient, made over the paragraph's box, moved with the paragraph to where it is
// painted.
Paint moved_gradient(Paint paint, Point offset)
{
    auto& gradient = std::get<Gradient>(paint.source);
    gradient.start = moved(gradient.start, offset);
    gradient.end = moved(gradient.end, offset);
    gradient.placement = Affine::translate(offset.x, offset.y).then_after(gradient.placement);
    return paint;
}

// A thin bar under, or through, a glyph run.
void draw_decoration(GlyphRun const& run, DecorationLine const& line, ColorF color, Point offset, Canvas& canvas)
{
    Path bar;
    float const top = line.y - line.thickness / 2 + offset.y;
    float const left = run.left + offset.x;
    bar.add_rect({ left, top, left + run.width, top + line.thickness }, Direction::Clockwise);
    canvas.fill(std::move(bar), Paint { BlendMode::Normal, color, 1 });
}

// Every glyph run of the paragraph at the offset, in its style's fill, with its decorations.
void draw_glyph_runs(Paragraph const& paragraph, Point offset, Canvas& canvas)
{
    for (auto const& run : paragraph.glyph_runs) {
        auto const& fill = paragraph.styles[run.style].fill;
        bool const gradient = fill.kind == TextFill::Kind::Gradient && fill.gradient;
        // Text that would draw nothing is left out, as are its decorations.
        if (!gradient && (fill.kind == TextFill::Kind::Transparent || fill.color.alpha() == 0))
            continue;
        auto const color = ColorF::from(fill.color);
        if (!run.glyphs.empty()) {
            GlyphsCommand glyphs;
            glyphs.face = run.face;
            glyphs.face_name = run.face_name;
            glyphs.font_size = run.font_size;
            glyphs.glyphs = run.glyphs;
            glyphs.text = paragraph.text.substr(run.start, run.end - run.start);
            glyphs.positions.reserve(run.glyphs.size());
            glyphs.clusters.reserve(run.glyphs.size());
            for (size_t i = 0; i < run.glyphs.size(); ++i) {
                glyphs.positions.push_back({ run.x[i] + offset.x, run.y[i] + offset.y });
                auto const cluster = std::clamp<size_t>(run.clusters[i], run.start, run.end);
                glyphs.clusters.push_back(uint32_t(cluster - run.start));
            }
            glyphs.right_to_left = run.right_to_left;
            glyphs.paint = gradient ? moved_gradient(*fill.gradient, offset) : Paint { BlendMode::Normal, color, 1 };
            canvas.glyphs(std::move(glyphs));
        }
        if (run.underline)
            draw_decoration(run, *run.underline, color, offset, canvas);
        if (run.line_through)
            draw_decoration(run, *run.line_through, color, offset, canvas);
    }
}

bool is_link(std::string_view href)
{
    return std::ranges::any_of(k_link_prefixes, [&](std::string_view prefix) { return href.starts_with(prefix); });
}

// The link rectangles of the text's runs: a run's own "href", else the node's.
Result<void> draw_links(json::Value const& data, Paragraph const& paragraph, Point offset, Canvas& canvas)
{
    auto const runs = TRY(text::segments(data));
    auto const node_href = data["href"].get_string();
    size_t start = 0;
    for (auto const& run : runs) {
        size_t const length = utf::utf16_length(run.text);
        auto const href = run.style["href"].get_string();
        auto const target = href ? href : node_href;
        if (target && is_link(*target)) {
            auto parsed = url::parse(*target);
            if (parsed.is_error())
                return parsed.release_error().with_context("Invalid text link");
            auto const text = parsed->serialize();
            for (auto const& rect : paragraph.rects_for_utf16_range(start, start + length)) {
                canvas.link(
                    { rect.left + offset.x, rect.top + offset.y, rect.right - rect.left, rect.bottom - rect.top },
                    text);
            }
        }
        start += length;
    }
    return {};
}

// A text node's paragraph, laid out as its bounds count it and placed in its box by its
// alignments.
Result<void> draw_text(Renderer const& renderer, Node const& node, Size size, Canvas& canvas)
{
    auto const& data = node.data;
    // A point more than the measured width keeps rounding from breaking a freely growing text's
    // last word onto a line of its own.
    float const width = grows_freely(data) ? std::ceil(size.width + 1) : size.width;
    auto const laid_out
        = TRY(renderer.shared_paragraph_with_height(node, HeightKnown::Yes, nullptr, width, size.height));
    auto const& paragraph = *laid_out;

    float vertical = 0;
    auto const vertical_align = data["textAlignVertical"].get_string();
    if (vertical_align == "middle")
        vertical = (size.height - paragraph.height) / 2;
    else if (vertical_align == "bottom")
        vertical = size.height - paragraph.height;
    float horizontal = 0;
    auto const align = data["textAlign"].get_string();
    if (align == "center")
        horizontal = (size.width - width) / 2;
    else if (align == "right")
        horizontal = size.width - width;
    Point const offset { horizontal - number_of(data, "letterSpacing", 0) / 2, vertical };

    draw_glyph_runs(paragraph, offset, canvas);
    return draw_links(data, paragraph, offset, canvas);
}

Result<void> draw_image(json::Value const& fill, json::Value const& data, Page const& page, Canvas& canvas, Size box)
{
    auto const url = fill["url"].get_string();
    if (!url)
        return Error("Image URL missing");
    auto const found = page.images.find(*url);
    if (found == page.images.end())
        return Error("Image was not prepared");
    auto const& image = found->second;
    auto const crop = TRY(image_crop(fill));
    auto const fit = TRY(image_fit(fill));
    auto const placement = place_image(crop, fit, image->width, image->height, box.width, box.height);
    auto shape = TRY(graphics::shape(data, { 0, 0, box.width, box.height }, 0));
    canvas.save();
    canvas.clip(std::move(shape));
    canvas.image({ image, placement.source, placement.destination, number_of(fill, "opacity", 1) });
    canvas.restore();
    return {};
}

}

Result<void> draw_fill(json::Value const& fill, Node const& node, Page const& page, Canvas& canvas, Size box)
{
    auto const& data = node.data;
    if (is_type(fill, "mesh_gradient")) {
        canvas.draw(TRY(graphics::mesh(fill, data, box)));
        return {};
    }
    if (is_type(fill, "image"))
        return draw_image(fill, data, page, canvas, box);
    auto paint = TRY(fill_paint(fill, box));
    canvas.fill(TRY(graphics::shape(data, { 0, 0, box.width, box.height }, 0)), std::move(paint));
    return {};
}

Result<void> Renderer::draw_node(Node const& node, Page const& page, Canvas& canvas) const
{
    auto const& data = node.data;
    if (is_disabled(data))
        return {};
    auto const found = page.nodes.find(node.path);
    // The layout gives every enabled node it walks an engine node.
    VERIFY(found != page.nodes.end());
    auto const& laid = page.tree.box(found->second);
    Size const size { laid.width, laid.height };
    Box const box { 0, 0, laid.width, laid.height };

    canvas.save();
    canvas.translate(laid.x, laid.y);
    // A positive rotation turns the node counter-clockwise on screen.
    if (float const rotation = node.number("rotation", 0); rotation != 0)
        canvas.rotate(-rotation);
    float const opacity = node.number("opacity", 1);
    bool const faded = opacity < 1;
    if (faded)
        canvas.begin_layer(opacity, 0);

    auto const effects = elements(data["effect"]);
    size_t blur_layers = 0;
    for (auto const& effect : effects) {
        if (is_disabled(effect))
            continue;
        if (is_type(effect, "background_blur")) {
            float const sigma = number_of(effect, "radius", 0) / 2;
            if (!std::isfinite(sigma) || sigma < 0)
                continue;
            auto shape = TRY(graphics::shape(data, box, 0));
            canvas.save();
            canvas.clip(shape);
            canvas.backdrop_blur(std::move(shape), sigma);
            canvas.restore();
        } else if (is_type(effect, "blur")) {
            // Open until the node's children are drawn, so they are blurred with it as one.
            canvas.begin_layer(1, number_of(effect, "radius", 0) / 2);
            ++blur_layers;
        }
    }
    TRY(draw_shadows(effects, data, box, ShadowKind::Drop, canvas));
    if (data["clip"].get_bool() == true)
        canvas.clip(TRY(graphics::shape(data, box, 0)));

    bool const text = is_type(data, "text");
    if (text) {
        TRY(draw_text(*this, node, size, canvas));
    } else if (is_type(data, "icon")) {
        for (auto& item : TRY(paint_icon(data, size)))
            canvas.draw(std::move(item));
    } else {
        for (auto const& fill : elements(data["fill"])) {
            if (!is_disabled(fill))
                TRY(draw_fill(fill, node, page, canvas, size));
        }
    }
    for (auto& item : TRY(paint_stroke(data, size)))
        canvas.draw(std::move(item));
    TRY(draw_shadows(effects, data, box, ShadowKind::Inner, canvas));

    // A text is a leaf of the layout: its children have no box and are not drawn.
    if (!text) {
        for (auto const& child : node.children)
            TRY(draw_node(child, page, canvas));
    }

    for (size_t i = 0; i < blur_layers; ++i)
        canvas.end_layer();
    if (faded)
        canvas.end_layer();
    canvas.restore();
    return {};
}

Result<json::Value> editable_properties(Document const& document, std::string_view path)
{
    auto node = TRY(document::expanded_node(document, path));
    auto const& roots = document.value()["children"];
    bool const root = roots.is_array() && std::ranges::any_of(roots.as_array(), [&](json::Value const& child) {
        return child["id"].get_string() == path;
    });
    TRY(compat::normalize(node, root ? compat::NumericFallbacks::On : compat::NumericFallbacks::Off));
    return node.data;
}

}
