/*
 * Walks diagonally from the wanted position until no free sibling stands on the spot or the next
 * step would leave the parent, comparing places on the canvas so that elements with different
 * matrices can be measured against one another.
 */
#include "editing/placement.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace authoring {

namespace {

std::array<double, 2> apply(selection::Matrix const& m, double x, double y)
{
    return { m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5] };
}

bool near(std::array<double, 2> const& a, std::array<double, 2> const& b, double distance)
{
    return std::fabs(a[0] - b[0]) < distance && std::fabs(a[1] - b[1]) < distance;
}

}

std::array<double, 2> clear_place(selection::Geometry const& geometry, selection::Item const& parent, double x,
    double y, double width, double height, double parent_width, double parent_height)
{
    // A 300 by 200 parent gives 0.04 * 200 = 8, and a 50 by 50 one is raised from 2 to 4.
    double const step = std::clamp(std::round(0.04 * std::min(parent_width, parent_height)), 4.0, 48.0);
    if (geometry.items.empty())
        return { x, y };
    std::vector<selection::Item const*> siblings;
    for (auto const& [path, item] : geometry.items) {
        if (item.free && item.parent == parent.path)
            siblings.push_back(&item);
    }
    // Captures x and y by reference, so a call tests the current candidate.
    auto const taken = [&] {
        auto const corner = apply(parent.matrix, x, y);
        auto const centre = apply(parent.matrix, x + width / 2, y + height / 2);
        return std::any_of(siblings.begin(), siblings.end(), [&](selection::Item const* sibling) {
            return near(apply(sibling->matrix, 0, 0), corner, 1)
                || near(apply(sibling->matrix, sibling->width / 2, sibling->height / 2), centre, step / 4);
        });
    };
    // Each step moves right and down by a whole step, so the walk ends at the parent's edge.
    while (taken()) {
        // The negated form also stops the walk when a size is NaN.
        if (!(x + step + width <= parent_width && y + step + height <= parent_height))
            break;
        x += step;
        y += step;
    }
    return { x, y };
}

}
