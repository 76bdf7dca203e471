#include "render/shapes/cairo_shapes.h"
#include "render/shapes/stroke.h"
#include "support/json.h"
#include "support/matchers.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

using render::StrokeAlignment;
using render::StrokeWidths;
using test_json::parse;

render::Stroke read(std::string_view node)
{
    auto stroke = render::stroke(parse(node));
    VERIFY(stroke.is_ok());
    return stroke.release_value();
}

TEST(Stroke, ReadsBothWrittenForms)
{
    struct Case {
        std::string_view name;
        std::string_view node;
        StrokeWidths widths;
        StrokeAlignment alignment;
        size_t colors;
    };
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
    EXPECT_EQ(read(R"({"stroke": [{"type": "gradient", "colors": [{"color": "#f00", "position": 0},
        {"color": "#00f", "position": 1}]}], "strokeWidth": 1})")
                  .colors[0],
        render::Color { 0xFF000000 });
}

std::vector<render::PathPaint> outlines(std::string_view node, render::Size size = { 100, 60 })
{
    auto items = render::paint_stroke(parse(node), size);
    VERIFY(items.is_ok());
    return items.release_value();
}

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
    EXPECT_EQ(outer[0].path.bounds(), (render::Box { -2, -2, 102, 62 }));
    EXPECT_EQ(outer[0].path.verbs().size(), 10u); // corners grown to radius 2
    EXPECT_EQ(outer[0].stroke, (render::StrokeStyle { 4, render::LineCap::Butt, render::LineJoin::Miter }));

    // An ellipse stroked centred runs along the ellipse itself.
    auto const oval = outlines(R"({"type": "ellipse", "stroke": "#f00", "strokeWidth": 2})");
    EXPECT_EQ(oval[0].path.bounds(), (render::Box { 0, 0, 100, 60 }));
}

TEST(Stroke, PaintsFollowTheEnabledElementsOfTheFill)
{
    auto const items = outlines(R"({"strokeWidth": 1, "stroke": [{"type": "gradient", "colors": [
        {"color": "#f00", "position": 0}, {"color": "#00f", "position": 1}]},
        {"type": "color", "color": "#000", "enabled": false}, "#0f0"]})");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<render::Gradient>(items[0].paint.source));
    EXPECT_EQ(std::get<render::ColorF>(items[1].paint.source), render::ColorF::from({ 0xFF00FF00 }));
    // Nested arrays give more colours than elements: each element paints once, and no more.
    EXPECT_EQ(outlines(R"({"strokeWidth": 1, "stroke": [["#f00", "#0f0"]]})").size(), 1u);
    EXPECT_TRUE(outlines(R"({"strokeWidth": 1, "stroke": null})").empty());
}

// A node's stroke drawn at (20, 20) onto a white image of 140 × 100.
class StrokePixels : public ::testing::Test {
protected:
    void draw(std::string_view node)
    {
        m_surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 140, 100));
        auto const context = render::create_context(m_surface.get());
        cairo_set_source_rgb(context.get(), 1, 1, 1);
        cairo_paint(context.get());
        cairo_translate(context.get(), 20, 20);
        auto const items = render::paint_stroke(parse(node), { 100, 60 });
        ASSERT_THAT(items, IsOk());
        for (auto const& item : *items)
            render::draw(context.get(), item);
        cairo_surface_flush(m_surface.get());
    }
    // Whether the pixel at (x, y) of the node's own coordinates is the stroke's red.
    bool red(int x, int y) const
    {
        uint32_t word = 0;
        auto* data = cairo_image_surface_get_data(m_surface.get());
        std::memcpy(&word, data + (y + 20) * cairo_image_surface_get_stride(m_surface.get()) + (x + 20) * 4, 4);
        return word == 0xFFFF0000;
    }
    bool white(int x, int y) const
    {
        uint32_t word = 0;
        auto* data = cairo_image_surface_get_data(m_surface.get());
        std::memcpy(&word, data + (y + 20) * cairo_image_surface_get_stride(m_surface.get()) + (x + 20) * 4, 4);
        return word == 0xFFFFFFFF;
    }

private:
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> m_surface { nullptr, cairo_surface_destroy };
};

TEST_F(StrokePixels, UnequalWidthsWithoutRadiiDrawBarsAlongTheSides)
{
    struct Case {
        std::string_view name;
        std::string_view alignment;
        int top_from; // the top bar's first row, in node coordinates
        int left_from; // the left bar's first column
    };
    static constexpr Case cases[] = {
        { "inner", "inner", 0, 0 },
        { "center", "center", -5, -2 },
        { "outer", "outer", -10, -4 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        draw(std::string(R"({"stroke": "#f00", "strokeWidth": {"top": 10, "left": 4}, "strokeAlignment": ")")
            + std::string(c.alignment) + "\"}");
        EXPECT_TRUE(white(50, c.top_from - 1));
        EXPECT_TRUE(red(50, c.top_from));
        EXPECT_TRUE(red(50, c.top_from + 9));
        EXPECT_TRUE(white(50, c.top_from + 10));
        EXPECT_TRUE(white(c.left_from - 1, 30));
        EXPECT_TRUE(red(c.left_from, 30));
        EXPECT_TRUE(red(c.left_from + 3, 30));
        EXPECT_TRUE(white(c.left_from + 4, 30));
        // The right and bottom sides have no width; the bars span the box's sides only.
        EXPECT_TRUE(white(99, 30) && white(100, 30) && white(50, 59) && white(50, 60));
        EXPECT_TRUE(white(101, c.top_from + 2));
    }
}

TEST_F(StrokePixels, UnequalWidthsWithRadiiFillARingEvenOdd)
{
    draw(R"({"stroke": "#f00", "strokeWidth": {"top": 10, "right": 2, "bottom": 2, "left": 2},
        "strokeAlignment": "inner", "cornerRadius": 20})");
    EXPECT_TRUE(red(50, 0) && red(50, 9) && white(50, 10)); // the top side, 10 wide
    EXPECT_TRUE(red(99, 30) && red(98, 30) && white(97, 30)); // the right side, 2 wide
    EXPECT_TRUE(red(50, 59) && white(50, 57)); // the bottom side
    EXPECT_TRUE(white(50, 30)); // the hole
    EXPECT_TRUE(white(1, 1) && white(98, 58)); // outside the rounded corners
    EXPECT_TRUE(white(-1, 30) && white(50, -1));

    // Outer: the ring lies outside the box, its inner edge on the box's own rounded outline.
    draw(R"({"stroke": "#f00", "strokeWidth": {"top": 10, "right": 2, "bottom": 2, "left": 2},
        "strokeAlignment": "outer", "cornerRadius": 20})");
    EXPECT_TRUE(red(50, -10) && red(50, -1) && white(50, 0) && white(50, -11));
    EXPECT_TRUE(red(100, 30) && red(101, 30) && white(102, 30) && white(99, 30));
    EXPECT_TRUE(red(3, 3)); // between the box's rounded corner and the ring's outer edge
}

}
