#include "render/shapes/mesh.h"
#include "support/json.h"
#include "support/matchers.h"

#include <array>
#include <gtest/gtest.h>

namespace {

using render::Point;
using test_json::parse;

render::Mesh mesh_of(std::string_view paint, std::string_view node = "{}", render::Size box = { 90, 60 })
{
    auto mesh = render::graphics::mesh(parse(paint), parse(node), box);
    VERIFY(mesh.is_ok());
    return mesh.release_value();
}

constexpr std::string_view k_four_corners = R"({"type": "mesh_gradient",
    "colors": ["#ff0000", "#00ff00", "#0000ff", "#ffffff"], "points": [[0, 0], [1, 0], [0, 1], [1, 1]]})";

TEST(Mesh, TwoByTwoIsOnePatchWithStraightThirds)
{
    auto const mesh = mesh_of(k_four_corners);
    ASSERT_EQ(mesh.patches.size(), 1u);
    auto const& p = mesh.patches[0].points;
    std::array<Point, 12> const expected { { { 0, 0 }, { 30, 0 }, { 60, 0 }, { 90, 0 }, { 90, 20 }, { 90, 40 },
        { 90, 60 }, { 60, 60 }, { 30, 60 }, { 0, 60 }, { 0, 40 }, { 0, 20 } } };
    for (size_t i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(p[i].x, expected[i].x, 1e-4);
        EXPECT_NEAR(p[i].y, expected[i].y, 1e-4);
    }
    // Corners top-left, top-right, bottom-right, bottom-left: the grid's 0, 1, 3 and 2.
    auto const& c = mesh.patches[0].colors;
    EXPECT_EQ(c[0], render::ColorF::from({ 0xFFFF0000 }));
    EXPECT_EQ(c[1], render::ColorF::from({ 0xFF00FF00 }));
    EXPECT_EQ(c[2], render::ColorF::from({ 0xFFFFFFFF }));
    EXPECT_EQ(c[3], render::ColorF::from({ 0xFF0000FF }));
    EXPECT_EQ(mesh.clip.bounds(), (render::Box { 0, 0, 90, 60 }));
}

TEST(Mesh, HandlesInsideTheGridAreASixthBetweenTheNeighbours)
{
    // 3 × 3 with the centre moved to (0.6, 0.4) of a 100 × 100 box.
    auto const mesh = mesh_of(R"({"columns": 3, "rows": 3, "colors": ["#000", "#000", "#000", "#000", "#000",
        "#000", "#000", "#000", "#000"], "points": [[0, 0], [0.5, 0], [1, 0], [0, 0.5], [0.6, 0.4], [1, 0.5],
        [0, 1], [0.5, 1], [1, 1]]})",
        "{}", { 100, 100 });
    ASSERT_EQ(mesh.patches.size(), 4u);
    // The top-left patch: its bottom-right corner is the centre; the centre's top handle is a
    // sixth of (bottom neighbour − top neighbour) above it, its left handle a sixth of the row.
    auto const& p = mesh.patches[0].points;
    EXPECT_NEAR(p[6].x, 60, 1e-4);
    EXPECT_NEAR(p[6].y, 40, 1e-4);
    EXPECT_NEAR(p[5].x, 60, 1e-4); // top handle: (50, 100) − (50, 0) over 6 up
    EXPECT_NEAR(p[5].y, 40 - 100.0 / 6, 1e-4);
    EXPECT_NEAR(p[7].x, 60 - 100.0 / 6, 1e-4); // left handle: (100, 50) − (0, 50) over 6 left
    EXPECT_NEAR(p[7].y, 40, 1e-4);
    // The top edge's middle point (50, 0): its bottom handle goes a straight third towards the centre.
    EXPECT_NEAR(p[4].x, 50 + 10.0 / 3, 1e-4);
    EXPECT_NEAR(p[4].y, 40.0 / 3, 1e-4);
}

TEST(Mesh, WrittenHandlesAreUsedAndOthersComputed)
{
    auto const mesh = mesh_of(R"({"colors": ["#000", "#000", "#000", "#000"], "points": [
        {"position": [0, 0], "rightHandle": [0.5, 0.25], "bottomHandle": 5}, [1, 0], [0, 1], [1, 1]]})",
        "{}", { 100, 100 });
    auto const& p = mesh.patches[0].points;
    EXPECT_EQ(p[1], (Point { 50, 25 }));
    EXPECT_NEAR(p[11].y, 100.0 / 3, 1e-4); // a handle that is not an array is computed
}

TEST(Mesh, OpacityAndBlendModeComeFromThePaint)
{
    auto const mesh = mesh_of(R"({"opacity": 0.5, "blendMode": "multiply", "colors": ["#000", "#000", "#000",
        "#000"], "points": [[0, 0], [1, 0], [0, 1], [1, 1]]})");
    EXPECT_EQ(mesh.alpha, 0.5f);
    EXPECT_EQ(mesh.blend, render::BlendMode::Multiply);
    // The clip is the node's own outline.
    auto const oval = mesh_of(k_four_corners, R"({"type": "ellipse"})");
    EXPECT_EQ(oval.clip.verbs().size(), 6u);
}

}
