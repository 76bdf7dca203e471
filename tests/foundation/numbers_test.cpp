/*
 * Pins down the number helpers at the doubles where plain comparison, rounding and JSON conversion
 * are easy to get wrong: NaN, signed zeros, infinities, exact halves and whole values.
 */
#include "foundation/numbers.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

TEST(Numbers, TotalOrderPutsNegativeZeroFirstAndNaNLast)
{
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    std::vector<double> values = { nan, 1.5, 0.0, -inf, -0.0, inf, -2.0 };
    std::sort(values.begin(), values.end(), numbers::total_less);
    EXPECT_EQ(values[0], -inf);
    EXPECT_EQ(values[1], -2.0);
    // -0.0 == 0.0 holds, so only the sign bit can show that negative zero came first.
    EXPECT_TRUE(std::signbit(values[2]));
    EXPECT_FALSE(std::signbit(values[3]));
    EXPECT_EQ(values[4], 1.5);
    EXPECT_EQ(values[5], inf);
    EXPECT_TRUE(std::isnan(values[6]));
    EXPECT_EQ(numbers::total_compare(1.0, 1.0), 0);
    // The sign of a NaN counts: a negative one sorts below -inf, a positive one above inf.
    EXPECT_LT(numbers::total_compare(-nan, -inf), 0);
}

TEST(Numbers, MinimumAndMaximumPassOverNaN)
{
    double const nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(numbers::min_ignoring_nan(nan, 3.0), 3.0);
    EXPECT_EQ(numbers::min_ignoring_nan(3.0, nan), 3.0);
    EXPECT_EQ(numbers::max_ignoring_nan(nan, -3.0), -3.0);
    EXPECT_EQ(numbers::max_ignoring_nan(1.0, 2.0), 2.0);
    EXPECT_TRUE(std::isnan(numbers::min_ignoring_nan(nan, nan)));
}

TEST(Numbers, RoundsHalvesAwayFromZero)
{
    struct Case {
        double value;
        double rounded;
    };
    // The last value is the largest double below 0.5. Adding 0.5 to it rounds up to 1.0, so
    // floor(x + 0.5) would give 1 instead of 0.
    static constexpr Case cases[] = { { 2.5, 3 }, { -2.5, -3 }, { 1.3, 1 }, { -1.5, -2 }, { 0.49999999999999994, 0 } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(numbers::round_half_away(c.value), c.rounded);
    }
}

TEST(Numbers, WritesWholeCoordinatesAsIntegers)
{
    EXPECT_EQ(numbers::number_value(15.0), json::Value(15));
    EXPECT_TRUE(numbers::number_value(15.0).is_unsigned());
    EXPECT_EQ(numbers::number_value(-20.0), json::Value(-20));
    // Negative zero loses its sign here and counts as an unsigned integer.
    EXPECT_TRUE(numbers::number_value(-0.0).is_unsigned());
    EXPECT_EQ(numbers::number_value(2.5), json::Value(2.5));
    // 1e300 is whole but fits no 64-bit integer, so it stays a float.
    EXPECT_TRUE(numbers::number_value(1e300).is_float());
}

}
