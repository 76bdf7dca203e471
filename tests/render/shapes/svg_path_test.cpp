/*
 * Checks the reader of SVG path text: what it accepts, how it resolves shorthand, and what it
 * refuses. Accepted text is written back with to_svg, which uses absolute moves, lines,
 * quadratics, cubics and closes, so relative, smooth and implicit commands show up in their
 * resolved form. Arcs have no form of their own there, so their cubics are sampled instead. The
 * last test feeds written text back to the reader.
 */
#include "render/shapes/svg_path.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

namespace {

TEST(SvgPath, ReadsEveryCommandAbsoluteAndRelative)
{
    struct Case {
        std::string_view name;
        std::string_view data;
        std::string_view path;
    };
    // A number ends where the next cannot belong to it: in ".5.5-1e1" a second dot and a sign each
    // start a new one. A smooth command mirrors the last control point about the current point, so
    // (10, 10) about (10, 0) gives (10, -10). The mirrored quadratic control is itself mirrored
    // next: (45, -15) about (60, 0) gives (75, 15). After a close, drawing resumes with a new move
    // to the contour's start.
    static constexpr Case cases[] = {
        { "empty", "", "" },
        { "white space only", " \n\t", "" },
        { "moves then implicit lines", "M1 2 3 4 5 6", "M 1 2 L 3 4 L 5 6" },
        { "relative move then implicit relative lines", "m1 2 3 4", "M 1 2 L 4 6" },
        { "lines, horizontal and vertical", "M0 0L10 0H20V5h-5v-5l1,1",
            "M 0 0 L 10 0 L 20 0 L 20 5 L 15 5 L 15 0 L 16 1" },
        { "numbers that touch", "M.5.5-1e1-2E-1", "M 0.5 0.5 L -10 -0.2" },
        { "cubic and its smooth form reflect the last control", "M0 0C0 10 10 10 10 0S20 -10 20 0",
            "M 0 0 C 0 10 10 10 10 0 C 10 -10 20 -10 20 0" },
        { "smooth cubic without a cubic before it starts at the current point", "M0 0S10 10 20 0",
            "M 0 0 C 0 0 10 10 20 0" },
        { "quadratic and its smooth form", "M0 0Q15 15 30 0T60 0T90 0",
            "M 0 0 Q 15 15 30 0 Q 45 -15 60 0 Q 75 15 90 0" },
        { "smooth quadratic after a cubic starts at the current point", "M0 0C1 1 2 2 3 0T9 0",
            "M 0 0 C 1 1 2 2 3 0 Q 3 0 9 0" },
        { "relative cubic", "M10 10c0 10 10 10 10 0", "M 10 10 C 10 20 20 20 20 10" },
        { "close returns to the contour start", "M5 5L10 5Zl0 10", "M 5 5 L 10 5 Z M 5 5 L 5 15" },
        { "a drawing command first starts at the origin", "L10 10", "M 0 0 L 10 10" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const path = render::parse_svg_path(c.data);
        ASSERT_THAT(path, IsOk());
        EXPECT_EQ(path->to_svg(), c.path);
    }
}

TEST(SvgPath, ArcsBecomeCubicsThroughTheRightSide)
{
    // Large arc and sweep pick one of four arcs between the same ends.
    struct Case {
        std::string_view name;
        std::string_view data;
        // Smallest y, which is the highest place on screen, since y grows downwards.
        float lowest_y;
        float highest_y;
    };
    // With radius 10 and ends 10 apart, the centre lies √(100 - 25) = 8.66 from the line between
    // them. The small arc therefore reaches 10 - 8.66 = 1.34 away and the large one 18.66. In
    // "1010 0" each flag is a single digit, so it reads as 1, 0, then the end point 10 0.
    static constexpr Case cases[] = {
        { "small, clockwise: above", "M0 0A10 10 0 0 1 10 0", -1.34f, 0 },
        { "small, counter-clockwise: below", "M0 0A10 10 0 0 0 10 0", 0, 1.34f },
        { "large, clockwise: far above", "M0 0A10 10 0 1 1 10 0", -18.67f, 0 },
        { "large, counter-clockwise: far below", "M0 0A10 10 0 1 0 10 0", 0, 18.67f },
        { "relative, with flags that touch their neighbours", "M0 0a5 5 0 1010 0", 0, 5 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const path = render::parse_svg_path(c.data);
        ASSERT_THAT(path, IsOk());
        // The curve itself, sampled: y of each cubic at 65 places.
        float low = 0, high = 0;
        auto const& p = path->points();
        ASSERT_EQ(path->points().back(), (render::Point { 10, 0 }));
        // Neighbouring cubics share an end point, so the step is three. Writing i + 3 < size
        // avoids subtracting from an unsigned size.
        for (size_t i = 0; i + 3 < p.size(); i += 3) {
            for (int k = 0; k <= 64; ++k) {
                auto const t = k / 64.0f;
                auto const u = 1 - t;
                // The cubic's value at t. Control points lie outside the curve, so path bounds
                // would overstate how far the arc reaches.
                auto const y = u * u * u * p[i].y + 3 * u * u * t * p[i + 1].y + 3 * u * t * t * p[i + 2].y
                    + t * t * t * p[i + 3].y;
                low = std::min(low, y);
                high = std::max(high, y);
            }
        }
        // The margin covers the gap between cubic and circle, the sampling steps and the rounded
        // figures in the table.
        EXPECT_NEAR(low, c.lowest_y, 0.05);
        EXPECT_NEAR(high, c.highest_y, 0.05);
    }
}

TEST(SvgPath, RefusesTextOutsideTheGrammar)
{
    // Several rows begin with valid commands: the whole text is refused, and no partial path comes
    // back.
    static constexpr std::string_view cases[] = {
        "10 10", // a number before the first command
        "M10", // a command missing a number
        "M10 10 L", // a command with no numbers
        "M0 0 X 5", // an unknown command
        "M0 0 Z 5 5", // numbers after a close
        "M0 0 A5 5 0 2 0 10 10", // a flag other than 0 or 1
        "M0 0 L1 2,", // a trailing comma
        "M0 0 L1e39 0", // too large for a 32-bit float
        "M1e400 0", // too large for any float
        "M0 0 L1.5e 2", // an exponent without digits
        "M0 0 L- 2",
    };
    for (auto const data : cases) {
        SCOPED_TRACE(data);
        EXPECT_THAT(render::parse_svg_path(data), FailsWith("Invalid SVG path data"));
    }
}

TEST(SvgPath, WrittenDataReadsBackAsTheSamePath)
{
    // The text mixes an arc, smooth commands, relative moves after a close and values such as 0.1
    // that a float cannot hold exactly. The final comparison has no tolerance, so to_svg must
    // write enough digits to restore every coordinate.
    auto const path = render::parse_svg_path("M3 3a7 4 30 1 1 5 9q4 1 2 2t1 1zm1 1h2.25v0.1c1 2 3 4 5 6s1 1 2 2");
    ASSERT_THAT(path, IsOk());
    auto const again = render::parse_svg_path(path->to_svg());
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ(*again, *path);
}

}
