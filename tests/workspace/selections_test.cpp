#include "editing/selection/clipboard.h"
#include "foundation/crypto.h"
#include "foundation/json_writer.h"
#include "support/json.h"
#include "support/matchers.h"
#include "support/deck_methods.h"
#include "support/workspace.h"
#include "workspace/workspace.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using test_json::parse;

// A slide at (100, 50) holding a box, a group with a box and two boxes showing one image, with
// the group locked; a second slide of its own; and a card component with an instance on the
// first slide whose title is locked.
constexpr std::string_view k_deck = R"({"version": "2.8",
    "metadata": {"tessary": {"version": 1, "layerLocks": {"locked": true, "inst/title": true}}},
    "children": [
    {"id": "s1", "type": "frame", "x": 100, "y": 50, "width": 400, "height": 300, "layout": "none", "children": [
        {"id": "box", "type": "rectangle", "x": 10, "y": 20, "width": 20, "height": 10, "fill": "#ff0000"},
        {"id": "g", "type": "group", "x": 50, "y": 50, "children": [
            {"id": "inner", "type": "rectangle", "x": 0, "y": 0, "width": 10, "height": 10, "fill": "#00ff00"}]},
        {"id": "i1", "type": "rectangle", "x": 200, "y": 0, "width": 10, "height": 10,
            "fill": {"type": "image", "url": "pic.bmp"}},
        {"id": "i2", "type": "rectangle", "x": 220, "y": 0, "width": 10, "height": 10,
            "fill": {"type": "image", "url": "pic.bmp"}},
        {"id": "locked", "type": "rectangle", "x": 300, "y": 0, "width": 10, "height": 10, "fill": "#0000ff"},
        {"id": "inst", "type": "ref", "ref": "card", "x": 0, "y": 200}]},
    {"id": "s2", "type": "frame", "x": 600, "y": 0, "width": 400, "height": 300},
    {"id": "card", "type": "frame", "reusable": true, "x": 0, "y": 500, "width": 100, "height": 50, "layout": "none",
        "children": [{"id": "title", "type": "text", "content": "Title", "x": 0, "y": 0},
            {"id": "body", "type": "text", "content": "Body", "x": 0, "y": 20}]}]})";

class SelectionMethods : public test_workspace::DeckMethods {
protected:
    SelectionMethods()
        : DeckMethods("lumora-selections")
    {
    }

    void SetUp() override
    {
        m_temp.write("pic.bmp", test_files::tiny_image(7));
        ASSERT_NO_FATAL_FAILURE(open(k_deck));
    }
};

TEST_F(SelectionMethods, PreviewPlansAgainstTheCanvasAndChangesNothing)
{
    auto const digest = session().document.sha256();
    auto const revision = session().revision;
    auto const preview = call("preview_selection", R"("action": "move", "nodeIds": ["box"], "dx": 5)");
    ASSERT_THAT(preview, IsOk());
    // The box stands at (110, 70) on the canvas; moved by 5 it is at 15 in its slide.
    EXPECT_EQ(*preview,
        parse(fmt::format(R"({{"delta": [5, 0], "guides": [], "revision": {}, "selectedNodeIds": ["box"],
        "operations": [{{"op": "update", "target": "box", "patch": {{"x": 15, "y": 20}}, "unset": []}}]}})",
            revision)));
    EXPECT_EQ(session().document.sha256(), digest);
    EXPECT_EQ(session().revision, revision);
}

TEST_F(SelectionMethods, EditAppliesThePlanAsOneUndoableStep)
{
    auto const revision = session().revision;
    auto const moved = call("edit_selection", R"("action": "move", "nodeIds": ["box", "g"], "dx": 5, "dy": -2.5)");
    ASSERT_THAT(moved, IsOk());
    EXPECT_EQ(session().revision, revision + 1);
    EXPECT_EQ((*moved)["undoAction"]["label"], json::Value("Move selection"));
    EXPECT_EQ((*moved)["selectedNodeIds"], parse(R"(["box", "g"])"));
    EXPECT_EQ((*session().document.raw_node("box"))["x"], json::Value(15));
    EXPECT_EQ((*session().document.raw_node("g"))["y"], json::Value(47.5));

    auto const aligned = call("edit_selection", R"("action": "align", "nodeIds": ["box", "i1"], "alignment": "top")");
    ASSERT_THAT(aligned, IsOk());
    EXPECT_EQ((*aligned)["undoAction"]["label"], json::Value("Align selection"));
    EXPECT_EQ((*session().document.raw_node("box"))["y"], json::Value(0));
    EXPECT_THAT(call("undo", ""), IsOk());
    EXPECT_EQ((*session().document.raw_node("box"))["y"], json::Value(17.5));
}

TEST_F(SelectionMethods, EditRefusesWhatThePlannerRefusesAndKeepsTheDocument)
{
    struct Case {
        std::string_view name;
        std::string_view keys;
        std::string_view error;
    };
    static constexpr Case cases[] = {
        { "locked element", R"("action": "align", "nodeIds": ["box", "locked"], "alignment": "left")",
            "Layer locked is locked; unlock it before editing" },
        { "layer locked inside an instance", R"("action": "move", "nodeIds": ["inst/title"], "dx": 1)",
            "Layer inst/title is locked; unlock it before editing" },
        { "no action", R"("nodeIds": ["box"])", "invalid type: null, expected a string" },
        { "snap with an unknown key", R"("action": "move", "nodeIds": ["box"], "snap": {"grid": 1, "size": 2})",
            "unknown field `size`, expected one of `objects`, `grid`, `tolerance`" },
        { "offset past the bound", R"("action": "move", "nodeIds": ["box"], "dx": 2e9)", "Invalid movement" },
        { "delete of a locked element", R"("action": "delete", "nodeIds": ["box", "locked"])",
            "Layer locked is locked; unlock it before editing" },
        { "cut of a locked element", R"("action": "cut", "nodeIds": ["locked"])",
            "Layer locked is locked; unlock it before editing" },
        { "neither ids nor window", R"("action": "move")",
            "Provide nodeIds or windowId: Missing string field windowId" },
        { "hidden element", R"("action": "move", "nodeIds": ["inst/nope"])",
            "Selected element inst/nope is missing or hidden" },
    };
    auto const digest = session().document.sha256();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(call("edit_selection", c.keys), FailsWith(c.error));
        EXPECT_THAT(call("preview_selection", c.keys), FailsWith(c.error));
        EXPECT_EQ(session().document.sha256(), digest);
    }
}

TEST_F(SelectionMethods, SelectionOfAWindowIsUsedWhenNoIdsAreGiven)
{
    ASSERT_THAT(
        m_workspace.handle(parse(fmt::format(
            R"({{"method": "publish_editor_state", "windowId": "w", "documentId": "{}", "nodeIds": ["box"]}})", m_id))),
        IsOk());
    auto const preview = call("preview_selection", R"("action": "move", "windowId": "w", "dy": 1)");
    ASSERT_THAT(preview, IsOk());
    EXPECT_EQ((*preview)["selectedNodeIds"], parse(R"(["box"])"));
    m_temp.write("other.lumo", R"({"version": "2.8", "children": [{"id": "o", "type": "frame"}]})");
    auto const other = m_workspace.handle(parse(R"({"method": "open_document", "path": "other.lumo"})"));
    ASSERT_THAT(other, IsOk());
    ASSERT_THAT(m_workspace.handle(parse(fmt::format(
                    R"({{"method": "publish_editor_state", "windowId": "w", "documentId": "{}", "nodeIds": ["o"]}})",
                    other.value()["documentId"].as_string()))),
        IsOk());
    EXPECT_THAT(call("copy_selection", R"("windowId": "w")"), FailsWith("Selection belongs to another document"));
}

TEST_F(SelectionMethods, CopyFillsTheClipboardWithOneEntryPerTopElementAndEachImageOnce)
{
    auto const copied = call("copy_selection", R"("nodeIds": ["g", "inner"])");
    ASSERT_THAT(copied, IsOk());
    EXPECT_EQ((*copied)["nodeCount"], json::Value(1));
    EXPECT_TRUE((*copied)["payload"].is_null());
    EXPECT_EQ((*copied)["sourceDocumentId"], json::Value(m_id));
    EXPECT_EQ((*copied)["sourceRevision"], json::Value(session().revision));
    ASSERT_TRUE(m_workspace.clipboard());
    auto const payload = selection::read_clipboard(m_workspace.clipboard()->second);
    ASSERT_THAT(payload, IsOk());
    EXPECT_EQ((*copied)["clipboardId"],
        json::Value("clipboard_" + crypto::sha256_hex(payload->compact_text()).substr(0, 24)));
    EXPECT_EQ(m_workspace.clipboard()->first, (*copied)["clipboardId"].as_string());

    auto const images = call("copy_selection", R"("nodeIds": ["i1", "i2"], "includePayload": true)");
    ASSERT_THAT(images, IsOk());
    EXPECT_EQ((*images)["nodeCount"], json::Value(2));
    EXPECT_EQ((*images)["payload"]["assets"].size(), 1u);
    EXPECT_EQ((*images)["payload"], m_workspace.clipboard()->second);
    // The same copy again names the same clipboard.
    auto const again = call("copy_selection", R"("nodeIds": ["i1", "i2"])");
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ((*again)["clipboardId"], (*images)["clipboardId"]);

    // A failed copy keeps the clipboard it had.
    EXPECT_THAT(call("copy_selection", R"("nodeIds": [])"), FailsWith("Select 1–512 elements"));
    EXPECT_EQ(m_workspace.clipboard()->first, (*images)["clipboardId"].as_string());
}

TEST_F(SelectionMethods, LayersListTheNamedRootWithinTheLimit)
{
    struct Case {
        std::string_view name;
        std::string_view keys;
        size_t count;
        bool truncated;
    };
    static constexpr Case cases[] = {
        { "limit of one", R"("rootId": "s1", "limit": 1)", 1, true },
        { "childless root", R"("rootId": "s2", "limit": 1)", 1, false },
        { "negative limit counts as none", R"("rootId": "s1", "limit": -1)", 10, false },
        { "fractional limit counts as none", R"("rootId": "s1", "limit": 1.5)", 10, false },
        { "root that is no text lists every root", R"("rootId": 5)", 14, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const layers = call("get_layers", c.keys);
        ASSERT_THAT(layers, IsOk());
        EXPECT_EQ((*layers)["nodes"].size(), c.count);
        EXPECT_EQ((*layers)["truncated"], json::Value(c.truncated));
        EXPECT_EQ((*layers)["documentId"], json::Value(m_id));
        EXPECT_EQ((*layers)["revision"], json::Value(session().revision));
    }
    EXPECT_THAT(call("get_layers", R"("limit": 0)"), FailsWith("Layer limit must be 1–10,000"));
    EXPECT_THAT(call("get_layers", R"("limit": 18446744073709551615)"), FailsWith("Layer limit must be 1–10,000"));
    EXPECT_THAT(call("get_layers", R"("rootId": "box")"), FailsWith("Choose a root frame"));

    auto const layers = call("get_layers", R"("rootId": "s1")");
    ASSERT_THAT(layers, IsOk());
    for (auto const& node : (*layers)["nodes"].as_array()) {
        if (node["path"] == json::Value("inst/title")) {
            EXPECT_EQ(node["locked"], json::Value(true));
        }
        if (node["path"] == json::Value("inst/body")) {
            EXPECT_EQ(node["locked"], json::Value(false));
        }
    }
}

}
