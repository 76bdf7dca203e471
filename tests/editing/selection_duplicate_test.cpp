/*
 * Checks what selection::plan proposes for duplicate, delete and cut requests, comparing planned
 * JSON operations and not an edited document. The fixture reads a request, then plans it against a
 * stored document and hand-written layout records, and hands back the planned value or the first
 * error. The document supplies nodes and deck lists, the records supply measured boxes, so the ids
 * in both have to agree.
 */
#include "editing/selection/planner.h"
#include "support/documents.h"
#include "support/json.h"
#include "support/matchers.h"
#include "support/selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace {

using test_json::parse;
using test_selection::record;

// Slide S1 "Intro" at the origin holding a free box and a laid-out row; slide S2 beside it at
// 2080 without a name; a component frame C; and an instance card holding the inherited layer
// card/t. The deck d1 lists S1 and S2, d2 lists S2 alone.
constexpr std::string_view k_canvas = R"([
    {"id": "S1", "type": "frame", "name": "Intro", "width": 1920, "height": 1080, "children": [
        {"id": "box", "type": "rectangle", "x": 10, "y": 20, "width": 30, "height": 40},
        {"id": "row", "type": "frame", "layout": "horizontal", "children": [{"id": "f", "type": "rectangle"}]},
        {"id": "card", "type": "ref", "ref": "C"}]},
    {"id": "S2", "type": "frame", "x": 2080, "width": 1920, "height": 1080},
    {"id": "C", "type": "frame", "reusable": true, "x": 0, "y": 2000, "width": 100, "height": 100,
        "children": [{"id": "t", "type": "text", "content": "Hi"}]}])";

constexpr std::string_view k_decks = R"("decks": [{"id": "d1", "name": "Main", "nodeIds": ["S1", "S2"]},
    {"id": "d2", "name": "Other", "nodeIds": ["S2"]}])";

// Splices both fragments into one document. The text before k_decks ends in a comma and the text
// after it closes two objects, so k_decks must stay a bare member without braces.
Document canvas_document()
{
    auto text = R"({"version": "2.8", "metadata": {"tessary": {"version": 1, "layerLocks": {"card/t": false}, )"
        + std::string(k_decks) + R"(}}, "children": )" + std::string(k_canvas) + "}";
    return Document::parse_scoped("/deck/deck.lumo", std::move(text), "/").release_value();
}

class Duplicate : public testing::Test {
protected:
    void SetUp() override
    {
        // Places are measured from the slide's own corner, so S2 is at 0, 0 here although its
        // stored x is 2080. They are not relative to the parent: f is at y 100 because its row is.
        m_layouts.add("S1",
            {
                record("S1", "", 0, 0, 1920, 1080),
                record("box", "S1", 10, 20, 30, 40),
                record("row", "S1", 0, 100, 200, 50),
                record("f", "row", 0, 100, 20, 20, "flow"),
                record("card", "S1", 0, 0, 100, 100),
                record("card/t", "card", 0, 0, 50, 20),
            });
        m_layouts.add("S2", { record("S2", "", 0, 0, 1920, 1080) });
        m_layouts.add("C", { record("C", "", 0, 0, 100, 100) });
    }

    Result<json::Value> plan(std::string_view request)
    {
        auto const read = selection::read_request(parse(request));
        if (read.is_error())
            return read.error();
        auto const planned = TRY(selection::plan(m_document, *read, m_layouts.layout()));
        return planned.value();
    }

    Document m_document = canvas_document();
    test_selection::Layouts m_layouts;
};

// The import entry of the box copied to (x, y).
std::string box_import(std::string_view x, std::string_view y)
{
    // Only node takes the new place; source repeats the stored text of the box, still at 10, 20. A
    // change to the box in k_canvas has to be made in both forms here.
    return R"({"op": "import", "entries": [{"parent": "S1", "index": null, "handle": "copy0", "source":
        "{\"id\": \"box\", \"type\": \"rectangle\", \"x\": 10, \"y\": 20, \"width\": 30, \"height\": 40}",
        "node": {"id": "box", "type": "rectangle", "x": )"
        + std::string(x) + R"(, "y": )" + std::string(y) + R"(, "width": 30, "height": 40}}]})";
}

TEST_F(Duplicate, CopiesElementsBesideThemselves)
{
    struct Case {
        std::string_view name;
        std::string_view request;
        std::string delta;
        std::string operations;
    };
    // The box is stored at 10, 20. Without dx and dy the step is 20 each way, giving 30, 40, and
    // the vertical axis drops the x part, giving 10, 40. Once dx is given, the absent dy counts as
    // 0 and not 20, giving 40, 20.
    Case const cases[] = {
        { "no offset", R"({"action": "duplicate", "nodeIds": ["box"]})", "[20, 20]",
            "[" + box_import("30", "40") + "]" },
        { "kept to the vertical", R"({"action": "duplicate", "nodeIds": ["box"], "axis": "vertical"})", "[0, 20]",
            "[" + box_import("10", "40") + "]" },
        { "an offset of its own", R"({"action": "duplicate", "nodeIds": ["box"], "dx": 30})", "[30, 0]",
            "[" + box_import("40", "20") + "]" },
        { "no offset ignores snapping",
            R"({"action": "duplicate", "nodeIds": ["box"], "snap": {"grid": 100, "tolerance": 50}})", "[20, 20]",
            "[" + box_import("30", "40") + "]" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const planned = plan(c.request);
        ASSERT_THAT(planned, IsOk());
        EXPECT_EQ((*planned)["delta"], parse(c.delta));
        EXPECT_EQ((*planned)["operations"], parse(c.operations));
        EXPECT_EQ((*planned)["selectedNodeIds"], parse(R"(["$copy0"])"));
    }
}

TEST_F(Duplicate, CopiesALaidOutElementWhereItStands)
{
    auto const planned = plan(R"({"action": "duplicate", "nodeIds": ["f"]})");
    ASSERT_THAT(planned, IsOk());
    // The row decides where its children stand, so the copy carries no x or y and keeps the stored
    // members unchanged.
    auto const& entry = (*planned)["operations"][0]["entries"][0];
    EXPECT_EQ(entry["parent"], json::Value("row"));
    EXPECT_EQ(entry["node"], parse(R"({"id": "f", "type": "rectangle"})"));
}

TEST_F(Duplicate, PlacesSlideCopiesClearOfEveryRootAndInTheirDecks)
{
    // S1 alone would go to 2080, where S2 stands; it goes past S2, and the copy of S2 past that.
    auto const planned = plan(R"({"action": "duplicate", "nodeIds": ["S1", "S2"]})");
    ASSERT_THAT(planned, IsOk());
    // Slides are 1920 wide with a gap of 160: 2080 + 1920 + 160 = 4160, then 4160 + 1920 + 160 =
    // 6240. C lies lower, at y 2000, and pushes nothing. S2 has no name, so its copy's name is
    // built on "Slide".
    EXPECT_EQ((*planned)["operations"], parse(R"([
        {"op": "copy", "target": "S1", "parent": "document", "index": null, "handle": "copy0"},
        {"op": "update", "target": "$copy0", "patch": {"name": "Intro copy", "x": 4160, "y": 0}, "unset": []},
        {"op": "copy", "target": "S2", "parent": "document", "index": null, "handle": "copy1"},
        {"op": "update", "target": "$copy1", "patch": {"name": "Slide copy", "x": 6240, "y": 0}, "unset": []},
        {"op": "set_deck", "deck": {"id": "d1", "name": "Main", "nodeIds": ["S1", "$copy0", "S2", "$copy1"]}},
        {"op": "set_deck", "deck": {"id": "d2", "name": "Other", "nodeIds": ["S2", "$copy1"]}}])"));
    EXPECT_EQ((*planned)["selectedNodeIds"], parse(R"(["$copy0", "$copy1"])"));
}

TEST_F(Duplicate, PutsTheImportBeforeTheSlidesAndDuplicatesAComponentLikeAnElement)
{
    auto const planned = plan(R"({"action": "duplicate", "nodeIds": ["S2", "C"], "dx": 0, "dy": 5000})");
    ASSERT_THAT(planned, IsOk());
    auto const& operations = (*planned)["operations"];
    // The import, the slide's copy and update, and both decks that hold S2.
    ASSERT_EQ(operations.size(), 5U);
    // Handles count the selected nodes, not the operations: S2 takes copy0, so C has copy1
    // although its import is planned first. C moves from y 2000 to 7000.
    EXPECT_EQ(operations[0]["op"], json::Value("import"));
    EXPECT_EQ(operations[0]["entries"][0]["handle"], json::Value("copy1"));
    EXPECT_EQ(operations[0]["entries"][0]["node"]["y"], parse("7000"));
    EXPECT_EQ(operations[2]["patch"], parse(R"({"name": "Slide copy", "x": 2080, "y": 5000})"));
}

TEST_F(Duplicate, DeletesAndCutsTheSameWay)
{
    for (std::string_view const action : { "delete", "cut" }) {
        SCOPED_TRACE(action);
        auto const planned = plan(R"({"action": ")" + std::string(action) + R"(", "nodeIds": ["box", "card/t"]})");
        ASSERT_THAT(planned, IsOk());
        // The box has a stored node to delete. The layer card/t comes from component C, so it is
        // switched off for this instance and the component's own node stays as it is.
        EXPECT_EQ((*planned)["operations"], parse(R"([{"op": "delete", "target": "box"},
            {"op": "update", "target": "card/t", "patch": {"enabled": false}, "unset": []}])"));
        EXPECT_EQ((*planned)["selectedNodeIds"], json::Value::empty_array());
    }
}

TEST_F(Duplicate, RefusesWhatItCannotCopy)
{
    struct Case {
        std::string_view name;
        std::string_view request;
        std::string_view error;
    };
    // The first case has a bad axis too, yet the inherited layer is what gets reported, which pins
    // the order of those checks. The bad snap comes with a dx, since snapping is ignored without
    // an offset.
    static constexpr Case cases[] = {
        { "inherited layer", R"({"action": "duplicate", "nodeIds": ["box", "card/t"], "axis": "diagonal"})",
            "Copy inherited component layers to the clipboard before pasting an independent copy" },
        { "unknown axis", R"({"action": "duplicate", "nodeIds": ["box"], "axis": "diagonal"})",
            "Choose horizontal or vertical movement" },
        { "bad snap", R"({"action": "duplicate", "nodeIds": ["box"], "dx": 1, "snap": {"grid": -1}})",
            "Invalid snap spacing or tolerance" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(plan(c.request), FailsWith(c.error));
    }
}

}
