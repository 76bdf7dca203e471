/*
 * Checks the two requests that look at a document without changing it: one answers geometry
 * records for a node and what it holds, the other a PNG of a window on the canvas. The fixture
 * opens a small deck in a temporary workspace, and its helpers build the JSON requests and hand
 * them to the workspace. A viewport request may carry operations to preview; these must show in
 * the reply while the session stays at revision 0. Tests that need real pixels first ask the
 * renderer directly whether it can draw and are skipped if it cannot, while the checks of refused
 * requests run either way.
 */
#include "foundation/encoding.h"
#include "foundation/json_reader.h"
#include "persistence/files.h"
#include "render/renderer.h"
#include "support/matchers.h"
#include "support/workspace.h"
#include "workspace/views.h"
#include "workspace/workspace.h"

#include <cstdint>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

using test_files::TempFolder;

// Takes the value out with no error branch, so the text has to be valid JSON. It serves both the
// requests and the expected values.
json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

// One message covers a batch that is empty, too long or holds another kind of operation. The mark
// between 1 and 512 is an en dash, so typing a hyphen here would change the expected text.
constexpr std::string_view k_preview_error = "Viewport preview accepts 1–512 updates, moves, or clipboard imports";

// Two slides side by side on the canvas; the first is filled from a variable and holds a locked
// title and a box.
constexpr std::string_view k_deck = R"({"version": "2.8",
    "variables": {"brand": {"type": "color", "value": "#ff0000"}},
    "metadata": {"tessary": {"version": 1, "layerLocks": {"title": true}}},
    "children": [
        {"id": "s1", "type": "frame", "x": 0, "y": 0, "width": 400, "height": 300, "fill": "$brand",
            "layout": "none", "children": [
                {"id": "title", "type": "text", "content": "Hello", "x": 10, "y": 10},
                {"id": "box", "type": "rectangle", "x": 50, "y": 60, "width": 20, "height": 20, "fill": "#00ff00"}]},
        {"id": "s2", "type": "frame", "x": 500, "y": 40.5, "width": 400, "height": 300}]})";

// Each test gets a new fixture object and so a newly opened deck. No test sends an edit, which is
// why revision 0 is expected throughout.
class RenderedViews : public testing::Test {
protected:
    void SetUp() override { m_id = open("deck.pen", k_deck); }

    // The session is stored under the id derived from the resolved path, and that same id must go
    // into requests. A test that opens a second document passes the returned id on to call.
    std::string open(std::string const& name, std::string_view text)
    {
        auto const path = m_temp.write(name, text);
        auto const resolved = m_workspace.storage().path(path).release_value();
        auto const id = persistence::document_id(resolved);
        m_workspace.insert(id, m_workspace.storage().open(resolved).release_value());
        return id;
    }

    // An empty id means the deck from SetUp. No revision is added here, so a test that wants one
    // checked writes expectedRevision among its keys.
    Result<json::Value> call(std::string_view method, std::string_view keys = "", std::string const& id = {})
    {
        // The keys are raw JSON members without braces, joined by a comma only if there are some.
        // With "nodeId": "s1" the request ends in the document id, a comma, that member and the
        // closing brace; with none, the brace follows the id directly.
        return m_workspace.handle(parse(R"({"method": ")" + std::string(method) + R"(", "documentId": ")"
            + (id.empty() ? m_id : id) + "\"" + (keys.empty() ? "" : ", ") + std::string(keys) + "}"));
    }

    // A viewport over the first slide, with more keys after the window's.
    Result<json::Value> viewport(std::string_view more = "")
    {
        // At zoom 1 this window covers x 0 to 40 and y 0 to 30 of the canvas. The title at 10, 10
        // starts inside it, while the box at 50, 60 lies outside, which the preview test depends
        // on.
        return call("render_viewport",
            R"("x": 0, "y": 0, "zoom": 1, "width": 40, "height": 30)" + std::string(more.empty() ? "" : ", ")
                + std::string(more));
    }

    // Refers to the live session, so what it shows after a request includes anything that request
    // changed.
    persistence::Session const& session() const { return m_workspace.sessions().at(m_id); }

    // Has to come before m_workspace, which is created from its path, and is destroyed after it.
    TempFolder m_temp { "lumora-views" };
    workspace::Workspace m_workspace
        = workspace::Workspace::create(m_temp.path(), m_temp.path() / "out").release_value();
    std::string m_id;
};

TEST_F(RenderedViews, GeometryAnswersRecordsWithLocksAndVariables)
{
    auto const reply = call("get_editor_geometry", R"("nodeId": "s1")");
    ASSERT_THAT(reply, IsOk());
    auto const& result = reply.value();
    EXPECT_EQ(result["documentId"], json::Value(m_id));
    EXPECT_EQ(result["revision"], json::Value(0));
    // The expected fonts come from a newly created renderer, so the test does not depend on which
    // fonts there are.
    EXPECT_EQ(result["fonts"], render::Renderer::create().value().editor_fonts());

    auto const& nodes = result["nodes"];
    // The answer holds the root itself and its two children; s2 lies beside the root and is left
    // out.
    ASSERT_EQ(nodes.size(), 3u);
    // An empty variables text means that the record must not have that key at all.
    struct Case {
        std::string_view path;
        bool locked;
        std::string_view variables;
    };
    static constexpr Case cases[] = {
        { "s1", false, R"({"fill": "brand"})" },
        { "title", true, "" },
        { "box", false, "" },
    };
    // Cases and records are paired by index, so this also fixes the order: the root first, then
    // its children as the document lists them.
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto const& c = cases[i];
        SCOPED_TRACE(c.path);
        auto const& node = nodes[i];
        EXPECT_EQ(node["path"], json::Value(c.path));
        EXPECT_EQ(node["locked"], json::Value(c.locked));
        if (c.variables.empty())
            EXPECT_FALSE(node.contains("variables"));
        else
            EXPECT_EQ(node["variables"], parse(c.variables));
        // The renderer's eighteen keys are all there.
        EXPECT_EQ(node.size(), 19u + (c.variables.empty() ? 0 : 1));
    }
    // No scaling or rotation: the first four numbers are the identity, and the last two are the
    // box's x and y.
    EXPECT_EQ(nodes[2]["matrix"], parse("[1.0, 0.0, 0.0, 1.0, 50.0, 60.0]"));
}

TEST_F(RenderedViews, GeometryChecksTheRevisionOnlyWhenOneIsGiven)
{
    struct Case {
        std::string_view name;
        std::string_view keys;
        std::string_view error;
    };
    // A revision counts only when it is a non-negative integer. The text "3" would conflict with
    // revision 0 if it were read as a number, yet the request succeeds, so it is treated like a
    // missing one, as is -1. An empty error marks a case that must succeed.
    static constexpr Case cases[] = {
        { "no root", "", "Missing string field nodeId" },
        { "a root that is not text", R"("nodeId": 1)", "Missing string field nodeId" },
        { "a stale revision", R"("nodeId": "s1", "expectedRevision": 3)",
            "Revision conflict: expected 3, current 0; read get_document_state and rebase the edit" },
        { "a revision as text", R"("nodeId": "s1", "expectedRevision": "3")", "" },
        { "a negative revision", R"("nodeId": "s1", "expectedRevision": -1)", "" },
        { "the current revision", R"("nodeId": "s1", "expectedRevision": 0)", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const reply = call("get_editor_geometry", c.keys);
        if (c.error.empty())
            EXPECT_THAT(reply, IsOk());
        else
            EXPECT_THAT(reply, FailsWith(c.error));
    }
}

TEST_F(RenderedViews, GeometryRefusesAnswersOverSixMebibytes)
{
    // 3,000 nodes whose names of 2,000 letters each come twice in their records: about 12 MB.
    std::string children;
    // Counted once, the names would come to 6,000,000 bytes, just short of the limit of 6,291,456.
    // It is their second appearance in the records that takes the answer well past it.
    std::string const name(2000, 'n');
    for (int i = 0; i < 3000; ++i) {
        // The comma goes before every entry but the first, which keeps the list valid for the
        // strict reader.
        children += (i ? "," : "") + std::string(R"({"id": "n)") + std::to_string(i) + R"(", "name": ")" + name
            + R"(", "type": "rectangle", "width": 1, "height": 1})";
    }
    // Opened as a second document and addressed by its own id; the small deck from SetUp plays no
    // part here.
    auto const id = open("large.pen",
        R"({"version": "2.8", "children": [{"id": "big", "type": "frame", "width": 100, "height": 100,
            "layout": "none", "children": [)"
            + children + "]}]}");
    EXPECT_THAT(call("get_editor_geometry", R"("nodeId": "big")", id), FailsWith("Editor geometry is too large"));
}

TEST_F(RenderedViews, ViewportRefusesWindowsItCannotRead)
{
    struct Case {
        std::string_view name;
        std::string_view keys;
        std::string_view error;
    };
    // The window keys are read in the order x, y, zoom, width, height, and the first that does not
    // fit is named. Width and height must be written as non-negative integers, so even 4.0 counts
    // as missing. A height of 4294967296 is such an integer but one more than 32 bits can hold, so
    // it fails later with a different message. The stale revision comes with no window at all and
    // still reports the conflict, so the revision is checked first.
    static constexpr Case cases[] = {
        { "nothing given, the first key named", "", "Missing viewport x" },
        { "x as text", R"("x": "0", "y": 0, "zoom": 1, "width": 4, "height": 4)", "Missing viewport x" },
        { "no y", R"("x": 0, "zoom": 1, "width": 4, "height": 4)", "Missing viewport y" },
        { "zoom as a boolean", R"("x": 0, "y": 0, "zoom": true, "width": 4, "height": 4)", "Missing viewport zoom" },
        { "a negative width", R"("x": 0, "y": 0, "zoom": 1, "width": -1, "height": 4)", "Missing viewport width" },
        { "a fractional width", R"("x": 0, "y": 0, "zoom": 1, "width": 1.5, "height": 4)", "Missing viewport width" },
        { "a whole width written as a float", R"("x": 0, "y": 0, "zoom": 1, "width": 4.0, "height": 4)",
            "Missing viewport width" },
        { "no height", R"("x": 0, "y": 0, "zoom": 1, "width": 4)", "Missing viewport height" },
        { "a height past 32 bits", R"("x": 0, "y": 0, "zoom": 1, "width": 4, "height": 4294967296)",
            "out of range integral type conversion attempted" },
        { "a stale revision", R"("expectedRevision": 1)",
            "Revision conflict: expected 1, current 0; read get_document_state and rebase the edit" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Uses call directly because the viewport helper would supply a valid window of its own.
        EXPECT_THAT(call("render_viewport", c.keys), FailsWith(c.error));
    }
}

TEST_F(RenderedViews, ViewportPreviewsOnlyUpdatesMovesAndImports)
{
    std::string updates;
    // The bound is inclusive, so this makes 513 updates, one more than the batch may hold.
    for (int i = 0; i <= 512; ++i)
        updates += (i ? "," : "") + std::string(R"({"op": "update", "target": "box", "patch": {"x": 1}})");
    // The keys are strings that own their text, since the long batch is put together at run time;
    // the table therefore cannot be constexpr like the others.
    struct Case {
        std::string_view name;
        std::string keys;
        std::string_view error;
    };
    // One deletion is enough to refuse a batch whose first operation is allowed. An explicit null
    // is not the same as leaving the key out: it fails as the wrong type. The last case passes the
    // check of the batch and fails only when its operation is applied, with operations counted
    // from 1.
    Case const cases[] = {
        { "an empty batch", R"("previewOperations": [])", k_preview_error },
        { "513 updates", R"("previewOperations": [)" + updates + "]", k_preview_error },
        { "a deletion", R"("previewOperations": [{"op": "update", "target": "box", "patch": {"x": 1}},
            {"op": "delete", "target": "box"}])",
            k_preview_error },
        { "not a batch", R"("previewOperations": null)", "invalid type: null, expected a sequence" },
        { "an update of no node", R"("previewOperations": [{"op": "update", "target": "nothing", "patch": {"x": 1}}])",
            "Operation 1 failed: Update target not found" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The helper adds a valid window, so the batch is the only thing left that can fail.
        EXPECT_THAT(viewport(c.keys), FailsWith(c.error));
    }
}

// Whether this build's renderer draws viewports; until it does, the checks of the image are
// skipped.
bool viewports_draw()
{
    // The probe builds its document from bytes and goes to the renderer directly, so neither a
    // session nor the workspace takes part in the answer.
    auto const document = Document::from_bytes("/tmp/viewport-probe.pen",
        R"({"version": "2.8", "children": [{"id": "s", "type": "frame", "width": 10, "height": 10}]})");
    auto const renderer = render::Renderer::create();
    // The order matters: the values are read only after both results are known to be good. Any
    // failure counts as not drawing.
    return document.is_ok() && renderer.is_ok()
        && renderer.value().viewport(document.value(), { 0, 0, 1, 4, 4 }).is_ok();
}

TEST_F(RenderedViews, ViewportPreviewLeavesTheDocumentUntouched)
{
    // Kept from before the request, to be compared with the source afterwards.
    auto const source = session().document.source();
    // An update and a move are drawn from a copy of the document; nothing of them stays.
    auto const reply = viewport(R"("previewOperations": [{"op": "update", "target": "box", "patch": {"x": 200}},
        {"op": "move", "target": "title", "parent": "s2"}], "geometryRoot": "s1", "geometryNode": "box")");
    // Both outcomes are accepted, and the checks below apply to both: a request that fails at the
    // image must leave the document alone just as one that succeeds.
    if (viewports_draw())
        EXPECT_THAT(reply, IsOk());
    else
        EXPECT_THAT(reply, FailsWith("Encode viewport"));
    EXPECT_EQ(session().document.source(), source);
    EXPECT_EQ(session().revision, 0u);
    EXPECT_FALSE(session().dirty());
    // Asks for the geometry anew instead of trusting the source text alone. Had the move stayed,
    // s1 would answer two records and not three; had the update stayed, the box would be at 200
    // and not 50.
    auto const geometry = call("get_editor_geometry", R"("nodeId": "s1")");
    ASSERT_THAT(geometry, IsOk());
    ASSERT_EQ(geometry.value()["nodes"].size(), 3u);
    EXPECT_EQ(geometry.value()["nodes"][2]["localX"], json::Value(50.0));
}

// The width and height in a PNG's header.
std::pair<uint32_t, uint32_t> png_size(std::string_view png)
{
    // PNG stores its numbers with the highest byte first, so 00 00 00 25 reads as 37. Each char is
    // made unsigned before it is widened, because a signed one above 7f would otherwise fill the
    // higher bits with ones.
    auto const word = [&](size_t at) {
        return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16
            | uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
    };
    // A PNG starts with an 8-byte signature, then the length and type of the IHDR chunk, so the
    // width is at byte 16 and the height at byte 20, ending at 24. The size is tested first so
    // that nothing is read past the end. The 0, 0 for other data matches no size the tests ask
    // for.
    if (png.size() < 24 || png.substr(1, 3) != "PNG" || png.substr(12, 4) != "IHDR")
        return { 0, 0 };
    return { word(16), word(20) };
}

TEST_F(RenderedViews, ViewportAnswersAPngOfTheRequestedSize)
{
    if (!viewports_draw())
        GTEST_SKIP() << "Renderer::viewport does not draw yet: it still fails with \"Encode viewport\"";
    // The origin may be negative and fractional, unlike width and height. These two give the size
    // of the image in pixels, so a zoom of 2 must not double them.
    auto const reply = call("render_viewport", R"("x": -10.5, "y": 0, "zoom": 2, "width": 37, "height": 21)");
    ASSERT_THAT(reply, IsOk());
    auto const& result = reply.value();
    EXPECT_EQ(result["documentId"], json::Value(m_id));
    EXPECT_EQ(result["revision"], json::Value(0));
    EXPECT_EQ(result["mimeType"], json::Value("image/png"));
    EXPECT_EQ(result["diagnostics"], json::Value::empty_array());
    // No geometry root and node were asked for, so the key is absent.
    EXPECT_FALSE(result.contains("previewGeometry"));
    auto const png = encoding::base64_decode(result["data"].as_string());
    ASSERT_THAT(png, IsOk());
    // The two sides differ, so swapping width and height would be noticed.
    EXPECT_EQ(png_size(png.value()), std::pair(37u, 21u));
}

TEST_F(RenderedViews, ViewportShowsThePreviewAndItsGeometry)
{
    if (!viewports_draw())
        GTEST_SKIP() << "Renderer::viewport does not draw yet: it still fails with \"Encode viewport\"";
    // The image without a preview, against which the two later ones are compared.
    auto const before = viewport();
    ASSERT_THAT(before, IsOk());
    // The box moves from below the window into it.
    auto const moved = viewport(R"("previewOperations": [{"op": "update", "target": "box", "patch": {"x": 10, "y": 5}}],
        "geometryRoot": "s1", "geometryNode": "box")");
    ASSERT_THAT(moved, IsOk());
    // At 10, 5 and 20 on each side, the box now lies wholly inside the window of 40 by 30, so the
    // pixels must differ.
    EXPECT_NE(moved.value()["data"], before.value()["data"]);
    EXPECT_EQ(moved.value()["revision"], json::Value(0));
    auto const& geometry = moved.value()["previewGeometry"];
    EXPECT_EQ(geometry["node"]["path"], json::Value("box"));
    // The geometry describes the previewed state: 10 from the patch, not the 50 in the document.
    EXPECT_EQ(geometry["node"]["localX"], json::Value(10.0));
    EXPECT_EQ(geometry["rootX"], json::Value(0.0));
    EXPECT_EQ(geometry["rootY"], json::Value(0.0));
    // A following request without the batch draws the document as it is.
    auto const after = viewport();
    ASSERT_THAT(after, IsOk());
    // Comparing the encoded data relies on equal drawings giving equal bytes. A preview left
    // behind would show here as a difference.
    EXPECT_EQ(after.value()["data"], before.value()["data"]);

    // Geometry can be asked for without any preview operations, the node may be the root itself,
    // and it need not lie inside the window: s2 starts at x 500.
    auto const other = viewport(R"("geometryRoot": "s2", "geometryNode": "s2")");
    ASSERT_THAT(other, IsOk());
    EXPECT_EQ(other.value()["previewGeometry"]["rootX"], json::Value(500.0));
    EXPECT_EQ(other.value()["previewGeometry"]["rootY"], json::Value(40.5));

    struct Case {
        std::string_view name;
        std::string_view keys;
    };
    // These incomplete or unmatched pairs do not fail the request; the image is answered and the
    // geometry left out.
    static constexpr Case without[] = {
        { "a root without a node", R"("geometryRoot": "s1")" },
        { "a node that is not text", R"("geometryRoot": "s1", "geometryNode": 1)" },
        { "a node the root does not hold", R"("geometryRoot": "s1", "geometryNode": "s2")" },
    };
    for (auto const& c : without) {
        SCOPED_TRACE(c.name);
        auto const reply = viewport(c.keys);
        ASSERT_THAT(reply, IsOk());
        EXPECT_FALSE(reply.value().contains("previewGeometry"));
    }
    // A root that does not exist is an error, in contrast to a node the root does not hold.
    EXPECT_THAT(viewport(R"("geometryRoot": "nothing", "geometryNode": "box")"), FailsWith("Geometry root missing"));
}

}
