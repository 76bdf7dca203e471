/*
 * Checks the path from a bundled icon's name to the strokes that draw it. icon_paths looks a name
 * up in the bundled table and returns its outlines in a 24 × 24 space; paint_icon combines those
 * outlines with a node's fills and scales them to the node's size. Unknown names and unsupported
 * paints must come back as errors, so that nothing is dropped silently.
 */
#include "foundation/json_reader.h"
#include "render/shapes/icon_data.h"
#include "render/shapes/icons.h"
#include "render/shapes/svg_path.h"
#include "support/json.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

namespace {

using test_json::parse;

// Lookup is case-sensitive, and an empty name is refused with the same message as an unknown one.
TEST(Icons, ArrowRightIsFoundByItsExactName)
{
    auto const paths = render::icon_paths("arrow-right");
    ASSERT_THAT(paths, IsOk());
    ASSERT_EQ(paths->size(), 2u);
    EXPECT_EQ((*paths)[0].to_svg(), "M 5 12 L 19 12");
    EXPECT_EQ((*paths)[1].to_svg(), "M 12 5 L 19 12 L 12 19");
    EXPECT_THAT(render::icon_paths("Arrow-Right"),
        FailsWith(R"(Lucide icon "Arrow-Right" is not bundled; find one with get_icons)"));
    EXPECT_THAT(render::icon_paths(""), FailsWith(R"(Lucide icon "" is not bundled; find one with get_icons)"));
}

// The pinned release of lucide-static and what its table holds; a new release changes these.
TEST(Icons, TheTableIsThatOfThePinnedRelease)
{
    EXPECT_EQ(icon_data::release(), "1.87.0");
    auto const table = json::read_strict(icon_data::table());
    ASSERT_THAT(table, IsOk());
    size_t paths = 0;
    // Converting each entry shows that the whole table can be drawn, not just the icons named in
    // other tests. The totals below catch entries that were lost or added.
    for (auto const& [name, list] : table->as_object()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(list.is_array());
        EXPECT_GE(list.size(), 1u);
        EXPECT_LE(list.size(), 20u);
        paths += list.size();
        EXPECT_THAT(render::icon_paths(name), IsOk());
    }
    EXPECT_EQ(table->size(), 2502u);
    EXPECT_EQ(paths, 10146u);
}

TEST(Icons, ElementsOtherThanPathsBecomePathData)
{
    // circle-check: a circle of radius 10 about (12, 12), then a tick.
    auto const circle = render::icon_paths("circle-check");
    ASSERT_THAT(circle, IsOk());
    // 12 − 10 = 2 and 12 + 10 = 22: the bounds are those of the outline, without the stroke's
    // width.
    EXPECT_EQ((*circle)[0].bounds(), (render::Box { 2, 2, 22, 22 }));
    // square: a rectangle 18 wide from (3, 3) with corners of radius 2.
    auto const square = render::icon_paths("square");
    ASSERT_THAT(square, IsOk());
    EXPECT_EQ((*square)[0].bounds(), (render::Box { 3, 3, 21, 21 }));
    // One move, four edges, four corners and a close make ten verbs; square corners would give
    // fewer.
    EXPECT_EQ((*square)[0].verbs().size(), 10u);
}

// The disabled green paint adds no items. The red paint gives items 0 and 1 and the gradient items
// 2 and 3, one for each outline of the arrow.
TEST(Icons, AnIconNodeStrokesEachOutlineInEachEnabledPaint)
{
    auto const items = render::paint_icon(
        parse(R"({"type": "icon", "icon": "arrow-right", "fill": ["#f00", {"type": "color", "color": "#0f0",
            "enabled": false}, {"type": "gradient", "colors": [{"color": "#f00", "position": 0},
            {"color": "#00f", "position": 1}]}]})"),
        { 48, 12 });
    ASSERT_THAT(items, IsOk());
    ASSERT_EQ(items->size(), 4u); // two paints × two outlines
    for (auto const& item : *items) {
        EXPECT_EQ(item.stroke, (render::StrokeStyle { 2, render::LineCap::Round, render::LineJoin::Round }));
        // 48 / 24 = 2 across and 12 / 24 = 0.5 down. The scale sits in the transform, so the
        // stroke width stays 2 in the icon's own units.
        EXPECT_EQ(item.transform, render::Affine::scale(2, 0.5f));
    }
    // The gradient covers the icon's own 24 × 24 box.
    EXPECT_EQ(std::get<render::Gradient>((*items)[2].paint.source).box, (render::Size { 24, 24 }));

    EXPECT_THAT(render::paint_icon(parse(R"({"icon": "Arrow-Right", "fill": "#000"})"), { 24, 24 }),
        FailsWith(R"(Lucide icon "Arrow-Right" is not bundled; find one with get_icons)"));
    // An icon value that isn't a string is treated as an empty name, hence the empty quotes in the
    // message.
    EXPECT_THAT(render::paint_icon(parse(R"({"icon": 7, "fill": "#000"})"), { 24, 24 }),
        FailsWith(R"(Lucide icon "" is not bundled; find one with get_icons)"));
    EXPECT_THAT(
        render::paint_icon(parse(R"({"icon": "arrow-right", "fill": {"type": "image", "url": "a.png"}})"), { 24, 24 }),
        FailsWith(R"(Unsupported paint type "image"; export refused instead of dropping it)"));
    // No fill, nothing drawn and nothing looked up.
    auto const bare = render::paint_icon(parse(R"({"icon": "no-such-icon"})"), { 24, 24 });
    ASSERT_THAT(bare, IsOk());
    EXPECT_TRUE(bare->empty());
}

}
