/*
 * Draws strokes and mesh gradients into Cairo image surfaces and reads single pixels back to prove
 * where each colour lands. The stroke tests share a fixture that holds one surface: a node's
 * stroke is drawn first, then pixels are looked up in the node's own coordinates. The mesh tests
 * build a mesh from JSON, draw it on a surface of their own and compare premultiplied channels
 * within a small tolerance, because those colours are blended and rounded.
 */
#include "render/output/cairo_shapes.h"
#include "render/shapes/mesh.h"
#include "render/shapes/stroke.h"
#include "support/json.h"
#include "support/matchers.h"

#include <array>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

using test_json::parse;

// VERIFY guards release_value(), which needs a result that holds a mesh. The mesh comes back by
// value, so a caller can still change it before drawing, as the opacity cases do.
render::Mesh mesh_of(std::string_view paint, std::string_view node = "{}", render::Size box = { 90, 60 })
{
    auto mesh = render::graphics::mesh(parse(paint), parse(node), box);
    VERIFY(mesh.is_ok());
    return mesh.release_value();
}

// Colours and points pair up by index, and points are fractions of the box: in a 300 × 200 box the
// second colour, green, lies at (300, 0) and the third, blue, at (0, 200).
constexpr std::string_view k_four_corners = R"({"type": "mesh_gradient",
    "colors": ["#ff0000", "#00ff00", "#0000ff", "#ffffff"], "points": [[0, 0], [1, 0], [0, 1], [1, 1]]})";

// A node's stroke drawn at (20, 20) onto a white image of 140 × 100.
class StrokePixels : public ::testing::Test {
protected:
    // Each call replaces the surface, so a test can draw several cases and none sees the pixels of
    // the one before. A failed ASSERT_THAT leaves only this function, not the test that called it.
    void draw(std::string_view node)
    {
        m_surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 140, 100));
        auto const context = render::create_context(m_surface.get());
        cairo_set_source_rgb(context.get(), 1, 1, 1);
        cairo_paint(context.get());
        // The 100 × 60 box keeps a margin of 20 on every side, so strokes outside the box still
        // land on the image and coordinates down to -20 can be read.
        cairo_translate(context.get(), 20, 20);
        auto const items = render::paint_stroke(parse(node), { 100, 60 });
        ASSERT_THAT(items, IsOk());
        for (auto const& item : *items)
            render::draw(context.get(), item);
        // Cairo requires a flush before the surface's bytes are read directly, as the pixel checks
        // do.
        cairo_surface_flush(m_surface.get());
    }
    // Whether the pixel at (x, y) of the node's own coordinates is the stroke's red.
    bool red(int x, int y) const
    {
        uint32_t word = 0;
        auto* data = cairo_image_surface_get_data(m_surface.get());
        // The stride is in bytes and may be larger than the width times 4, so rows are stepped by
        // it. With the margin added, (50, -10) reads row 10, column 70.
        std::memcpy(&word, data + (y + 20) * cairo_image_surface_get_stride(m_surface.get()) + (x + 20) * 4, 4);
        // The match is exact, so an edge pixel that is only partly covered counts as neither red
        // nor white.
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
    // The widths are 10 on top and 4 on the left. Centred bars put half of each outside the box,
    // hence -5 and -2; outer bars lie wholly outside it, hence -10 and -4.
    static constexpr Case cases[] = {
        { "inner", "inner", 0, 0 },
        { "center", "center", -5, -2 },
        { "outer", "outer", -10, -4 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        draw(std::string(R"({"stroke": "#f00", "strokeWidth": {"top": 10, "left": 4}, "strokeAlignment": ")")
            + std::string(c.alignment) + "\"}");
        // Four probes pin a bar's place and width: the pixel before it, its first, its last and
        // the one after. For the centred top bar these are rows -6, -5, 4 and 5.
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
    // Even-odd filling leaves the area within both outlines empty; a fill that ignored the inner
    // outline would make this pixel red.
    EXPECT_TRUE(white(50, 30)); // the hole
    // The top-left corner's circle has its centre at (20, 20) and radius 20. The middle of pixel
    // (1, 1) is 18.5 away along both axes, about 26 in all, so it lies outside.
    EXPECT_TRUE(white(1, 1) && white(98, 58)); // outside the rounded corners
    EXPECT_TRUE(white(-1, 30) && white(50, -1));

    // Outer: the ring lies outside the box, its inner edge on the box's own rounded outline.
    draw(R"({"stroke": "#f00", "strokeWidth": {"top": 10, "right": 2, "bottom": 2, "left": 2},
        "strokeAlignment": "outer", "cornerRadius": 20})");
    EXPECT_TRUE(red(50, -10) && red(50, -1) && white(50, 0) && white(50, -11));
    EXPECT_TRUE(red(100, 30) && red(101, 30) && white(102, 30) && white(99, 30));
    EXPECT_TRUE(red(3, 3)); // between the box's rounded corner and the ring's outer edge
}

// Premultiplied A, R, G, B of a pixel.
std::array<int, 4> pixel_at(cairo_surface_t* surface, int x, int y)
{
    uint32_t word = 0;
    std::memcpy(&word, cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) + x * 4, 4);
    return { int(word >> 24), int(word >> 16 & 0xFF), int(word >> 8 & 0xFF), int(word & 0xFF) };
}

TEST(MeshPixels, TheFourCornerColoursLieAtTheCorners)
{
    struct Case {
        std::string_view name;
        float opacity;
    };
    static constexpr Case cases[] = { { "opaque", 1 }, { "at half opacity", 0.5f } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 300, 200), cairo_surface_destroy);
        auto mesh = mesh_of(k_four_corners, "{}", { 300, 200 });
        mesh.alpha = c.opacity;
        {
            // The context has a block of its own, so it is released before the surface's bytes are
            // read.
            auto const context = render::create_context(surface.get());
            render::draw(context.get(), mesh);
        }
        cairo_surface_flush(surface.get());
        // Half opacity gives 127.5, which lround takes to 128. A full channel equals the alpha
        // once premultiplied, so red at half opacity is { 128, 128, 0, 0 }.
        auto const a = int(std::lround(255 * c.opacity));
        struct Corner {
            int x, y;
            std::array<int, 4> argb;
        };
        Corner const corners[] = {
            { 0, 0, { a, a, 0, 0 } },
            { 299, 0, { a, 0, a, 0 } },
            { 0, 199, { a, 0, 0, a } },
            { 299, 199, { a, a, a, a } },
        };
        for (auto const& corner : corners) {
            auto const got = pixel_at(surface.get(), corner.x, corner.y);
            for (size_t k = 0; k < 4; ++k)
                EXPECT_NEAR(got[k], corner.argb[k], 2) << "at " << corner.x << ", " << corner.y << " channel " << k;
        }
        // The middle blends all four.
        auto const middle = pixel_at(surface.get(), 150, 100);
        // Each channel is full at two of the four corners, its own colour's and white's, so the
        // average is 2a / 4: about 127 when opaque and 64 at half opacity.
        EXPECT_NEAR(middle[1], a / 2, 3);
        EXPECT_NEAR(middle[2], a / 2, 3);
        EXPECT_NEAR(middle[3], a / 2, 3);
    }
}

TEST(MeshPixels, AMultiplyMeshMultipliesWhatLiesBelow)
{
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 20), cairo_surface_destroy);
    auto const mesh = mesh_of(R"({"blendMode": "multiply", "colors": ["#808080", "#808080", "#808080", "#808080"],
        "points": [[0, 0], [1, 0], [0, 1], [1, 1]]})",
        "{}", { 20, 20 });
    {
        auto const context = render::create_context(surface.get());
        cairo_set_source_rgb(context.get(), 1, 0.5, 0);
        cairo_paint(context.get());
        render::draw(context.get(), mesh);
    }
    cairo_surface_flush(surface.get());
    auto const got = pixel_at(surface.get(), 10, 10);
    // Grey 0x80 is 128 of 255, so the products are 255 × 128 / 255 = 128 for red, 128 × 128 / 255
    // ≈ 64 for green and 0 for blue.
    EXPECT_NEAR(got[1], 128, 2);
    EXPECT_NEAR(got[2], 64, 2);
    EXPECT_NEAR(got[3], 0, 2);
}

}
