/*
 * Checks that a new element is moved off spots already taken by its siblings, in equal diagonal
 * steps. Items carry canvas coordinates in their matrices, while the position passed in and the
 * one returned are relative to the parent, so the parents placed at x = 100 shift the two by 100.
 * Each test fills its own geometry, then compares the place found with exact numbers.
 */
#include "editing/placement.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Builds an item that is moved but neither scaled nor turned: e and f are the last two matrix
// entries, its offset on the canvas. An empty parent name leaves the parent unset, which marks a
// top-level item.
selection::Item item(
    std::string path, std::string parent, double e, double f, double width, double height, bool free = true)
{
    selection::Item made;
    made.path = std::move(path);
    if (!parent.empty())
        made.parent = std::move(parent);
    made.matrix = { 1, 0, 0, 1, e, f };
    made.width = width;
    made.height = height;
    made.free = free;
    return made;
}

TEST(ClearPlace, StepsOffTakenSpotsWhileTheParentHoldsThem)
{
    // A 1920 × 1080 frame at (100, 0) on the canvas: the step is round(0.04 × 1080) = 43.
    selection::Geometry geometry;
    auto const frame = item("f", "", 100, 0, 1920, 1080);
    geometry.items.emplace("f", frame);
    geometry.items.emplace("a", item("a", "f", 110, 10, 50, 50));
    geometry.items.emplace("b", item("b", "f", 153, 53, 50, 50));
    geometry.items.emplace("flow", item("flow", "f", 300, 300, 50, 50, false));
    geometry.items.emplace("other", item("other", "g", 500, 500, 50, 50));
    geometry.items.emplace("centred", item("centred", "f", 1000.5, 500, 40, 40));
    geometry.items.emplace("edge", item("edge", "f", 1970, 10, 50, 50));

    struct Case {
        std::string_view name;
        double x;
        double y;
        std::array<double, 2> expected;
    };
    // In the second case (10.5, 10) is (110.5, 10) on the canvas, on top of `a`; one step of 43
    // lands on `b`, and the next gives (96.5, 96). For 905, 505 the centres lie 9.5 and 10 from
    // those of `centred`, under a quarter step of 10.75. At 1870 a step would need 1913 + 50 =
    // 1963, past the width of 1920.
    static constexpr Case cases[] = {
        { "free spot", 600, 600, { 600, 600 } },
        { "corner taken, then the next spot too", 10.5, 10, { 96.5, 96 } },
        { "a laid-out sibling never blocks", 200, 300, { 200, 300 } },
        { "an element of another parent never blocks", 400, 500, { 400, 500 } },
        { "centre within a quarter step", 905, 505, { 948, 548 } },
        { "a step that would leave the parent stays", 1870, 10, { 1870, 10 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(authoring::clear_place(geometry, frame, c.x, c.y, 50, 50, 1920, 1080), c.expected);
    }
}

TEST(ClearPlace, KeepsItsStepWithinBounds)
{
    // Without bounds, 0.04 × 50 would give a step of 2 and 0.04 × 5000 one of 200; the expected
    // steps are 4 and 48. The sibling at the origin forces exactly one step, so the result shows
    // the step itself.
    for (auto const& [side, step] : { std::pair { 50.0, 4.0 }, std::pair { 5000.0, 48.0 } }) {
        SCOPED_TRACE(side);
        selection::Geometry geometry;
        auto const frame = item("f", "", 0, 0, side, side);
        geometry.items.emplace("f", frame);
        geometry.items.emplace("a", item("a", "f", 0, 0, 10, 10));
        EXPECT_EQ(authoring::clear_place(geometry, frame, 0, 0, 10, 10, side, side), (std::array { step, step }));
    }
}

TEST(ClearPlace, CascadesOffTakenSpotsUntilTheEdge)
{
    selection::Geometry geometry;
    // Takes the parent as an optional, and copies the path into the item because the same string
    // is needed again as the key.
    auto const add
        = [&](std::string path, std::optional<std::string> parent, double e, double f, double w, double h, bool free) {
              selection::Item item;
              item.path = path;
              item.parent = std::move(parent);
              item.matrix = { 1, 0, 0, 1, e, f };
              item.width = w;
              item.height = h;
              item.free = free;
              geometry.items.emplace(path, std::move(item));
          };
    // `a` and `b` lie one step of 43 apart, so a search from (0, 0) meets both. `flow` and `other`
    // sit on the third spot, canvas (186, 86), and must not block it: one is not free and the
    // other has a different parent.
    add("p", std::nullopt, 100, 0, 1920, 1080, false);
    add("a", "p", 100, 0, 10, 10, true);
    add("b", "p", 143, 43, 10, 10, true);
    add("flow", "p", 186, 86, 10, 10, false);
    add("other", "a", 186, 86, 10, 10, true);
    auto const& parent = geometry.item("p");
    struct Case {
        std::string_view name;
        double x, y, w, h;
        std::array<double, 2> place;
    };
    static constexpr Case cases[] = {
        { "a free spot", 500, 500, 10, 10, { 500, 500 } },
        { "two taken spots in a row; flow and other parents never block", 0, 0, 10, 10, { 86, 86 } },
        { "a centre within a quarter step", 2, -3, 14, 14, { 88, 83 } },
        { "a step that would cross the edge", 0, 0, 1900, 10, { 0, 0 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(authoring::clear_place(geometry, parent, c.x, c.y, c.w, c.h, 1920, 1080), c.place);
    }
}

}
