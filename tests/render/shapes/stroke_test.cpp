/*
 * Checks how a node's stroke settings are read, and which outlines are then painted from them.
 * Read covers the first stage: widths, alignment and colours, from the flat keys or from one
 * stroke object. Outlines covers the second, where a node and a size give one path with paint and
 * style for each enabled paint. Both helpers demand success and hand the value over, so they suit
 * only valid nodes.
 */
#include "render/shapes/stroke.h"
#include "support/json.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

namespace {

using render::StrokeAlignment;
using render::StrokeWidths;
using test_json::parse;

// A node that the stroke read refuses trips VERIFY here, before an expectation can look at it.
render::Stroke read(std::string_view node)
{
    auto stroke = render::stroke(parse(node));
    VERIFY(stroke.is_ok());
    return stroke.release_value();
}

TEST(Stroke, ReadsBothWrittenForms)
{
    // Widths are listed top, right, bottom, left, as the row with every side shows by giving 1, 2,
    // 3, 4 from keys in another order. Only the number of colours is compared here.
    struct Case {
        std::string_view name;
        std::string_view node;
        StrokeWidths widths;
        StrokeAlignment alignment;
        size_t colors;
    };
    // The thickness key decides the form. When it is present, even as null, the stroke's own keys
    // count and the flat ones are not looked at, so the alignment "Bad" raises no error. Without
    // it the object is a paint and the flat keys apply. An alignment that is not text means
    // centre, whereas unknown text is refused. An enabled image adds one colour, a disabled one
    // adds none.
    static Case const cases[] = {
        { "flat, one width", R"({"stroke": "#f00", "strokeWidth": 3, "strokeAlignment": "inside"})", { 3, 3, 3, 3 },
            StrokeAlignment::Inner, 1 },
        { "object form", R"({"stroke": {"fill": ["#f00", "#0f0"], "thickness": 2, "align": "outside"}})",
            { 2, 2, 2, 2 }, StrokeAlignment::Outer, 2 },
        { "object form ignores the flat keys",
            R"({"stroke": {"fill": "#f00", "thickness": null}, "strokeWidth": 5, "strokeAlignment": "Bad"})", {},
            StrokeAlignment::Center, 1 },
        { "an object without thickness is the fill",
            R"({"stroke": {"type": "color", "color": "#f00"}, "strokeWidth": 1, "strokeAlignment": "outer"})",
            { 1, 1, 1, 1 }, StrokeAlignment::Outer, 1 },
        { "one side, the others 0", R"({"stroke": "#f00", "strokeWidth": {"top": 2}, "strokeAlignment": 5})",
            { 2, 0, 0, 0 }, StrokeAlignment::Center, 1 },
        { "every side", R"({"stroke": "#f00", "strokeWidth": {"left": 4, "bottom": 3, "right": 2, "top": 1}})",
            { 1, 2, 3, 4 }, StrokeAlignment::Center, 1 },
        { "no stroke", R"({})", {}, StrokeAlignment::Center, 0 },
        { "a gradient counts as one black", R"({"stroke": [{"type": "gradient", "colors": [
            {"color": "#f00", "position": 0}, {"color": "#00f", "position": 1}]}, "#0f0"], "strokeWidth": 1})",
            { 1, 1, 1, 1 }, StrokeAlignment::Center, 2 },
        { "a switched-off paint does not count", R"({"stroke": [{"type": "image", "url": "a.png", "enabled": false},
            {"type": "image", "url": "b.png"}], "strokeWidth": 1})",
            { 1, 1, 1, 1 }, StrokeAlignment::Center, 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const stroke = read(c.node);
        EXPECT_EQ(stroke.widths, c.widths);
        EXPECT_EQ(stroke.alignment, c.alignment);
        EXPECT_EQ(stroke.colors.size(), c.colors);
    }
    // The count alone cannot tell which colour stands for a gradient: it is opaque black, not the
    // first stop.
    EXPECT_EQ(read(R"({"stroke": [{"type": "gradient", "colors": [{"color": "#f00", "position": 0},
        {"color": "#00f", "position": 1}]}], "strokeWidth": 1})")
                  .colors[0],
        render::Color { 0xFF000000 });
}

// The default size has unequal sides, so width and height taken for one another would change the
// expected paths.
std::vector<render::PathPaint> outlines(std::string_view node, render::Size size = { 100, 60 })
{
    auto items = render::paint_stroke(parse(node), size);
    VERIFY(items.is_ok());
    return items.release_value();
}

// A stroke covers half its width on each side of its path. To keep a width of 10 inside the shape,
// the path moves in by 5, and the ink then fills 0 to 10.
TEST(Stroke, EqualWidthsStrokeTheOutlineMovedByHalfTheWidth)
{
    auto const inner = outlines(R"({"stroke": "#f00", "strokeWidth": 10, "strokeAlignment": "inner",
        "cornerRadius": 4, "strokeLinecap": "round", "strokeLinejoin": "bevel"})");
    ASSERT_EQ(inner.size(), 1u);
    // Inset by 5, and the radius 4 − 5 floored at 0: square corners.
    EXPECT_EQ(inner[0].path.to_svg(), "M 5 55 L 5 5 L 95 5 L 95 55 Z");
    EXPECT_EQ(inner[0].stroke, (render::StrokeStyle { 10, render::LineCap::Round, render::LineJoin::Bevel }));

    auto const outer = outlines(R"({"stroke": "#f00", "strokeWidth": 4, "strokeAlignment": "outer"})");
    ASSERT_EQ(outer.size(), 1u);
    // Half of 4 outwards puts the path at -2, so the ink runs from -4 to 0 and stays outside the
    // shape.
    EXPECT_EQ(outer[0].path.bounds(), (render::Box { -2, -2, 102, 62 }));
    // A move, four lines, four corner cubics and a close; square corners would give only five
    // verbs.
    EXPECT_EQ(outer[0].path.verbs().size(), 10u); // corners grown to radius 2
    EXPECT_EQ(outer[0].stroke, (render::StrokeStyle { 4, render::LineCap::Butt, render::LineJoin::Miter }));

    // An ellipse stroked centred runs along the ellipse itself.
    auto const oval = outlines(R"({"type": "ellipse", "stroke": "#f00", "strokeWidth": 2})");
    // The missing alignment means centre, so the path is not moved at all.
    EXPECT_EQ(oval[0].path.bounds(), (render::Box { 0, 0, 100, 60 }));
}

TEST(Stroke, PaintsFollowTheEnabledElementsOfTheFill)
{
    auto const items = outlines(R"({"strokeWidth": 1, "stroke": [{"type": "gradient", "colors": [
        {"color": "#f00", "position": 0}, {"color": "#00f", "position": 1}]},
        {"type": "color", "color": "#000", "enabled": false}, "#0f0"]})");
    // The disabled middle paint leaves no gap: the green that follows it becomes the second item.
    ASSERT_EQ(items.size(), 2u);
    // Painting uses the real gradient, although the stroke read lists it as black.
    EXPECT_TRUE(std::holds_alternative<render::Gradient>(items[0].paint.source));
    EXPECT_EQ(std::get<render::ColorF>(items[1].paint.source), render::ColorF::from({ 0xFF00FF00 }));
    // Nested arrays give more colours than elements: each element paints once, and no more.
    EXPECT_EQ(outlines(R"({"strokeWidth": 1, "stroke": [["#f00", "#0f0"]]})").size(), 1u);
    // No stroke is a valid outcome with nothing to paint, not an error.
    EXPECT_TRUE(outlines(R"({"strokeWidth": 1, "stroke": null})").empty());
}

}
