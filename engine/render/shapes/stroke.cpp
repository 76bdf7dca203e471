/*
 * Reads a node's stroke from JSON and turns it into outlines with paints. Reading first settles
 * which of the two written forms is used, then checks widths, alignment and fill in that order, so
 * the first to fail gives the error. Painting starts from that reading, builds the paints and then
 * splits: four equal positive widths give one outline with a pen, other widths give filled
 * outlines without one. Placeholder colours and painted elements come from the same list of
 * enabled elements, so their counts agree.
 */
#include "render/shapes/stroke.h"

#include "render/shapes/shapes.h"

#include <algorithm>
#include <array>

namespace render {

namespace {

// Exclusive limit: a width of 9999 passes, 10000 fails.
constexpr double k_widest = 10000;

// Borrowed pointers into the node's JSON, so a Written must not outlive the node it was read from.
struct Written {
    json::Value const* fill;
    json::Value const* width;
    json::Value const* alignment;
};

Written written(json::Value const& node)
{
    auto const& stroke = node["stroke"];
    // The key's presence decides, not its value. An object without "thickness", such as a single
    // gradient, is itself the fill of the flat form.
    if (stroke.is_object() && stroke.contains("thickness"))
        return { &stroke["fill"], &stroke["thickness"], &stroke["align"] };
    return { &stroke, &node["strokeWidth"], &node["strokeAlignment"] };
}

bool is_disabled(json::Value const& paint)
{
    // Only an explicit false switches a paint off; a missing or non-boolean "enabled" leaves it
    // on.
    auto const enabled = paint["enabled"].get_bool();
    return enabled && !*enabled;
}

// The elements of a fill value that are not switched off; a value that is not an array is its
// own single element.
std::vector<json::Value const*> enabled_elements(json::Value const& fill)
{
    std::vector<json::Value const*> out;
    if (fill.is_array()) {
        for (auto const& element : fill.as_array()) {
            if (!is_disabled(element))
                out.push_back(&element);
        }
    } else if (!is_disabled(fill)) {
        out.push_back(&fill);
    }
    return out;
}

Result<StrokeWidths> widths(json::Value const& value)
{
    StrokeWidths out;
    // No width at all is valid and means four zeros, not an error.
    if (value.is_null())
        return out;
    if (auto const number = value.get_number()) {
        auto const width = float(*number);
        out = { width, width, width, width };
    } else if (value.is_object()) {
        for (auto const& member : value.as_object()) {
            auto const number = member.value.get_number();
            float* side = member.key == "top" ? &out.top
                : member.key == "right"       ? &out.right
                : member.key == "bottom"      ? &out.bottom
                : member.key == "left"        ? &out.left
                                              : nullptr;
            // An unknown key or a value that is not a number fails the whole stroke, so a misspelt
            // side is not silently read as 0.
            if (!side || !number)
                return Error("Invalid per-side stroke width");
            *side = float(*number);
        }
    } else {
        return Error("Invalid stroke width");
    }
    for (auto const side : { out.top, out.right, out.bottom, out.left }) {
        // Written as a negated range so that NaN, for which both comparisons are false, is
        // rejected too.
        if (!(side >= 0 && side < k_widest))
            return Error("Invalid stroke width");
    }
    return out;
}

Result<StrokeAlignment> alignment(json::Value const& value)
{
    auto const text = value.get_string();
    // Any value that is not a string counts as missing; only an unknown string is an error.
    if (!text)
        return StrokeAlignment::Center;
    if (*text == "inner" || *text == "inside")
        return StrokeAlignment::Inner;
    if (*text == "outer" || *text == "outside")
        return StrokeAlignment::Outer;
    if (*text == "center")
        return StrokeAlignment::Center;
    return Error("Invalid stroke alignment");
}

Result<std::vector<Color>> colors(json::Value const& fill)
{
    // Solid fills give their real colours. Otherwise validate_fills() supplies the error for a bad
    // fill, and a valid one gets placeholders: two enabled gradients and a disabled one give two
    // blacks. paint_stroke() relies on that count.
    auto solid = fill_colors(fill);
    if (solid.is_ok())
        return solid.release_value();
    TRY(validate_fills(fill));
    return std::vector<Color>(enabled_elements(fill).size(), Color { 0xFF000000 });
}

StrokeStyle style(json::Value const& node, float width)
{
    // Unknown or missing names fall back to butt caps and miter joins without an error.
    auto const cap = node["strokeLinecap"].get_string();
    auto const join = node["strokeLinejoin"].get_string();
    return { width,
        cap == "round"        ? LineCap::Round
            : cap == "square" ? LineCap::Square
                              : LineCap::Butt,
        join == "round"       ? LineJoin::Round
            : join == "bevel" ? LineJoin::Bevel
                              : LineJoin::Miter };
}

// The share of each side's width that lies inside the outline.
float inside_share(StrokeAlignment alignment)
{
    switch (alignment) {
    case StrokeAlignment::Inner:
        return 1;
    case StrokeAlignment::Outer:
        return 0;
    case StrokeAlignment::Center:
        return 0.5f;
    }
    VERIFY_NOT_REACHED();
}

// The corner radii the ring of unequal widths is built around, when the node has any.
Result<std::optional<std::array<float, 4>>> ring_radii(json::Value const& node)
{
    auto const& corner = node["cornerRadius"];
    // An array gives radii even when they are all 0, so such a node gets the ring, while a plain 0
    // or a negative number gives none and leads to the four bars. Elements that are not numbers
    // count as 0.
    if (corner.is_array()) {
        if (corner.size() != 4)
            return Error("Invalid corner radii");
        std::array<float, 4> radii {};
        for (size_t i = 0; i < 4; ++i)
            radii[i] = float(corner[i].get_number().value_or(0));
        return std::optional(radii);
    }
    if (auto const number = corner.get_number(); number && *number > 0) {
        auto const radius = float(*number);
        return std::optional(std::array { radius, radius, radius, radius });
    }
    return std::optional<std::array<float, 4>>();
}

// The outlines of unequal widths, filled: a ring of two rounded rectangles, or four bars.
Result<std::vector<Path>> side_outlines(json::Value const& node, StrokeWidths const& widths, float f, Size size)
{
    // Bound by position, so this depends on StrokeWidths declaring top, right, bottom, left in
    // that order. Here f is the share of a width inside the box and g the share outside.
    auto const [t, r, b, l] = widths;
    auto const w = size.width;
    auto const h = size.height;
    auto const g = 1 - f;
    std::vector<Path> out;
    if (auto const radii = TRY(ring_radii(node))) {
        auto const [r0, r1, r2, r3] = *radii;
        Path ring;
        // Both rectangles run clockwise, so the non-zero rule would fill the middle as well;
        // even-odd leaves it open.
        ring.set_fill_rule(FillRule::EvenOdd);
        // The outer edge moves out by g of each width and the radii grow by the same amounts,
        // separately in x and y. With a left width of 4, centred, the edge lies at x = -2, and a
        // radius of 10 becomes 12 horizontally.
        ring.add_rounded_rect({ -l * g, -t * g, w + r * g, h + b * g },
            { CornerRadii { l * g + r0, t * g + r0 }, { r * g + r1, t * g + r1 }, { r * g + r2, b * g + r2 },
                { l * g + r3, b * g + r3 } },
            Direction::Clockwise);
        Box const inner { l * f, t * f, w - r * f, h - b * f };
        // A width larger than the radius would make it negative: radius 3 less 8 gives -5, which
        // becomes a square corner.
        auto const at_least_0 = [](float x, float y) { return CornerRadii { std::max(0.0f, x), std::max(0.0f, y) }; };
        // Wide inner strokes can use up the box: width 10 with 6 on the left and 6 on the right
        // leaves 6 to 4. The hole is then left out and the outer rectangle is filled whole.
        if (inner.width() > 0 && inner.height() > 0) {
            ring.add_rounded_rect(inner,
                { at_least_0(r0 - l * f, r0 - t * f), at_least_0(r1 - r * f, r1 - t * f),
                    at_least_0(r2 - r * f, r2 - b * f), at_least_0(r3 - l * f, r3 - b * f) },
                Direction::Clockwise);
        }
        out.push_back(std::move(ring));
        return out;
    }
    // Top, right, bottom, left. A centred top width of 4 runs from y = -2 to y = 2.
    for (auto const& bar : { Box { 0, -t * g, w, -t * g + t }, Box { w - r * f, 0, w - r * f + r, h },
             Box { 0, h - b * f, w, h - b * f + b }, Box { -l * g, 0, -l * g + l, h } }) {
        // Sides of width 0 give no bar, so a stroke with only a bottom width yields one path.
        if (!(bar.width() > 0 && bar.height() > 0))
            continue;
        Path path;
        path.add_rect(bar, Direction::Clockwise);
        out.push_back(std::move(path));
    }
    return out;
}

}

Result<Stroke> stroke(json::Value const& node)
{
    auto const form = written(node);
    Stroke out;
    out.widths = TRY(widths(*form.width));
    out.alignment = TRY(alignment(*form.alignment));
    out.colors = TRY(colors(*form.fill));
    return out;
}

Result<std::vector<PathPaint>> paint_stroke(json::Value const& node, Size size)
{
    auto const read = TRY(stroke(node));
    std::vector<PathPaint> out;
    if (read.colors.empty())
        return out;
    auto const elements = enabled_elements(*written(node).fill);
    // A fill of nested arrays has more colours than elements: each element paints once.
    auto const count = std::min(read.colors.size(), elements.size());
    // Built before the outlines, so a paint error is reported even when all widths are 0 and
    // nothing would be drawn.
    std::vector<Paint> paints;
    for (size_t k = 0; k < count; ++k)
        paints.push_back(TRY(fill_paint(*elements[k], size)));

    auto const& widths = read.widths;
    std::optional<StrokeStyle> pen;
    std::vector<Path> outlines;
    // Exact comparison is enough, because a single number is copied to all four sides. Zero widths
    // go to the other branch, so the pen always has a positive width.
    if (widths.top > 0 && widths.top == widths.right && widths.top == widths.bottom && widths.top == widths.left) {
        auto const t = widths.top;
        // The pen runs along the middle of the stroke, so the outline moves by half the width. An
        // inner stroke of 4 shrinks the box by 2 per side and covers 0 to 4 inside the edge; an
        // outer one grows it by 2. The same offset goes in as the inset, turning a corner radius
        // of 10 into 8 or 12.
        auto const offset = read.alignment == StrokeAlignment::Inner ? t / 2
            : read.alignment == StrokeAlignment::Outer               ? -t / 2
                                                                     : 0.0f;
        outlines.push_back(
            TRY(graphics::shape(node, { offset, offset, size.width - offset, size.height - offset }, offset)));
        pen = style(node, t);
    } else {
        outlines = TRY(side_outlines(node, widths, inside_share(read.alignment), size));
    }
    for (auto const& paint : paints) {
        for (auto const& outline : outlines)
            out.push_back({ outline, paint, pen, {} });
    }
    return out;
}

}
