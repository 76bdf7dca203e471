#include "render/shapes/path.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using render::Box;
using render::Direction;
using render::Path;
using render::Point;

// The points where the path's sides meet its corners, as the rounded rectangle lays them out.
std::vector<Point> on_curve_points(Path const& path)
{
    std::vector<Point> out;
    size_t next = 0;
    for (auto verb : path.verbs()) {
        switch (verb) {
        case render::Verb::Move:
        case render::Verb::Line:
            out.push_back(path.points()[next++]);
            break;
        case render::Verb::Quad:
            next += 1;
            out.push_back(path.points()[next++]);
            break;
        case render::Verb::Cubic:
            next += 2;
            out.push_back(path.points()[next++]);
            break;
        case render::Verb::Close:
            break;
        }
    }
    return out;
}

TEST(RoundedRect, ScalesEveryRadiusByTheOneFactorThatMakesThemFit)
{
    // The left side holds 60 + 60 in a height of 40: every radius is scaled by 1/3, to 20, 10, 10
    // and 20, although the other sides would have room.
    Path path;
    path.add_rounded_rect(
        { 0, 0, 200, 40 }, { { { 60, 60 }, { 30, 30 }, { 30, 30 }, { 60, 60 } } }, Direction::Clockwise);
    std::vector<Point> const expected { { 0, 20 }, { 20, 0 }, { 190, 0 }, { 200, 10 }, { 200, 30 }, { 190, 40 },
        { 20, 40 }, { 0, 20 } };
    auto const points = on_curve_points(path);
    ASSERT_EQ(points.size(), expected.size());
    for (size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(points[i].x, expected[i].x, 1e-4);
        EXPECT_NEAR(points[i].y, expected[i].y, 1e-4);
    }
    EXPECT_EQ(path.bounds(), (Box { 0, 0, 200, 40 }));
}

TEST(RoundedRect, ACornerWithEitherRadiusAtZeroIsSquareAndTheBoxIsSorted)
{
    Path path;
    path.add_rounded_rect({ 10, 10, 0, 0 }, { { { 5, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } } }, Direction::Clockwise);
    EXPECT_EQ(path.to_svg(), "M 0 10 L 0 0 L 10 0 L 10 10 Z");
    Path reverse;
    reverse.add_rect({ 0, 0, 10, 10 }, Direction::CounterClockwise);
    EXPECT_EQ(reverse.to_svg(), "M 0 0 L 0 10 L 10 10 L 10 0 Z");
}

TEST(Path, BoundsTakeControlPointsAndAnEmptyPathIsTheZeroBox)
{
    Path path;
    path.move_to({ 0, 0 });
    path.cubic_to({ 5, -10 }, { 15, 30 }, { 20, 0 });
    EXPECT_EQ(path.bounds(), (Box { 0, -10, 20, 30 }));
    EXPECT_EQ(Path().bounds(), Box {});
}

TEST(Path, ALineAfterACloseStartsAtTheClosedContoursStart)
{
    Path path;
    path.move_to({ 1, 2 });
    path.line_to({ 5, 2 });
    path.close();
    path.line_to({ 9, 9 });
    EXPECT_EQ(path.to_svg(), "M 1 2 L 5 2 Z M 1 2 L 9 9");
}

TEST(Path, ArcsBecomeQuarterTurnsAtMostAndEndWhereTheyShould)
{
    Path oval;
    oval.add_oval({ 0, 0, 20, 10 }, Direction::Clockwise);
    EXPECT_EQ(oval.verbs().size(), 6u); // move, four quarters, close
    EXPECT_EQ(oval.points().front(), (Point { 20, 5 }));
    EXPECT_EQ(oval.points()[3], (Point { 10, 10 })); // clockwise on screen: down first

    // A half circle of radius 5 from (0, 0) to (10, 0), sweeping clockwise: through (5, -5).
    Path arc;
    arc.move_to({ 0, 0 });
    arc.svg_arc_to(5, 5, 0, false, true, { 10, 0 });
    ASSERT_EQ(arc.verbs().size(), 3u);
    EXPECT_NEAR(arc.points()[3].x, 5, 1e-4);
    EXPECT_NEAR(arc.points()[3].y, -5, 1e-4);
    EXPECT_EQ(arc.points().back(), (Point { 10, 0 }));

    // Radii too small to reach are raised: radius 1 between points 10 apart is radius 5.
    Path raised;
    raised.move_to({ 0, 0 });
    raised.svg_arc_to(1, 1, 0, false, false, { 10, 0 });
    EXPECT_NEAR(raised.points()[3].y, 5, 1e-4);

    // A zero radius is a line; an arc to the current point is nothing.
    Path flat;
    flat.move_to({ 0, 0 });
    flat.svg_arc_to(0, 3, 0, false, false, { 4, 4 });
    flat.svg_arc_to(3, 3, 0, false, false, { 4, 4 });
    EXPECT_EQ(flat.to_svg(), "M 0 0 L 4 4");
}

}
