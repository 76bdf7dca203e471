/*
 * Checks how JSON nodes turn into vector paths, and the exact message each malformed node gives.
 * One table sends bad nodes through five reads: shape, stroke, painted stroke, mesh and icon
 * lookup. The other tests mostly go through outline, which parses a node, builds its path in a box
 * and writes it as SVG text, so one expected string fixes start point, direction and rounding
 * together. Where verb counts, single points or the fill rule matter, they call shape directly.
 * The tests share no state beyond a constant box.
 */
#include "render/shapes/icons.h"
#include "render/shapes/mesh.h"
#include "render/shapes/shapes.h"
#include "render/shapes/stroke.h"
#include "support/json.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

namespace {

using render::Box;
using test_json::parse;

// Half of each side is 50, which keeps ellipse and polygon numbers easy to check by hand: an inner
// radius of 0.5 leaves a hole of radius 25.
Box const k_box { 0, 0, 100, 100 };

// Gives the error text in place of a path when shape fails, so an unexpected refusal shows its own
// message in the string comparison. The inset is taken off the corner radii and does not move the
// box, so the box must already be where the outline is to run.
std::string outline(std::string_view node, Box box = k_box, float inset = 0)
{
    auto const path = render::graphics::shape(parse(node), box, inset);
    if (path.is_error())
        return path.error().full_text();
    return path->to_svg();
}

// Every message a node's geometry, stroke, mesh or icon can give, each from the read that gives it.
TEST(ShapeErrors, EachBadGeometryGivesItsMessage)
{
    // PaintStroke is apart from Stroke because some faults appear only on drawing: the stroke read
    // accepts an image paint, and paint_stroke refuses it.
    enum class Read { Shape, Stroke, PaintStroke, Mesh, Icon };
    struct Case {
        std::string_view name;
        Read read;
        std::string_view json;
        std::string_view error;
    };
    // Shared by a row above the range and one below it, the first through columns and the second
    // through rows.
    static constexpr std::string_view k_grid_size = "Mesh grid must be 2–32 rows and columns";
    // Shared by two faults: colours that do not fill the grid, and fewer points than colours.
    static constexpr std::string_view k_mismatch = "Mesh grid size does not match points and colors";
    // Limits are tried just outside: 2 and 1001 sides fail here, while 1000 pass in the polygon
    // test below. Nine colours fit neither 3 × 2 = 6 nor 2 × 2 = 4, so that row mismatches
    // whichever way 3.0 is read. The later mesh rows give four colours and four points and name no
    // grid, so the counts agree and the one wrong point, handle, colour or blend name is what
    // fails.
    static Case const cases[] = {
        { "two sides", Read::Shape, R"({"type": "polygon", "polygonCount": 2})", "Polygon needs 3–1,000 sides" },
        { "1001 sides", Read::Shape, R"({"type": "polygon", "polygonCount": 1001})", "Polygon needs 3–1,000 sides" },
        { "negative sides", Read::Shape, R"({"type": "polygon", "polygonCount": -4})", "Polygon needs 3–1,000 sides" },
        { "three corner radii", Read::Shape, R"({"cornerRadius": [4, 4, 4]})",
            "Corner radii need four nonnegative numbers" },
        { "a negative corner radius", Read::Shape, R"({"cornerRadius": [4, -1, 4, 4]})",
            "Corner radii need four nonnegative numbers" },
        { "a corner radius as text", Read::Shape, R"({"cornerRadius": [4, "4", 4, 4]})",
            "Corner radii need four nonnegative numbers" },
        { "inner radius above 1", Read::Shape, R"({"type": "ellipse", "innerRadius": 1.5})",
            "Invalid ellipse arc or inner radius" },
        { "inner radius below 0", Read::Shape, R"({"type": "ellipse", "innerRadius": -0.1})",
            "Invalid ellipse arc or inner radius" },
        { "sweep beyond a turn", Read::Shape, R"({"type": "ellipse", "sweepAngle": -400})",
            "Invalid ellipse arc or inner radius" },
        { "path data outside the grammar", Read::Shape, R"({"type": "path", "geometry": "M0 0 L"})",
            "Invalid SVG path geometry" },
        { "three viewBox numbers", Read::Shape, R"({"type": "path", "geometry": "M0 0", "viewBox": [0, 0, 24]})",
            "Invalid path viewBox" },
        { "a viewBox side as text", Read::Shape, R"({"type": "path", "geometry": "M0 0", "viewBox": [0, 0, "24", 24]})",
            "Invalid path viewBox" },
        { "width 10000", Read::Stroke, R"({"stroke": "#000", "strokeWidth": 10000})", "Invalid stroke width" },
        { "negative width", Read::Stroke, R"({"stroke": "#000", "strokeWidth": -1})", "Invalid stroke width" },
        { "width as text", Read::Stroke, R"({"stroke": "#000", "strokeWidth": "2"})", "Invalid stroke width" },
        { "a side width of 10000", Read::Stroke, R"({"stroke": "#000", "strokeWidth": {"left": 10000}})",
            "Invalid stroke width" },
        { "a side besides the four", Read::Stroke, R"({"stroke": "#000", "strokeWidth": {"top": 2, "middle": 1}})",
            "Invalid per-side stroke width" },
        { "a side as text", Read::Stroke, R"({"stroke": "#000", "strokeWidth": {"top": "2"}})",
            "Invalid per-side stroke width" },
        { "capitalised alignment", Read::Stroke, R"({"stroke": "#000", "strokeAlignment": "Inner"})",
            "Invalid stroke alignment" },
        { "object form alignment", Read::Stroke, R"({"stroke": {"fill": "#000", "thickness": 2, "align": "middle"}})",
            "Invalid stroke alignment" },
        { "a bad stroke colour", Read::Stroke, R"({"stroke": "#12345", "strokeWidth": 1})",
            "Invalid hex color #12345" },
        { "a bad stroke paint", Read::Stroke, R"({"stroke": {"type": "pattern"}, "strokeWidth": 1})",
            "Unsupported paint type pattern; export refused instead of dropping it" },
        { "an image stroke, drawn", Read::PaintStroke,
            R"({"stroke": {"type": "image", "url": "a.png"}, "strokeWidth": 2})",
            R"(Unsupported paint type "image"; export refused instead of dropping it)" },
        { "two corner radii around unequal widths", Read::PaintStroke,
            R"({"stroke": "#000", "strokeWidth": {"top": 2}, "cornerRadius": [1, 2]})", "Invalid corner radii" },
        { "33 columns", Read::Mesh, R"({"columns": 33, "colors": [], "points": []})", k_grid_size },
        { "one row", Read::Mesh, R"({"rows": 1, "colors": [], "points": []})", k_grid_size },
        { "no colours", Read::Mesh, R"({"points": []})", "Mesh needs colors" },
        { "points not an array", Read::Mesh, R"({"colors": [], "points": {}})", "Mesh needs points" },
        { "nine colours for 3 × 2 (3.0 counts as 2)", Read::Mesh,
            R"({"columns": 3.0, "rows": 2, "colors": ["#000", "#000", "#000", "#000", "#000", "#000", "#000", "#000", "#000"],
                "points": [[0,0],[0,0],[0,0],[0,0],[0,0],[0,0],[0,0],[0,0],[0,0]]})",
            k_mismatch },
        { "fewer points than colours", Read::Mesh,
            R"({"colors": ["#000", "#000", "#000", "#000"], "points": [[0,0],[1,0],[0,1]]})", k_mismatch },
        { "a point of one number", Read::Mesh,
            R"({"colors": ["#000", "#000", "#000", "#000"], "points": [[0.5],[1,0],[0,1],[1,1]]})",
            "Invalid mesh point" },
        { "a position that is not an array", Read::Mesh,
            R"({"colors": ["#000", "#000", "#000", "#000"], "points": [[0,0],[1,0],[0,1],{"position": "x"}]})",
            "Invalid mesh point" },
        { "a handle of one number", Read::Mesh,
            R"({"colors": ["#000", "#000", "#000", "#000"],
                "points": [{"position": [0,0], "rightHandle": [0.1]},[1,0],[0,1],[1,1]]})",
            "Invalid mesh handle" },
        { "a colour that is not text", Read::Mesh,
            R"({"colors": ["#000", 7, "#000", "#000"], "points": [[0,0],[1,0],[0,1],[1,1]]})",
            R"(Unsupported color "invalid". Use a hex color such as #0E2A33, rgb(), rgba(), white, black, or transparent)" },
        { "a colour's outermost message only", Read::Mesh,
            R"({"colors": ["#000", "#000", "#12345g", "#000"], "points": [[0,0],[1,0],[0,1],[1,1]]})",
            "Invalid hex color" },
        { "a blend name in the wrong case", Read::Mesh,
            R"({"blendMode": "Multiply", "colors": ["#000", "#000", "#000", "#000"], "points": [[0,0],[1,0],[0,1],[1,1]]})",
            "Unsupported blend mode Multiply" },
        { "an icon name in the wrong case", Read::Icon, "Arrow-Right",
            R"(Lucide icon "Arrow-Right" is not bundled; find one with get_icons)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // There is no default: a new enumerator needs its own case here, or its rows would pass
        // without any check.
        switch (c.read) {
        case Read::Shape:
            EXPECT_THAT(render::graphics::shape(parse(c.json), k_box, 0), FailsWith(c.error));
            break;
        case Read::Stroke:
            EXPECT_THAT(render::stroke(parse(c.json)), FailsWith(c.error));
            break;
        case Read::PaintStroke:
            EXPECT_THAT(render::paint_stroke(parse(c.json), { 100, 100 }), FailsWith(c.error));
            break;
        case Read::Mesh:
            // The second object is empty, so the fault can come only from the row's own node.
            EXPECT_THAT(render::graphics::mesh(parse(c.json), parse("{}"), { 100, 100 }), FailsWith(c.error));
            break;
        case Read::Icon:
            // An icon row holds the bare name in its json field, so it is passed on without
            // parsing.
            EXPECT_THAT(render::icon_paths(c.json), FailsWith(c.error));
            break;
        }
    }
}

TEST(Shape, EllipsesArcsAndRings)
{
    auto const full = outline(R"({"type": "ellipse"})");
    // A sweep within a small margin of 360 counts as a whole turn, and the start angle then no
    // longer matters: the path still begins at the right-hand end.
    EXPECT_EQ(outline(R"({"type": "ellipse", "sweepAngle": 359.9995, "startAngle": 45})"), full);
    EXPECT_EQ(outline(R"({"type": "ellipse", "sweepAngle": -360})"), full);
    EXPECT_TRUE(full.starts_with("M 100 50 C")); // clockwise from the right-hand end
    // A quarter pie from the centre: to the right-hand end, then counter-clockwise up to the top.
    EXPECT_EQ(
        outline(R"({"type": "ellipse", "sweepAngle": 90})"), "M 50 50 L 100 50 C 100 22.385763 77.614235 0 50 0 Z");
    // A quarter ring: out along the outer arc, back along the hole's.
    EXPECT_EQ(outline(R"({"type": "ellipse", "sweepAngle": 90, "innerRadius": 0.5})"),
        "M 100 50 C 100 22.385763 77.614235 0 50 0 L 50 25 C 63.807117 25 75 36.192883 75 50 Z");
    // A full ring: the hole runs the other way, so non-zero filling leaves it empty.
    auto const ring = render::graphics::shape(parse(R"({"type": "ellipse", "innerRadius": 0.5})"), k_box, 0);
    ASSERT_THAT(ring, IsOk());
    // Two contours of six verbs each: a move, four cubics and a close.
    EXPECT_EQ(ring->verbs().size(), 12u);
    EXPECT_FLOAT_EQ(ring->points()[1].y, 50 + 50 * 0.5522848f); // outer: down first
    // Each contour stores 1 + 4 × 3 = 13 points, so the hole starts at index 13 and its first
    // control point is 14. With radius 25 that point lies at 50 - 13.8 = 36.2.
    EXPECT_FLOAT_EQ(ring->points()[14].y, 50 - 25 * 0.5522848f); // hole: up first
}

// Corners start at the top centre and run clockwise on screen, spaced evenly in angle and scaled
// by half the box's width and half its height.
TEST(Shape, PolygonsLinesAndTypesThatAreNotText)
{
    // The count is cut to a whole number, so 3.9 is a triangle. Its second corner lies 30 degrees
    // below the horizontal: 50 + 50 × cos 30° = 93.30 across and 50 + 50 × sin 30° = 75 down.
    EXPECT_EQ(outline(R"({"type": "polygon", "polygonCount": 3.9})", { 0, 0, 100, 100 }),
        "M 50 0 L 93.30127 75 L 6.69873 75 Z");
    EXPECT_EQ(outline(R"({"type": "polygon", "polygonCount": 4})", { 0, 0, 10, 20 }), "M 5 0 L 10 10 L 5 20 L 0 10 Z");
    auto const thousand = render::graphics::shape(parse(R"({"type": "polygon", "polygonCount": 1000})"), k_box, 0);
    ASSERT_THAT(thousand, IsOk());
    // One move, 999 lines and a close; the last side is drawn by the close.
    EXPECT_EQ(thousand->verbs().size(), 1001u);
    // A count that is not a number is treated like a missing one, unlike a number out of range,
    // which is an error.
    EXPECT_EQ(outline(R"({"type": "polygon", "polygonCount": "many"})"), outline(R"({"type": "polygon"})"));
    // A box is left, top, right and bottom, not a position and a size, so the line ends at (40,
    // 50) itself.
    EXPECT_EQ(outline(R"({"type": "line"})", { 2, 3, 40, 50 }), "M 2 3 L 40 50");
    // A type that is not text falls back to the rectangle, without an error.
    EXPECT_EQ(outline(R"({"type": 5, "cornerRadius": 0})", { 0, 0, 10, 10 }), "M 0 10 L 0 0 L 10 0 L 10 10 Z");
}

TEST(Shape, PathsFitTheirViewBoxOntoTheBox)
{
    struct Case {
        std::string_view name;
        std::string_view node;
        std::string_view path;
    };
    // Each axis is scaled by itself, so proportions are not kept: with a viewBox of 24 by 48, x =
    // 12 lands at 12 × 100 / 24 = 50 and y = 24 at 24 × 100 / 48 = 50. The quadratic reaches only
    // y = 5, but its control point at 0 counts towards the bounds, so the control lands on the
    // box's top edge. A viewBox side of zero cannot be divided by, so that axis keeps a scale of
    // 1.
    static constexpr Case cases[] = {
        { "its own bounds without a viewBox", R"({"type": "path", "geometry": "M10 10 L20 30"})", "M 0 0 L 100 100" },
        { "its own bounds take a curve's control point", R"({"type": "path", "geometry": "M0 10 Q5 0 10 10"})",
            "M 0 100 Q 50 0 100 100" },
        { "a viewBox", R"({"type": "path", "geometry": "M12 0 L24 24", "viewBox": [0, 0, 24, 48]})",
            "M 50 0 L 100 50" },
        { "a viewBox moved", R"({"type": "path", "geometry": "M12 12", "viewBox": [12, 12, 24, 24]})", "M 0 0" },
        { "a viewBox of no width keeps the horizontal scale",
            R"({"type": "path", "geometry": "M0 0 L5 10", "viewBox": [0, 0, 0, 10]})", "M 0 0 L 5 100" },
        { "geometry that is not text is empty", R"({"type": "path", "geometry": 5})", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outline(c.node), c.path);
    }
    auto const evenodd = render::graphics::shape(
        parse(R"({"type": "path", "geometry": "M0 0 L1 1", "fillRule": "evenodd"})"), k_box, 0);
    ASSERT_THAT(evenodd, IsOk());
    EXPECT_EQ(evenodd->fill_rule(), render::FillRule::EvenOdd);
    // The fill rule is matched by exact case, and another spelling quietly means non-zero instead
    // of failing.
    auto const other = render::graphics::shape(
        parse(R"({"type": "path", "geometry": "M0 0 L1 1", "fillRule": "EvenOdd"})"), k_box, 0);
    EXPECT_EQ(other->fill_rule(), render::FillRule::NonZero);
}

TEST(Shape, CornerRadiiLessTheInset)
{
    struct Case {
        std::string_view name;
        std::string_view node;
        // Negative values enlarge the radii, as an outline moved outwards needs.
        float inset;
        std::string_view path;
    };
    // The radius used is the written one less the inset, but not below 0. Four radii run from the
    // top left clockwise. In the last row the left side would need 10 + 10 in a height of 10, so
    // the factor is 1/2 and both left corners get radius 5, which is why the path starts at (0,
    // 5).
    static constexpr Case cases[] = {
        { "a negative radius is square", R"({"cornerRadius": -5})", 0, "M 0 10 L 0 0 L 10 0 L 10 10 Z" },
        { "radius 4 less an inset of 5 is square", R"({"cornerRadius": 4})", 5, "M 0 10 L 0 0 L 10 0 L 10 10 Z" },
        { "radius 0 less an inset of -2 is 2", R"({"cornerRadius": [0, 0, 0, 0]})", -2,
            "M 0 8 L 0 2 C 0 0.8954305 0.8954305 0 2 0 L 8 0 C 9.104569 0 10 0.8954305 10 2 L 10 8 "
            "C 10 9.104569 9.104569 10 8 10 L 2 10 C 0.8954305 10 0 9.104569 0 8 Z" },
        { "radii that overflow are scaled together", R"({"cornerRadius": [10, 0, 0, 10]})", 0,
            "M 0 5 C 0 2.2385762 2.2385762 0 5 0 L 10 0 L 10 10 L 5 10 C 2.2385762 10 0 7.7614236 0 5 Z" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outline(c.node, { 0, 0, 10, 10 }, c.inset), c.path);
    }
}

}
