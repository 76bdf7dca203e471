#include "foundation/numbers.h"

#include "foundation/error.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace numbers {

namespace {

// The bits of a double mapped so that signed integer order is the total order.
int64_t ordered_bits(double value)
{
    auto const bits = std::bit_cast<int64_t>(value);
    return bits < 0 ? bits ^ INT64_MAX : bits;
}

// Whole numbers up to this size are exact in a double and in a 64-bit integer alike.
constexpr double k_exact_integer = 9007199254740992.0;

}

int total_compare(double a, double b)
{
    auto const x = ordered_bits(a);
    auto const y = ordered_bits(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

double min_ignoring_nan(double a, double b)
{
    return std::fmin(a, b);
}

double max_ignoring_nan(double a, double b)
{
    return std::fmax(a, b);
}

double round_half_away(double value)
{
    return std::round(value);
}

json::Value number_value(double value)
{
    VERIFY(std::isfinite(value));
    if (value == std::trunc(value) && std::fabs(value) <= k_exact_integer)
        return json::Value(static_cast<int64_t>(value));
    return json::Value(value);
}

}
