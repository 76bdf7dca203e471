// Layout trees for tests: fixed-size leaves, and a matcher for boxes that allows float rounding.
#pragma once

#include "render/layout/tree.h"

#include <cmath>
#include <gmock/gmock.h>
#include <ostream>

namespace render::layout {

inline void PrintTo(Box const& box, std::ostream* out)
{
    *out << "{" << box.x << ", " << box.y << ", " << box.width << " × " << box.height << "}";
}

}

// A leaf whose content measures `width` × `height` whatever it is asked.
inline render::layout::NodeId fixed_leaf(
    render::layout::Tree& tree, float width, float height, render::layout::Style style = {})
{
    return tree.add_leaf(std::move(style), [=](render::layout::MeasureInput const&) {
        return render::layout::Size { width, height };
    });
}

MATCHER_P4(BoxIs, x, y, width, height,
    "is the box {" + ::testing::PrintToString(x) + ", " + ::testing::PrintToString(y) + ", "
        + ::testing::PrintToString(width) + " × " + ::testing::PrintToString(height) + "}")
{
    auto const near = [](float a, float b) { return std::abs(a - b) <= 1e-3f; };
    return near(arg.x, x) && near(arg.y, y) && near(arg.width, width) && near(arg.height, height);
}
