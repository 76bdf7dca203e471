/*
 * Checks how selected paths become measured items on the canvas. The fixture gives
 * selection::geometry a stored document and one layout per root; the document tells which root
 * holds a path and where that root stands, the layout gives the boxes inside it. The free
 * functions for finding roots and for bounding boxes are tested without the fixture.
 */
#include "editing/selection/geometry.h"
#include "support/documents.h"
#include "support/matchers.h"
#include "support/selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using test_selection::record;

// Two slides on the canvas; the first holds a group with a child and a box, the second a box.
constexpr std::string_view k_slides = R"([
    {"id": "s1", "type": "frame", "x": 100, "y": 50, "width": 400, "height": 300, "children": [
        {"id": "g", "type": "group", "children": [{"id": "a", "type": "rectangle"}]},
        {"id": "b", "type": "rectangle"}]},
    {"id": "s2", "type": "frame", "x": "far", "width": 400, "height": 300, "children": [
        {"id": "c", "type": "rectangle"}]}])";

class SelectionGeometry : public testing::Test {
protected:
    void SetUp() override
    {
        m_layouts.add("s1",
            { record("s1", "", 0, 0, 400, 300), record("g", "s1", 10, 20, 50, 50), record("a", "g", 10, 20, 5, 5),
                record("b", "s1", 200, 0, 10, 10) });
        m_layouts.add("s2", { record("s2", "", 0, 0, 400, 300), record("c", "s2", 1, 2, 3, 4) });
    }

    Result<selection::Geometry> geometry(std::vector<std::string> const& paths)
    {
        return selection::geometry(m_document, paths, m_layouts.layout());
    }

    Document m_document = test_documents::document_of(k_slides);
    test_selection::Layouts m_layouts;
};

TEST_F(SelectionGeometry, MovesEachItemByItsRootsPlaceOnTheCanvas)
{
    auto const found = geometry({ "g" });
    ASSERT_THAT(found, IsOk());
    // The record of g is measured from the slide's corner and the slide is stored at 100, 50, so g
    // ends up at 10 + 100 = 110 and 20 + 50 = 70.
    auto const& item = found->item("g");
    EXPECT_EQ(item.matrix[4], 110.0);
    EXPECT_EQ(item.matrix[5], 70.0);
    EXPECT_EQ(item.root, "s1");
    EXPECT_EQ(item.parent, "s1");
    EXPECT_TRUE(item.free);
    // Every element of the laid-out root is there, selected or not.
    EXPECT_EQ(found->items.size(), 4u);
    EXPECT_EQ(found->item("s1").parent, std::nullopt);
}

TEST_F(SelectionGeometry, KeepsEachPathOnceAndDropsPathsInsideOtherSelectedOnes)
{
    struct Case {
        std::string_view name;
        std::vector<std::string> paths;
        std::vector<std::string> ids;
    };
    Case const cases[] = {
        { "group with its child", { "a", "g" }, { "g" } },
        { "same element twice", { "b", "b" }, { "b" } },
        { "request order kept", { "b", "g", "c" }, { "b", "g", "c" } },
        { "root with its elements", { "a", "s1", "b" }, { "s1" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const found = geometry(c.paths);
        ASSERT_THAT(found, IsOk());
        EXPECT_EQ(found->ids, c.ids);
    }
}

TEST_F(SelectionGeometry, LaysOutEachRootOnceAndAStoredPlaceThatIsNoNumberAsZero)
{
    auto const found = geometry({ "a", "b", "c", "s1" });
    ASSERT_THAT(found, IsOk());
    // Three of the four paths share s1, which is still laid out once. The items are the 4 of s1
    // plus the 2 of s2, and c keeps its own x of 1 because the stored "far" adds 0.
    EXPECT_EQ(m_layouts.calls(), (std::map<std::string, int> { { "s1", 1 }, { "s2", 1 } }));
    EXPECT_EQ(found->items.size(), 6u);
    EXPECT_EQ(found->item("c").matrix[4], 1.0);
}

TEST_F(SelectionGeometry, RefusesSelectionsItCannotMeasure)
{
    // The limit applies to the paths as given, before repeats are dropped: 513 times "b" is
    // refused although it names a single element, and 512 times is accepted.
    std::vector<std::string> const too_many(513, "b");
    struct Case {
        std::string_view name;
        std::vector<std::string> paths;
        std::string_view error;
    };
    // The last two paths fail at different stages. For nope/a no root holds the first segment; for
    // g/ghost the root s1 is found and laid out, but has no record of that path, so the message
    // names it.
    Case const cases[] = {
        { "nothing", {}, "Select 1–512 elements" },
        { "513 paths", too_many, "Select 1–512 elements" },
        { "no such node", { "b", "nope" }, "Selected element is missing" },
        { "no such instance", { "nope/a" }, "Selected element is missing" },
        { "not in the laid-out root", { "g/ghost" }, "Selected element g/ghost is missing or hidden" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(geometry(c.paths), FailsWith(c.error));
    }
    EXPECT_THAT(geometry(std::vector<std::string>(512, "b")), IsOk());
}

TEST_F(SelectionGeometry, PassesLayoutAndRecordFailuresUp)
{
    test_selection::Layouts broken;
    // A matrix needs six numbers and this one has four. No layout is added for s2, which is what
    // the second expectation relies on.
    broken.add("s1", { test_selection::with_matrix(record("s1", "", 0, 0, 1, 1), "[1, 0, 0, 1]") });
    EXPECT_THAT(selection::geometry(m_document, std::vector<std::string> { "s1" }, broken.layout()),
        FailsWith("invalid length 4, expected an array of length 6"));
    EXPECT_THAT(selection::geometry(m_document, std::vector<std::string> { "c" }, broken.layout()),
        FailsWith("Selected root is disabled"));
}

TEST(SelectionRoots, FindTheTopLevelNodeHoldingThePathsFirstSegment)
{
    auto const document = test_documents::document_of(k_slides);
    auto const& value = document.value();
    // The results are compared by address, since root_of points into the document's value and does
    // not copy the node. A value without children has no roots and gives a null pointer.
    EXPECT_EQ(selection::root_of(value, "a"), &value["children"][0]);
    EXPECT_EQ(selection::root_of(value, "c/inner"), &value["children"][1]);
    EXPECT_EQ(selection::root_of(value, "s2"), &value["children"][1]);
    EXPECT_EQ(selection::root_of(value, "nope"), nullptr);
    EXPECT_EQ(selection::root_of(json::Value::empty_object(), "a"), nullptr);
}

TEST(SelectionBounds, MapTheFourCornersAndPassOverNaN)
{
    selection::Item rotated;
    rotated.width = 10;
    rotated.height = 20;
    rotated.matrix = { 0, 1, -1, 0, 100, 0 };
    // A point x, y maps to 100 - y, x. The corners 0, 0 and 10, 20 land at 100, 0 and 80, 10, so
    // the box reads left 80, top 0, right 100, bottom 10.
    EXPECT_EQ(selection::bounds(rotated), (selection::Box { 80, 0, 100, 10 }));

    selection::Item broken;
    broken.width = 10;
    broken.height = 10;
    broken.matrix = { 1, 0, 0, 1, 5, std::nan("") };
    auto const box = selection::bounds(broken);
    // The NaN offset spoils each y but no x, so left and right are still 5 and 5 + 10 = 15, while
    // the top never receives a value and stays infinite.
    EXPECT_EQ(box[0], 5.0);
    EXPECT_EQ(box[2], 15.0);
    EXPECT_TRUE(std::isinf(box[1]));

    selection::Item const* none[] = { &rotated, &broken };
    EXPECT_EQ(selection::union_of(none)[2], 100.0);
}

}
