/*
 * Lays out small documents with the shared renderer and checks the report that comes back: its
 * JSON text, the boxes it lists, its warnings and its clipped graphics. The tests that lay out a
 * document go through report_of, which throws when the layout fails, so their expectations run
 * only on a finished report. The number writer and the page-edge test are also called directly,
 * because values such as NaN or a box exactly half a point outside are easier to hand over than to
 * reach through a layout.
 */
#include "foundation/json_writer.h"
#include "render/page/page_layout.h"
#include "render/page/pages.h"
#include "render/page/report.h"
#include "support/matchers.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A failed layout becomes an exception, which GoogleTest records as a failure of the calling test,
// so callers use the report without a check of their own.
render::RenderReport report_of(Document const& document)
{
    auto page = pages::renderer().layout(document, "root");
    if (page.is_error())
        throw std::runtime_error("layout failed: " + page.error().full_text());
    return std::move(page->report);
}

TEST(RenderReport, WritesItsJsonForm)
{
    // The root names no layout, so its children stand in a row: the text's "x" of 3 has no effect,
    // and the rectangle starts at 28, the text's width. The rectangle's numeric name is reported
    // as an empty string. Sizes pass through float, so 720.1 is written as 720.0999755859375 and
    // 0.1 as 0.10000000149011612.
    auto const document = pages::compat(R"j([{"id": "root", "type": "frame", "name": "Cover", "width": 1280,
        "height": 720.1, "children": [{"id": "t", "type": "text", "content": "one\ntwo", "x": 3},
                                     {"id": "r", "type": "rectangle", "name": 5, "width": 0.1, "height": 2}]}])j");
    auto const report = report_of(document);
    // The text's box is its paragraph's, in whole points.
    EXPECT_EQ(json::write_compact(report.to_json()),
        R"j({"bounds":[{"height":720.0999755859375,"kind":"frame","name":"Cover","path":"root","width":1280.0,"x":0.0,)j"
        R"j("y":0.0},{"height":36.0,"kind":"text","name":"","path":"t","text_lines":2,"width":28.0,"x":0.0,"y":0.0},)j"
        R"j({"height":2.0,"kind":"rectangle","name":"","path":"r","width":0.10000000149011612,"x":28.0,"y":0.0}],)j"
        R"j("height":720.0999755859375,"renderer":"lumora/0.29.0 Skia/157","schema":"2.8","source_sha256":")j"
            + document.sha256() + R"j(","warnings":[],"width":1280.0})j");

    // JSON has no number for infinity or NaN, so both become a default-made value.
    EXPECT_EQ(render::f32_json(std::numeric_limits<float>::infinity()), json::Value());
    EXPECT_EQ(render::f32_json(std::nanf("")), json::Value());
}

TEST(RenderReport, NamesWhatLeavesThePage)
{
    // With layout "none" the root's children stay at their own "x" and "y". "edge" ends at 80.4 +
    // 20 = 100.4 and starts at −0.4, both within half a point of the page, so it is not named;
    // "below" ends at 90 + 10.6 = 100.6 and is. "empty" has no enabled child, yet its position
    // alone puts it outside.
    auto const report = report_of(pages::compat(R"j([{"id": "root", "type": "frame", "layout": "none", "width": 100,
        "height": 100, "children": [
            {"id": "clipped", "type": "rectangle", "x": -10, "width": 20, "height": 20},
            {"id": "frame", "type": "frame", "x": -10, "width": 20, "height": 20,
             "children": [{"id": "inside", "type": "rectangle", "x": 10, "width": 5, "height": 5}]},
            {"id": "text", "type": "text", "content": "Hi", "x": 95, "y": 10},
            {"id": "edge", "type": "rectangle", "x": 80.4, "y": -0.4, "width": 20, "height": 100.4},
            {"id": "below", "type": "ellipse", "y": 90, "width": 10, "height": 10.6},
            {"id": "empty", "type": "frame", "x": 200, "y": 200, "children": [{"id": "gone", "type": "frame",
             "enabled": false}]}]}])j"));
    // Frames and text past the edge give warnings, while rectangles and ellipses are listed by
    // path in clipped_graphics.
    EXPECT_THAT(report.warnings,
        ElementsAre("frame extends beyond the page bounds", "text extends beyond the page bounds",
            "empty extends beyond the page bounds"));
    // "inside" is not placed by its "x" in its parent's row, so it sits at the parent's left edge.
    EXPECT_THAT(report.clipped_graphics, ElementsAre("clipped", "inside", "below"));
    auto const json = report.to_json();
    EXPECT_EQ(json["clipped_graphics"],
        json::Value::array({ json::Value("clipped"), json::Value("inside"), json::Value("below") }));
    EXPECT_FALSE(json.contains("installed_fonts"));
}

TEST(RenderReport, ListsEnabledNodesInPreOrderFromTheRoot)
{
    // The disabled "off" must take "deep" with it and add nothing to the size of "a".
    auto const report = report_of(pages::compat(R"j([{"id": "root", "type": "frame", "layout": "vertical", "width": 100,
        "height": 100, "padding": 5, "children": [
            {"id": "a", "type": "frame", "padding": 2, "children": [{"id": "a1", "type": "rectangle", "width": 4,
             "height": 4}, {"id": "off", "type": "frame", "enabled": false, "children": [{"id": "deep", "type": "frame"}]}]},
            {"id": "b", "type": "rectangle", "width": 3, "height": 3}]}])j"));
    std::vector<std::string> paths;
    for (auto const& entry : report.bounds)
        paths.push_back(entry.path);
    EXPECT_THAT(paths, ElementsAre("root", "a", "a1", "b"));
    // The last member is the count of text lines, unset for nodes that are not text.
    EXPECT_EQ(report.bounds[0], (render::Bounds { "root", "", "frame", 0, 0, 100, 100, std::nullopt }));
    // Paddings add up: 5 of the root and 2 of "a" put "a1" at 7.
    EXPECT_EQ(report.bounds[2], (render::Bounds { "a1", "", "rectangle", 7, 7, 4, 4, std::nullopt }));
    // "a" is 4 + 2 × 2 = 8 high and starts at 5, so "b" follows at 13.
    EXPECT_EQ(report.bounds[3], (render::Bounds { "b", "", "rectangle", 5, 13, 3, 3, std::nullopt }));
    EXPECT_THAT(report.warnings, IsEmpty());
    EXPECT_THAT(report.clipped_graphics, IsEmpty());
}

TEST(RenderReport, TestsThePageEdgeWithHalfAPointOfTolerance)
{
    struct Case {
        std::string_view name;
        float x, y, width, height;
        bool outside;
    };
    // The boxes are tested against a page of 100 × 50. Exactly half a point over still counts as
    // inside, so the limits are −0.5 and, on the far sides, 100.5 and 50.5: 90.4 + 10 = 100.4
    // passes and 40.6 + 10 = 50.6 does not.
    static constexpr Case cases[] = {
        { "inside", 0, 0, 100, 50, false },
        { "0.4 over the left", -0.4f, 0, 10, 10, false },
        { "0.6 over the left", -0.6f, 0, 10, 10, true },
        { "0.5 over the top", 0, -0.5f, 10, 10, false },
        { "0.4 over the right", 90.4f, 0, 10, 10, false },
        { "0.6 over the bottom", 0, 40.6f, 10, 10, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render::outside_page(c.x, c.y, c.width, c.height, 100, 50), c.outside);
    }
}

}
