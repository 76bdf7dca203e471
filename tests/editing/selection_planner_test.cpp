/*
 * Runs selection requests, written as JSON, against a small two-slide document and checks the edit
 * plan or the error that comes back. A fixture holds the document with its locks and a separate
 * set of boxes, and its two plan helpers carry a request from text to a Request and on to the
 * planner's JSON value. Boxes are given in slide coordinates while the expected patches are in the
 * parent's coordinates, so the expected numbers depend on that conversion. The last test skips
 * documents and requests and drives translate with extreme matrices.
 */
#include "editing/selection/planner.h"
#include "foundation/json_reader.h"
#include "support/documents.h"
#include "support/matchers.h"
#include "support/selection.h"

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using test_selection::record;
using test_selection::with_matrix;

// The text must be valid JSON, since the result is unwrapped with no check first. Expected plans
// pass through here as well as requests, so a plan is compared as a JSON value and the spacing in
// its literal does not matter.
json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

// One slide at the canvas origin and one beside it. On the first: a row of three boxes (a, b, c),
// a group scaled by 2 (sg) holding k, a laid-out row holding f, a collapsed group holding zc, a
// locked box (L), a locked group holding lgc, three boxes to distribute and a panel holding pc.
constexpr std::string_view k_slides = R"([
    {"id": "s1", "type": "frame", "width": 400, "height": 300, "layout": "none", "children": [
        {"id": "a", "type": "rectangle"}, {"id": "b", "type": "rectangle"}, {"id": "c", "type": "rectangle"},
        {"id": "sg", "type": "group", "children": [{"id": "k", "type": "rectangle"}]},
        {"id": "row", "type": "frame", "layout": "horizontal", "children": [{"id": "f", "type": "rectangle"}]},
        {"id": "z", "type": "group", "children": [{"id": "zc", "type": "rectangle"}]},
        {"id": "L", "type": "rectangle"},
        {"id": "lg", "type": "group", "children": [{"id": "lgc", "type": "rectangle"}]},
        {"id": "d1", "type": "rectangle"}, {"id": "d2", "type": "rectangle"}, {"id": "d3", "type": "rectangle"},
        {"id": "pp", "type": "frame", "layout": "none", "children": [{"id": "pc", "type": "rectangle"}]}]},
    {"id": "s2", "type": "frame", "x": 500, "width": 400, "height": 300, "children": [
        {"id": "t", "type": "rectangle"}]}])";

// Each element is described twice under one id: its kind and children in m_document, its box and
// parent in m_layouts. Change the two together. GoogleTest builds a new fixture for each test, so
// nothing a test adds here carries over to another.
class Planner : public testing::Test {
protected:
    void SetUp() override
    {
        // The numbers are x, y, width and height within the slide, not within the parent: pc at
        // 10, 250 lies 10 to the right of pp and level with its top. The matrix of sg scales by 2
        // and shifts x by 100, so k at 120 has the local x (120 − 100) ÷ 2 = 10. The zero matrix
        // of z has no inverse, which gives zc a collapsed parent. The "flow" mark is what makes f
        // count as placed by layout.
        m_layouts.add("s1",
            {
                record("s1", "", 0, 0, 400, 300),
                record("a", "s1", 10, 0, 10, 10),
                record("b", "s1", 30, 0, 10, 10),
                record("c", "s1", 50, 0, 10, 10),
                with_matrix(record("sg", "s1", 0, 0, 50, 50), "[2, 0, 0, 2, 100, 0]"),
                record("k", "sg", 120, 0, 5, 5),
                record("row", "s1", 0, 100, 200, 50),
                record("f", "row", 0, 100, 20, 20, "flow"),
                with_matrix(record("z", "s1", 0, 0, 0, 0), "[0, 0, 0, 0, 0, 0]"),
                record("zc", "z", 0, 0, 5, 5),
                record("L", "s1", 300, 0, 10, 10),
                record("lg", "s1", 300, 50, 10, 10),
                record("lgc", "lg", 300, 50, 10, 10),
                record("d1", "s1", 0, 200, 10, 10),
                record("d2", "s1", 15, 200, 10, 10),
                record("d3", "s1", 100, 200, 10, 10),
                record("pp", "s1", 0, 250, 100, 40),
                record("pc", "pp", 10, 250, 20, 10),
            });
        m_layouts.add("s2", { record("s2", "", 0, 0, 400, 300), record("t", "s2", 10, 10, 10, 10) });
    }

    // Errors from reading the request and errors from planning it leave through the same result,
    // so a table of refusals can hold either kind.
    Result<json::Value> plan(std::string_view request)
    {
        auto const read = selection::read_request(parse(request));
        if (read.is_error())
            return read.error();
        return plan(*read);
    }

    // Takes a Request built in code, for values that JSON text cannot express. TRY returns the
    // planner's error early; otherwise only the JSON value of the plan is passed on.
    Result<json::Value> plan(selection::Request const& request)
    {
        auto const planned = TRY(selection::plan(m_document, request, m_layouts.layout()));
        return planned.value();
    }

    // The second argument locks L and the group lg. The child lgc has no entry of its own, so it
    // can only be found locked through its parent.
    Document m_document = test_documents::document_of(k_slides, R"({"L": true, "lg": true})");
    test_selection::Layouts m_layouts;
};

// Plans are compared whole, so an extra operation, a missing guide or a changed order fails the
// case. Align lists its operations in request order (c, a, b), while distribute lists them by
// position (d1, d2, d3) and still keeps the request order in selectedNodeIds. Two elements align
// to their union: a and d3 reach down to 210, so a, which is 10 high, goes to y 200 even with a
// page reference.
TEST_F(Planner, PlansMovesAlignsAndDistributions)
{
    struct Case {
        std::string_view name;
        std::string_view request;
        // A patch holds both x and y even when one is unchanged, and an element already in place
        // still gets an operation: aligning left leaves a at x 10 but lists it.
        std::string_view plan;
    };
    // Scaled move: k goes from 120 to 130 on the slide, which is (130 − 100) ÷ 2 = 15 inside sg.
    // Snap: a moved by 3 has its left edge at 13, within 6 of the grid line at 10, so delta
    // returns to 0; a horizontal axis also drops dy and leaves no y guide. Centre: pp spans 0–100,
    // so pc, 20 wide, starts at 50 − 10 = 40. Distribute: the span 0–110 less widths of 30 leaves
    // two gaps of 40, so d2 starts at 50.
    static constexpr Case cases[] = {
        { "move in a scaled parent", R"({"action": "move", "nodeIds": ["k"], "dx": 10})",
            R"({"delta": [10, 0], "guides": [], "selectedNodeIds": ["k"], "operations": [
                {"op": "update", "target": "k", "patch": {"x": 15, "y": 0}, "unset": []}]})" },
        { "move kept to its axis after snapping",
            R"({"action": "move", "nodeIds": ["a"], "dx": 3, "dy": 4, "axis": "horizontal",
                "snap": {"grid": 10, "tolerance": 6}})",
            R"({"delta": [0, 0], "guides": [{"axis": "x", "kind": "grid", "position": 10}], "selectedNodeIds": ["a"],
                "operations": [{"op": "update", "target": "a", "patch": {"x": 10, "y": 0}, "unset": []}]})" },
        { "move snapped on both axes",
            R"({"action": "move", "nodeIds": ["a"], "dx": 3, "dy": 4, "snap": {"grid": 10, "tolerance": 6}})",
            R"({"delta": [0, 0], "selectedNodeIds": ["a"],
                "guides": [{"axis": "x", "kind": "grid", "position": 10}, {"axis": "y", "kind": "grid", "position": 0}],
                "operations": [{"op": "update", "target": "a", "patch": {"x": 10, "y": 0}, "unset": []}]})" },
        { "vertical move", R"({"action": "move", "nodeIds": ["a"], "dx": 3, "dy": -4.5, "axis": "vertical"})",
            R"({"delta": [0, -4.5], "guides": [], "selectedNodeIds": ["a"],
                "operations": [{"op": "update", "target": "a", "patch": {"x": 10, "y": -4.5}, "unset": []}]})" },
        { "align left", R"({"action": "align", "nodeIds": ["c", "a", "b"], "alignment": "left"})",
            R"({"delta": [0, 0], "guides": [], "selectedNodeIds": ["c", "a", "b"], "operations": [
                {"op": "update", "target": "c", "patch": {"x": 10, "y": 0}, "unset": []},
                {"op": "update", "target": "a", "patch": {"x": 10, "y": 0}, "unset": []},
                {"op": "update", "target": "b", "patch": {"x": 10, "y": 0}, "unset": []}]})" },
        { "one element to its parent's centre", R"({"action": "align", "nodeIds": ["pc"], "alignment": "center"})",
            R"({"delta": [0, 0], "guides": [], "selectedNodeIds": ["pc"], "operations": [
                {"op": "update", "target": "pc", "patch": {"x": 40, "y": 0}, "unset": []}]})" },
        { "two aligned to their union whatever the reference",
            R"({"action": "align", "nodeIds": ["a", "d3"], "alignment": "bottom", "reference": "page"})",
            R"({"delta": [0, 0], "guides": [], "selectedNodeIds": ["a", "d3"], "operations": [
                {"op": "update", "target": "a", "patch": {"x": 10, "y": 200}, "unset": []},
                {"op": "update", "target": "d3", "patch": {"x": 100, "y": 200}, "unset": []}]})" },
        { "distribute in the order of the boxes",
            R"({"action": "distribute", "nodeIds": ["d3", "d1", "d2"], "axis": "horizontal"})",
            R"({"delta": [0, 0], "guides": [], "selectedNodeIds": ["d3", "d1", "d2"], "operations": [
                {"op": "update", "target": "d1", "patch": {"x": 0, "y": 200}, "unset": []},
                {"op": "update", "target": "d2", "patch": {"x": 50, "y": 200}, "unset": []},
                {"op": "update", "target": "d3", "patch": {"x": 100, "y": 200}, "unset": []}]})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const planned = plan(c.request);
        // A failure here ends the whole test, because the next line dereferences the result; the
        // cases after it then do not run.
        ASSERT_THAT(planned, IsOk());
        EXPECT_EQ(*planned, parse(c.plan));
    }
}

// Calls the planner directly with boxes of its own, because the fixture's plan helpers pass
// m_layouts. The document is still the shared one, although only s1, a, b and c have boxes here.
TEST_F(Planner, DistributesWithANegativeGap)
{
    // a 0–10 and b 5–25 and c 8–18 on x: the span 0–25 is shorter than their widths (40).
    test_selection::Layouts packed;
    packed.add("s1",
        { record("s1", "", 0, 0, 400, 300), record("a", "s1", 0, 0, 10, 10), record("b", "s1", 5, 0, 20, 10),
            record("c", "s1", 8, 0, 10, 10) });
    // The order goes by left edge, not by centre: b (5) comes before c (8), although their centres
    // are 15 and 13. After the plan b ends at 2.5 + 20 = 22.5 and c starts 7.5 before that, so c
    // ends at 25 and the outer span is kept.
    auto const planned = selection::plan(m_document,
        *selection::read_request(
            parse(R"({"action": "distribute", "nodeIds": ["a", "b", "c"], "axis": "horizontal"})")),
        packed.layout());
    ASSERT_THAT(planned, IsOk());
    // gap = (25 − 40) ÷ 2 = −7.5: a stays, b starts at 2.5, c at 15.
    EXPECT_EQ(planned->value()["operations"], parse(R"([
        {"op": "update", "target": "a", "patch": {"x": 0, "y": 0}, "unset": []},
        {"op": "update", "target": "b", "patch": {"x": 2.5, "y": 0}, "unset": []},
        {"op": "update", "target": "c", "patch": {"x": 15, "y": 0}, "unset": []}])"));
}

// Some requests break two rules at once and so fix which check comes first; reordering the
// planner's checks changes the message they get. The duplicate, cut and component actions are
// names the request reader knows, so it is the planner that turns them down.
TEST_F(Planner, RefusesWhatItCannotPlan)
{
    struct Case {
        std::string_view name;
        std::string_view request;
        std::string_view error;
    };
    // The delete request has no elements either, yet its offset is reported, and an align is
    // refused for a dx that is too large. The pair for distribute also lacks an axis, so the count
    // is checked before the axis. The parents of a and k are s1 and sg; s1 and s2 have none, and
    // having no parent does not count as sharing one. A lone element aligns to its parent without
    // being asked to, which is why s2 alone fails.
    static constexpr Case cases[] = {
        { "offset past the bound", R"({"action": "align", "nodeIds": ["a"], "dx": 1000000001})", "Invalid movement" },
        { "offset past the bound before the selection", R"({"action": "delete", "dy": -1e10})", "Invalid movement" },
        { "empty selection", R"({"action": "move"})", "Select 1–512 elements" },
        { "locked element", R"({"action": "align", "nodeIds": ["a", "L"], "alignment": "left"})",
            "Layer L is locked; unlock it before editing" },
        { "element of a locked group", R"({"action": "align", "nodeIds": ["lgc", "a"], "alignment": "left"})",
            "Layer lgc is locked; unlock it before editing" },
        { "placed by layout", R"({"action": "move", "nodeIds": ["a", "f"], "dx": 1})",
            "Element f is managed by layout. Set Position to Free before arranging it" },
        { "collapsed parent", R"({"action": "move", "nodeIds": ["zc"], "dx": 1})",
            "Cannot edit a collapsed transform" },
        { "unknown movement axis", R"({"action": "move", "nodeIds": ["a"], "axis": "diagonal"})",
            "Choose horizontal or vertical movement" },
        { "bad snap", R"({"action": "move", "nodeIds": ["a"], "snap": {"grid": -1}})",
            "Invalid snap spacing or tolerance" },
        { "parents differ", R"({"action": "align", "nodeIds": ["a", "k"], "alignment": "left", "reference": "parent"})",
            "Align to parent needs a shared parent" },
        { "roots differ", R"({"action": "align", "nodeIds": ["s1", "s2"], "alignment": "left", "reference": "parent"})",
            "Align to parent needs a shared parent" },
        { "a root alone", R"({"action": "align", "nodeIds": ["s2"], "alignment": "left"})",
            "A root has no parent; select several roots to align them" },
        { "no alignment", R"({"action": "align", "nodeIds": ["a", "b"]})", "Choose an alignment" },
        { "alignment in another case", R"({"action": "align", "nodeIds": ["a", "b"], "alignment": "Left"})",
            "Unknown alignment" },
        { "distribute two", R"({"action": "distribute", "nodeIds": ["a", "b"]})",
            "Select at least three elements to distribute" },
        { "distribute without an axis", R"({"action": "distribute", "nodeIds": ["a", "b", "c"]})",
            "Choose horizontal or vertical distribution" },
        { "duplicate comes later", R"({"action": "duplicate", "nodeIds": ["a"]})", "Cannot duplicate a selection yet" },
        { "cut comes later", R"({"action": "cut", "nodeIds": ["a"]})", "Cannot cut a selection yet" },
        { "component comes later", R"({"action": "component", "nodeIds": ["a"]})",
            "Cannot make a component from a selection yet" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // This check does not stop the loop, so one wrong message does not hide the cases after
        // it.
        EXPECT_THAT(plan(c.request), FailsWith(c.error));
    }
}

TEST_F(Planner, AcceptsTheLargestOffsetAndRefusesNonFiniteOnes)
{
    // The bound itself is allowed in either direction: 1e9 passes, while 1000000001 is refused in
    // the table above.
    EXPECT_THAT(plan(R"({"action": "move", "nodeIds": ["a"], "dx": 1e9, "dy": -1e9})"), IsOk());
    // JSON has no number for NaN or infinity, so these go in through the Request overload. Ordered
    // comparisons with NaN are false, so a check such as |dy| > 1e9 would not catch it alone.
    for (double const bad : { std::nan(""), double(INFINITY) }) {
        selection::Request request;
        request.node_ids = { "a" };
        request.dy = bad;
        EXPECT_THAT(plan(request), FailsWith("Invalid movement"));
    }
}

// The parent is looked up in items by the path in child.parent, so the map key has to equal that
// path.
TEST(Translate, RefusesAPositionThatIsNoFiniteNumber)
{
    std::unordered_map<std::string, selection::Item> items;
    selection::Item parent;
    parent.path = "p";
    // Neither scale is zero, but their product 1e-600 lies far below the smallest positive double,
    // about 4.9e-324.
    parent.matrix = { 1e-300, 0, 0, 1e-300, 0, 0 };
    items.emplace("p", parent);
    selection::Item child;
    child.path = "c";
    child.parent = "p";
    child.free = true;
    child.matrix = { 1, 0, 0, 1, 1e300, 0 };
    items.emplace("c", child);
    // The determinant underflows to 0 here: collapsed, not an infinite position.
    EXPECT_THAT(selection::translate(child, items, 0, 0), FailsWith("Cannot edit a collapsed transform"));
    // The map holds a copy of parent, so the matrix has to be changed inside the map. The
    // determinant is now about 1 and the matrix can be inverted, but x becomes (1e300 + 1e300) ÷
    // 1e-10 = 2e310. That is past the largest double, about 1.8e308, so the result is infinite and
    // must be refused rather than written to a patch.
    items.at("p").matrix = { 1e-10, 0, 0, 1e10, 0, 0 };
    EXPECT_THAT(selection::translate(child, items, 1e300, 0), FailsWith("Invalid movement"));
}

}
