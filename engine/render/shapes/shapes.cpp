/*
 * Builds a node's outline inside a given box. shape() picks a builder by the node's type, and each
 * builder reads its own settings from the JSON, rejects bad values and returns a finished path.
 * Rounded rectangles, which also serve types without a builder here, are the only ones to use the
 * inset. The same outlines serve as clips for mesh paints.
 */
#include "render/shapes/shapes.h"

#include "render/shapes/svg_path.h"

#include <array>
#include <cmath>
#include <numbers>

namespace render::graphics {

namespace {

// A sweep at least this large (in magnitude) draws the whole oval.
constexpr double k_full_sweep = 359.999;
// A viewBox side this small or smaller keeps the scale of its axis at 1.
constexpr double k_smallest_view_side = 0.00001;
constexpr double k_fewest_sides = 3;
constexpr double k_most_sides = 1000;

double number_or(json::Value const& node, std::string_view key, double fallback)
{
    return node[key].get_number().value_or(fallback);
}

// Shrinks the box about its own centre: half of (0, 0) to (100, 60) is (25, 15) to (75, 45). A
// fraction of 0 collapses it to the centre point.
Box centred(Box const& box, double fraction)
{
    double const cx = (double(box.left) + box.right) / 2;
    double const cy = (double(box.top) + box.bottom) / 2;
    double const half_w = box.width() * fraction / 2;
    double const half_h = box.height() * fraction / 2;
    return { float(cx - half_w), float(cy - half_h), float(cx + half_w), float(cy + half_h) };
}

Result<Path> ellipse(json::Value const& node, Box const& box)
{
    auto const inner = number_or(node, "innerRadius", 0);
    auto const start = number_or(node, "startAngle", 0);
    auto const sweep = number_or(node, "sweepAngle", 360);
    // The negated comparisons also reject NaN. The start angle has no limit of its own.
    if (!(inner >= 0 && inner <= 1) || !(std::abs(sweep) <= 360))
        return Error("Invalid ellipse arc or inner radius");
    auto const hole = centred(box, inner);
    Path path;
    if (std::abs(sweep) >= k_full_sweep) {
        path.add_oval(box, Direction::Clockwise);
        // The hole runs against the outer oval, so under the path's default nonzero rule the
        // windings cancel and it stays empty.
        if (inner > 0)
            path.add_oval(hole, Direction::CounterClockwise);
        return path;
    }
    // Document angles turn counter-clockwise on screen, the path's clockwise.
    if (inner == 0) {
        // A pie slice: from the centre out to the arc's start, along the arc, and back to the
        // centre by the close.
        path.move_to({ (box.left + box.right) / 2, (box.top + box.bottom) / 2 });
        path.arc_to(box, float(-start), float(-sweep), Path::ArcStart::LineFromCurrent);
    } else {
        // A ring segment: the outer arc, then the inner one backwards from the same end. Start 0
        // and sweep 90 draw the outer arc from 0° to −90° and the inner from −90° to 0°; the line
        // between them and the close form the straight ends.
        path.arc_to(box, float(-start), float(-sweep), Path::ArcStart::NewContour);
        path.arc_to(hole, float(-(start + sweep)), float(sweep), Path::ArcStart::LineFromCurrent);
    }
    path.close();
    return path;
}

Result<Path> polygon(json::Value const& node, Box const& box)
{
    double sides = k_fewest_sides;
    if (auto const count = node["polygonCount"].get_number())
        sides = std::max(0.0, std::trunc(*count));
    if (!(sides >= k_fewest_sides && sides <= k_most_sides))
        return Error("Polygon needs 3–1,000 sides");
    auto const n = int(sides);
    double const cx = (double(box.left) + box.right) / 2;
    double const cy = (double(box.top) + box.bottom) / 2;
    double const rx = box.width() / 2.0;
    double const ry = box.height() / 2.0;
    Path path;
    for (int i = 0; i < n; ++i) {
        // The quarter turn back puts the first vertex at the top, and the rest follow clockwise.
        // Four sides in a 100 × 100 box give (50, 0), (100, 50), (50, 100) and (0, 50).
        auto const a = i * 2 * std::numbers::pi / n - std::numbers::pi / 2;
        Point const vertex { float(cx + std::cos(a) * rx), float(cy + std::sin(a) * ry) };
        if (i == 0)
            path.move_to(vertex);
        else
            path.line_to(vertex);
    }
    path.close();
    return path;
}

Result<Path> svg_path(json::Value const& node, Box const& box)
{
    auto parsed = parse_svg_path(node["geometry"].get_string().value_or(""));
    if (parsed.is_error())
        return Error("Invalid SVG path geometry");
    auto path = parsed.release_value();
    auto const& view = node["viewBox"];
    double x = 0, y = 0, width = 0, height = 0;
    if (view.is_array()) {
        if (view.size() != 4)
            return Error("Invalid path viewBox");
        std::array<double*, 4> const numbers { &x, &y, &width, &height };
        for (size_t i = 0; i < 4; ++i) {
            auto const number = view[i].get_number();
            if (!number)
                return Error("Invalid path viewBox");
            *numbers[i] = *number;
        }
    } else {
        // Without a viewBox the path's own bounds are stretched to the box. They include control
        // points, so a curve may stop short of the box's sides.
        auto const bounds = path.bounds();
        x = bounds.left;
        y = bounds.top;
        width = bounds.width();
        height = bounds.height();
    }
    // A flat path, such as a horizontal line, has height 0; a scale of 1 on that axis avoids
    // dividing by it.
    auto const factor = [](double side, double view_side) {
        return std::abs(view_side) > k_smallest_view_side ? float(side / view_side) : 1.0f;
    };
    // The shift by −x, −y has to act before the scale and the box's offset after it. With x = 10,
    // width 20 and a box at 5 that is 40 wide, 20 becomes (20 − 10) × 2 + 5 = 25.
    path.transform(Affine::translate(box.left, box.top)
                       .then_after(Affine::scale(factor(box.width(), width), factor(box.height(), height)))
                       .then_after(Affine::translate(float(-x), float(-y))));
    path.set_fill_rule(node["fillRule"].get_string() == "evenodd" ? FillRule::EvenOdd : FillRule::NonZero);
    return path;
}

Result<Path> rounded_rect(json::Value const& node, Box const& box, float inset)
{
    std::array<float, 4> radii {};
    auto const& corner = node["cornerRadius"];
    // One number serves all four corners. A negative one is not an error here, unlike in an array,
    // and becomes 0 in the clamp below.
    if (auto const number = corner.get_number()) {
        radii.fill(float(*number));
    } else if (corner.is_array()) {
        if (corner.size() != 4)
            return Error("Corner radii need four nonnegative numbers");
        for (size_t i = 0; i < 4; ++i) {
            auto const value = corner[i].get_number();
            if (!value || *value < 0)
                return Error("Corner radii need four nonnegative numbers");
            radii[i] = float(*value);
        }
    }
    RoundedCorners corners;
    for (size_t i = 0; i < 4; ++i) {
        // The inset shrinks only the radii; the box is used as passed. With an inset of 2, a
        // radius of 8 becomes 6 and a radius of 1 gives a square corner.
        auto const radius = std::max(0.0f, radii[i] - inset);
        corners[i] = { radius, radius };
    }
    Path path;
    path.add_rounded_rect(box, corners, Direction::Clockwise);
    return path;
}

}

Result<Path> shape(json::Value const& node, Box const& box, float inset)
{
    auto const type = node["type"].get_string().value_or("");
    if (type == "ellipse")
        return ellipse(node, box);
    if (type == "polygon")
        return polygon(node, box);
    if (type == "path")
        return svg_path(node, box);
    // An open contour along the box's diagonal, from its left top to its right bottom.
    if (type == "line") {
        Path path;
        path.move_to({ box.left, box.top });
        path.line_to({ box.right, box.bottom });
        return path;
    }
    return rounded_rect(node, box, inset);
}

}
