/*
 * Checks the plans for group, component and ungroup requests, plus the matrix helpers. Each
 * request runs through read_request and selection::plan, and the expected operations show both the
 * order of moves and the new places. Grouping turns canvas places into the shared parent's space,
 * then into the group's; ungrouping goes the other way and folds the group's turn and opacity into
 * its children. The layout records are written by hand and have to match k_slides in ids, parents
 * and child order.
 */
#include "editing/selection/grouping.h"
#include "editing/selection/planner.h"
#include "foundation/json_reader.h"
#include "support/documents.h"
#include "support/matchers.h"
#include "support/selection.h"

#include <cmath>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace {

using test_selection::record;
using test_selection::with_matrix;

json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

// Replaces all properties of the record and returns a changed copy, so the type has to be given
// again wherever it matters.
json::Value with_properties(json::Value const& record, std::string_view properties)
{
    return record.with("properties", parse(properties));
}

json::Value at_index(json::Value const& record, uint64_t index)
{
    return record.with("index", json::Value(index));
}

// Slide s1 holds boxes a (10–30 × 10–20) and b (50–60 × 40–80), a laid-out row with f, a frame
// sc scaled by 2 holding p and q, a group g at index 3 holding A, B and the disabled H, a group
// r turned by 90° with opacity 0.5 holding rc (rotation 10, opacity 0.5), a clipping group cg,
// a group with empty effects eg, one with null effects ng, and a fill_container child w of sc.
// Slide s2 is a second root.
constexpr std::string_view k_slides = R"([
    {"id": "s1", "type": "frame", "width": 400, "height": 300, "children": [
        {"id": "a", "type": "rectangle"}, {"id": "b", "type": "rectangle"},
        {"id": "row", "type": "frame", "layout": "horizontal", "children": [{"id": "f", "type": "rectangle"}]},
        {"id": "g", "type": "group", "x": 100, "y": 100, "children": [
            {"id": "A", "type": "rectangle"}, {"id": "B", "type": "rectangle"},
            {"id": "H", "type": "rectangle", "enabled": false, "x": 5, "y": 6, "rotation": 30, "opacity": 0.5}]},
        {"id": "r", "type": "group", "rotation": 90, "opacity": 0.5, "children": [
            {"id": "rc", "type": "rectangle", "rotation": 10, "opacity": 0.5}]},
        {"id": "cg", "type": "group", "clip": true, "children": []},
        {"id": "eg", "type": "group", "effects": [], "children": []},
        {"id": "ng", "type": "group", "effects": null, "children": []},
        {"id": "sc", "type": "frame", "children": [
            {"id": "p", "type": "rectangle"}, {"id": "q", "type": "rectangle"}, {"id": "w", "type": "rectangle"}]}]},
    {"id": "s2", "type": "frame", "x": 1000, "width": 400, "height": 300}])";

// The canvas transform of a turn by `degrees` at (e, f), as the layout writes it.
std::string turned(double degrees, double e, double f)
{
    // With -sin in second place a positive angle points the x axis up the canvas: 90° gives about
    // [0, -1, 1, 0, e, f]. The cosine of 90° comes out as a tiny number and not 0, so results that
    // go through such a matrix are compared with a tolerance.
    double const t = degrees * M_PI / 180;
    return fmt::format("[{}, {}, {}, {}, {}, {}]", std::cos(t), -std::sin(t), std::sin(t), std::cos(t), e, f);
}

class Grouping : public testing::Test {
protected:
    void SetUp() override
    {
        auto const group = R"({"type": "group"})";
        // Matrices are those on the slide, with the parents' already applied: rc is turned by 90 +
        // 10 = 100 although its own rotation is 10, and p and q stand where the doubled frame sc
        // puts them. An index is the element's position among its siblings in k_slides. H gets no
        // record because it is disabled.
        m_layouts.add("s1",
            {
                record("s1", "", 0, 0, 400, 300),
                at_index(record("a", "s1", 10, 10, 20, 10), 0),
                at_index(record("b", "s1", 50, 40, 10, 40), 1),
                at_index(record("row", "s1", 0, 200, 100, 50), 2),
                record("f", "row", 0, 200, 10, 10, "flow"),
                at_index(with_properties(record("g", "s1", 100, 100, 50, 50), group), 3),
                at_index(record("A", "g", 100, 100, 10, 10), 0),
                at_index(record("B", "g", 120, 110, 10, 10), 1),
                at_index(with_properties(with_matrix(record("r", "s1", 0, 0, 10, 10), turned(90, 200, 0)),
                             R"({"type": "group", "rotation": 90, "opacity": 0.5})"),
                    4),
                with_properties(with_matrix(record("rc", "r", 0, 0, 5, 5), turned(100, 200, 0)),
                    R"({"rotation": 10, "opacity": 0.5})"),
                at_index(with_properties(record("cg", "s1", 0, 0, 1, 1), R"({"type": "group", "clip": true})"), 5),
                at_index(with_properties(record("eg", "s1", 0, 0, 1, 1), R"({"type": "group", "effects": []})"), 6),
                at_index(with_properties(record("ng", "s1", 0, 0, 1, 1), R"({"type": "group", "effects": null})"), 7),
                at_index(with_matrix(record("sc", "s1", 0, 0, 100, 100), "[2, 0, 0, 2, 300, 0]"), 8),
                at_index(record("p", "sc", 320, 20, 20, 20), 0),
                at_index(record("q", "sc", 360, 60, 20, 20), 1),
                at_index(with_properties(record("w", "sc", 300, 100, 80, 10), R"({"width": "fill_container"})"), 2),
            });
        // The second root is recorded at 0, 0 like the first; its stored x of 1000 is added later.
        // Its index of 1 puts it after s1.
        m_layouts.add("s2", { at_index(record("s2", "", 0, 0, 400, 300), 1) });
    }

    Result<json::Value> plan(std::string_view request)
    {
        auto const read = selection::read_request(parse(request));
        if (read.is_error())
            return read.error();
        auto const planned = TRY(selection::plan(m_document, *read, m_layouts.layout()));
        return planned.value();
    }

    Document m_document = test_documents::document_of(k_slides);
    test_selection::Layouts m_layouts;
};

TEST_F(Grouping, GroupsSiblingsWhereTheyStand)
{
    struct Case {
        std::string_view name;
        std::string_view request;
        std::string_view operations;
    };
    // The group takes the lowest index of its members, and they move in by sibling order whatever
    // the request's order. Boxes a and b span 10 to 60 by 10 to 80, so the group is 50 × 70 and b
    // sits at 50 - 10, 40 - 10. In sc, q and w span 300 to 380 by 60 to 110 on the canvas; less
    // the origin 300, 0 and halved, that is 0, 30 with size 40 × 25. The width of w becomes its
    // measured 80, since the group no longer gives it a parent to fill.
    static constexpr Case cases[] = {
        { "unscaled frame", R"({"action": "group", "nodeIds": ["b", "a"]})", R"([
            {"op": "insert", "parent": "s1", "index": 0, "handle": "group", "node": {"type": "group", "name": "Group",
                "x": 10, "y": 10, "width": 50, "height": 70, "children": []}},
            {"op": "move", "target": "a", "parent": "$group", "index": null},
            {"op": "update", "target": "a", "patch": {"x": 0, "y": 0}, "unset": []},
            {"op": "move", "target": "b", "parent": "$group", "index": null},
            {"op": "update", "target": "b", "patch": {"x": 40, "y": 30}, "unset": []}])" },
        { "frame scaled by 2, a fill_container child", R"({"action": "group", "nodeIds": ["q", "w"], "name": "Pair"})",
            R"([
            {"op": "insert", "parent": "sc", "index": 1, "handle": "group", "node": {"type": "group", "name": "Pair",
                "x": 0, "y": 30, "width": 40, "height": 25, "children": []}},
            {"op": "move", "target": "q", "parent": "$group", "index": null},
            {"op": "update", "target": "q", "patch": {"x": 30, "y": 0}, "unset": []},
            {"op": "move", "target": "w", "parent": "$group", "index": null},
            {"op": "update", "target": "w", "patch": {"x": 0, "y": 20, "width": 80}, "unset": []}])" },
        { "two roots", R"({"action": "group", "nodeIds": ["s2", "s1"]})", R"([
            {"op": "insert", "parent": "document", "index": 0, "handle": "group", "node": {"type": "group",
                "name": "Group", "x": 0, "y": 0, "width": 1400, "height": 300, "children": []}},
            {"op": "move", "target": "s1", "parent": "$group", "index": null},
            {"op": "update", "target": "s1", "patch": {"x": 0, "y": 0}, "unset": []},
            {"op": "move", "target": "s2", "parent": "$group", "index": null},
            {"op": "update", "target": "s2", "patch": {"x": 1000, "y": 0}, "unset": []}])" },
        { "one component", R"({"action": "component", "nodeIds": ["a"], "name": "Badge"})", R"([
            {"op": "update", "target": "a", "patch": {"name": "Badge", "reusable": true}, "unset": []}])" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const planned = plan(c.request);
        ASSERT_THAT(planned, IsOk());
        EXPECT_EQ((*planned)["operations"], parse(c.operations));
    }
}

TEST_F(Grouping, MakesAComponentOfSeveralElementsAReusableGroup)
{
    auto const planned = plan(R"({"action": "component", "nodeIds": ["a", "b"]})");
    ASSERT_THAT(planned, IsOk());
    auto const& operations = (*planned)["operations"];
    // Five operations build the group as for a plain group request, and the sixth turns it into a
    // component. The name "Component" arrives only with that update, so the inserted node still
    // says "Group".
    ASSERT_EQ(operations.size(), 6U);
    EXPECT_EQ(operations[0]["node"]["name"], json::Value("Group"));
    EXPECT_EQ(operations[5],
        parse(
            R"({"op": "update", "target": "$group", "patch": {"name": "Component", "reusable": true}, "unset": []})"));
    EXPECT_EQ((*planned)["selectedNodeIds"], parse(R"(["$group"])"));
}

TEST_F(Grouping, UngroupsEveryChildIntoTheGroupsPlace)
{
    auto const planned = plan(R"({"action": "ungroup", "nodeIds": ["g"]})");
    ASSERT_THAT(planned, IsOk());
    // H is disabled, so the layout does not show it; it still leaves the group, from its stored
    // place inside it, before the group is deleted.
    auto const& operations = (*planned)["operations"];
    // Three children each take a move and an update, then the group is deleted last, because
    // deleting it earlier would take the children with it. The moves count up from the group's
    // index 3, to 4 and 5, which keeps the sibling order.
    ASSERT_EQ(operations.size(), 7U);
    EXPECT_EQ(operations[0], parse(R"({"op": "move", "target": "A", "parent": "s1", "index": 3})"));
    EXPECT_EQ(operations[1], parse(R"({"op": "update", "target": "A", "patch": {"rotation": 0, "x": 100, "y": 100},
        "unset": []})"));
    EXPECT_EQ(operations[3]["patch"], parse(R"({"rotation": 0, "x": 120, "y": 110})"));
    EXPECT_EQ(operations[2], parse(R"({"op": "move", "target": "B", "parent": "s1", "index": 4})"));
    EXPECT_EQ(operations[4], parse(R"({"op": "move", "target": "H", "parent": "s1", "index": 5})"));
    auto const& hidden = operations[5]["patch"];
    // The group stands at 100, 100 and H is stored at 5, 6 inside it, giving 105, 106. The group
    // has no turn or opacity of its own, so the 30 and 0.5 of H are unchanged.
    EXPECT_NEAR(*hidden["x"].get_number(), 105, 1e-9);
    EXPECT_NEAR(*hidden["y"].get_number(), 106, 1e-9);
    EXPECT_NEAR(*hidden["rotation"].get_number(), 30, 1e-9);
    EXPECT_EQ(hidden["opacity"], json::Value(0.5));
    EXPECT_EQ(operations[6], parse(R"({"op": "delete", "target": "g"})"));
    EXPECT_EQ((*planned)["selectedNodeIds"], parse(R"(["A", "B", "H"])"));
}

TEST_F(Grouping, UngroupingAddsTurnsAndMultipliesOpacity)
{
    auto const planned = plan(R"({"action": "ungroup", "nodeIds": ["r"]})");
    ASSERT_THAT(planned, IsOk());
    auto const& patch = (*planned)["operations"][1]["patch"];
    // The turns add up, 90 + 10 = 100, and the opacities multiply, 0.5 × 0.5 = 0.25, so the child
    // looks the same once the group is gone.
    EXPECT_NEAR(*patch["rotation"].get_number(), 100, 1e-9);
    EXPECT_EQ(patch["opacity"], json::Value(0.25));
}

TEST_F(Grouping, UngroupsTheLaterGroupsOfAParentFirst)
{
    auto const planned = plan(R"({"action": "ungroup", "nodeIds": ["ng", "g"]})");
    ASSERT_THAT(planned, IsOk());
    auto const& operations = (*planned)["operations"];
    // Working from the back keeps the indexes in front valid: g at index 3 is replaced by three
    // children, which would shift ng from 7 to 9 if g went first. The empty ng needs nothing but
    // its delete, and its null effects do not stop it.
    EXPECT_EQ(operations[0], parse(R"({"op": "delete", "target": "ng"})"));
    EXPECT_EQ(operations[1]["target"], json::Value("A"));
}

TEST_F(Grouping, RefusesWhatItCannotRestructure)
{
    struct Case {
        std::string_view name;
        std::string_view request;
        std::string_view error;
    };
    // A component of several elements obeys the same rule as a group, so the flowed f is refused
    // there as well. An empty effects list still counts as effects, unlike the null of ng, which
    // is ungrouped above.
    static constexpr Case cases[] = {
        { "group of one", R"({"action": "group", "nodeIds": ["a"]})", "Select at least two elements to group" },
        { "parents differ", R"({"action": "group", "nodeIds": ["a", "p"]})",
            "Group freely positioned elements that share a parent" },
        { "placed by layout", R"({"action": "component", "nodeIds": ["a", "f"]})",
            "Group freely positioned elements that share a parent" },
        { "ungroup of a box", R"({"action": "ungroup", "nodeIds": ["a"]})", "Select physical groups to ungroup" },
        { "clipping group", R"({"action": "ungroup", "nodeIds": ["cg"]})",
            "This group has clipping or effects; remove them before ungrouping" },
        { "empty effects", R"({"action": "ungroup", "nodeIds": ["eg"]})",
            "This group has clipping or effects; remove them before ungrouping" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(plan(c.request), FailsWith(c.error));
    }
}

TEST(Transforms, InvertAndMultiply)
{
    selection::Matrix const m { 2, 0, 0, 4, 10, 20 };
    // The inverse is { 0.5, 0, 0, 0.25, -5, -5 }. These values are exact in binary, so the product
    // can be compared with the identity without a tolerance.
    auto const inverse = selection::invert(m);
    ASSERT_TRUE(inverse.has_value());
    EXPECT_EQ(selection::multiply(*inverse, m), selection::k_identity);
    // Neither scale is zero, but the determinant 1e-6 × 1e-5 = 1e-11 is too close to it, and the
    // matrix counts as having no inverse.
    EXPECT_FALSE(selection::invert({ 1e-6, 0, 0, 1e-5, 0, 0 }).has_value());
}

}
