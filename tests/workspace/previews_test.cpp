/*
 * Checks proposals: batches of edits that are drawn and stored without touching the document, and
 * applied later. The first tests work on the store alone, its limits and the order of eviction.
 * The others use a workspace with a five-slide deck and send requests as JSON through handle():
 * preview_operations makes a proposal, get_preview_status tells whether it still holds, and
 * apply_preview carries it out with the same idempotency key. Between those steps, tests edit the
 * document or an image file to see which changes make a proposal stale. The open session and the
 * workspace's list of proposals are the state the requests share.
 */
#include "foundation/encoding.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "persistence/files.h"
#include "support/matchers.h"
#include "support/workspace.h"
#include "workspace/batch_preview.h"
#include "workspace/previews.h"
#include "workspace/workspace.h"

#include <cstdint>
#include <deque>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using test_files::TempFolder;

json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

// A minimal proposal with just the fields these tests need; the padding sets its size in bytes.
json::Value record(std::string_view id, std::string_view document, size_t padding = 0)
{
    return json::Value::object({
        { "documentId", json::Value(document) },
        { "padding", json::Value(std::string(padding, 'x')) },
        { "previewId", json::Value(id) },
    });
}

// Runs from the front of the store, the oldest proposal, to the back, the newest.
std::vector<std::string> ids(std::deque<json::Value> const& store)
{
    std::vector<std::string> out;
    for (auto const& stored : store)
        out.emplace_back(stored["previewId"].as_string());
    return out;
}

// The store holds 32 proposals. When it is full, a new one pushes out the oldest of its own
// document, and the oldest of all if its document has none.
TEST(PreviewStore, KeepsItsBoundsEvictingTheSameDocumentFirst)
{
    std::deque<json::Value> store;
    ASSERT_THAT(workspace::store_preview(store, record("other", "B")), IsOk());
    // Adds p0 to p30, which with "other" makes exactly 32.
    for (int i = 0; i < 31; ++i)
        ASSERT_THAT(workspace::store_preview(store, record("p" + std::to_string(i), "A")), IsOk());
    ASSERT_EQ(store.size(), 32u);
    // The 33rd proposal of A drops A's oldest, although B's is older.
    ASSERT_THAT(workspace::store_preview(store, record("p31", "A")), IsOk());
    ASSERT_EQ(store.size(), 32u);
    EXPECT_EQ(ids(store).front(), "other");
    // p0 is the one that went, so p1 now follows "other".
    EXPECT_EQ(ids(store)[1], "p1");
    EXPECT_EQ(ids(store).back(), "p31");
    // A document without proposals of its own evicts the oldest of all.
    ASSERT_THAT(workspace::store_preview(store, record("c", "C")), IsOk());
    // "other" was the oldest of all and made room for "c", which leaves p1 in front.
    EXPECT_EQ(ids(store).front(), "p1");
}

TEST(PreviewStore, ReplacesAProposalWithTheSameIdAndRefusesHugeOnes)
{
    std::deque<json::Value> store;
    ASSERT_THAT(workspace::store_preview(store, record("a", "A")), IsOk());
    ASSERT_THAT(workspace::store_preview(store, record("b", "A")), IsOk());
    ASSERT_THAT(workspace::store_preview(store, record("a", "A", 3)), IsOk());
    // Storing "a" again moves it behind "b" with its new content, rather than changing it in
    // place.
    EXPECT_EQ(ids(store), (std::vector<std::string> { "b", "a" }));
    EXPECT_EQ(store.back()["padding"], json::Value("xxx"));

    // The size of a record with empty padding. An x takes one byte in JSON, so a padding of the
    // limit minus this makes a record of exactly the limit, which is already refused.
    auto const overhead = json::compact_size(record("big", "A"));
    EXPECT_THAT(workspace::store_preview(store, record("big", "A", workspace::MAX_STORED_PREVIEW_BYTES - overhead)),
        FailsWith("Proposal is too large"));
    // A refusal comes before any eviction: both earlier proposals are still there.
    EXPECT_EQ(store.size(), 2u);
    // Just below the limit it is stored, and the bytes it needs evict the others.
    ASSERT_THAT(workspace::store_preview(store, record("big", "A", workspace::MAX_STORED_PREVIEW_BYTES - overhead - 1)),
        IsOk());
    EXPECT_EQ(ids(store), (std::vector<std::string> { "big" }));
}

// A 1920 × 1080 slide with a box, a second slide holding a titled image, and three plain slides.
constexpr std::string_view k_deck = R"({"version": "2.8",
    "metadata": {"tessary": {"version": 1, "layerLocks": {}}},
    "children": [
        {"id": "s1", "type": "frame", "name": "Opening", "width": 1920, "height": 1080, "layout": "none",
            "fill": "#ffffff", "children": [
                {"id": "box", "type": "rectangle", "x": 100, "y": 200, "width": 300, "height": 100, "fill": "#0000ff"},
                {"id": "other", "type": "rectangle", "x": 900, "y": 500, "width": 40, "height": 40, "fill": "#00ff00"}]},
        {"id": "s2", "type": "frame", "width": 400, "height": 300, "layout": "none", "children": [
            {"id": "pic", "type": "rectangle", "width": 10, "height": 10, "fill": {"type": "image", "url": "pic.bmp"}}]},
        {"id": "s3", "type": "frame", "width": 400, "height": 300},
        {"id": "s4", "type": "frame", "width": 400, "height": 300},
        {"id": "s5", "type": "frame", "width": 400, "height": 300}]})";

// Moves the box from x 100 to x 500 on the first slide; the focus bounds and the stored basis in
// the tests below follow from these two numbers.
constexpr std::string_view k_move_box = R"([{"op": "update", "target": "box", "patch": {"x": 500}}])";

// Opens the deck in a workspace and offers a helper for each kind of request. The helpers splice
// their arguments into JSON text unescaped, so ids, keys and operations have to be valid inside
// it.
class Previews : public testing::Test {
protected:
    void SetUp() override
    {
        // The second slide's image has to lie next to the deck, because its content is part of
        // what a preview depends on.
        m_temp.write("pic.bmp", test_files::tiny_image(3));
        auto const path = m_temp.write("deck.lumo", k_deck);
        auto const resolved = m_workspace.storage().path(path).release_value();
        m_id = persistence::document_id(resolved);
        m_workspace.insert(m_id, m_workspace.storage().open(resolved).release_value());
    }

    // Puts a comma after the document id in each case, so keys must not be empty; a request
    // without further keys needs a filler.
    Result<json::Value> call(std::string_view method, std::string const& keys)
    {
        return m_workspace.handle(
            parse(R"({"method": ")" + std::string(method) + R"(", "documentId": ")" + m_id + "\", " + keys + "}"));
    }

    // Read from the session at the moment of the call, so preview() and edit() expect the current
    // revision and do not run into a conflict of their own.
    std::string revision() const { return std::to_string(session().revision); }

    // The extra keys go at the end, as in "label": "one". The default key "k" is the one a later
    // apply_preview has to repeat.
    Result<json::Value> preview(std::string_view operations, std::string const& more = "", std::string_view key = "k")
    {
        return call("preview_operations",
            R"("expectedRevision": )" + revision() + R"(, "idempotencyKey": ")" + std::string(key)
                + R"(", "operations": )" + std::string(operations) + (more.empty() ? "" : ", ") + more);
    }

    // Changes the document for real and raises its revision. Tests give each edit its own key, so
    // that none passes for a repeat of an earlier one.
    Result<json::Value> edit(std::string_view operations, std::string_view key)
    {
        return call("apply_operations",
            R"("expectedRevision": )" + revision() + R"(, "idempotencyKey": ")" + std::string(key)
                + R"(", "operations": )" + std::string(operations));
    }

    // Takes the answer of a preview and asks about the proposal it names.
    Result<json::Value> status(json::Value const& made)
    {
        return call("get_preview_status", R"("previewId": ")" + std::string(made["previewId"].as_string()) + "\"");
    }

    persistence::Session const& session() const { return m_workspace.sessions().at(m_id); }

    // Declared before the workspace, which is created from its path.
    TempFolder m_temp { "lumora-previews" };
    workspace::Workspace m_workspace
        = workspace::Workspace::create(m_temp.path(), m_temp.path() / "out").release_value();
    std::string m_id;
};

// Width and height from a PNG's header.
std::pair<uint32_t, uint32_t> png_size(std::string_view base64)
{
    auto const bytes = encoding::base64_decode(base64).release_value();
    // Reads four bytes as a big-endian number, the byte order of PNG: 00 00 03 C0 gives 3 × 256 +
    // 192 = 960.
    auto const at = [&](size_t offset) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i)
            value = value << 8 | uint8_t(bytes.at(offset + i));
        return value;
    };
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    // Eight bytes of signature, four of chunk length and four of chunk type come first, so the
    // width starts at 16 and the height at 20.
    return { at(16), at(20) };
}

// A preview asks for the key in advance because applying it must use the same one. A key has 1 to
// 256 bytes: 257 are refused in the table, and 256 are accepted after it.
TEST_F(Previews, RefusesBadKeysAndBatches)
{
    struct Case {
        std::string_view name;
        std::string keys;
        std::string_view error;
    };
    // A valid batch, so that in the cases that use it the key or the fingerprint is the sole
    // reason for a refusal.
    auto const ops = std::string(R"("operations": )") + std::string(k_move_box);
    // A key of the wrong type counts as not given, unlike an empty one. A null fingerprint counts
    // as given and does not match, where leaving it out is fine.
    Case const cases[] = {
        { "no key", ops, "Provide the idempotency key used to apply this preview" },
        { "a number as key", R"("idempotencyKey": 5, )" + ops,
            "Provide the idempotency key used to apply this preview" },
        { "an empty key", R"("idempotencyKey": "", )" + ops, "Invalid idempotency key" },
        { "a key of 257 bytes", R"("idempotencyKey": ")" + std::string(257, 'k') + "\", " + ops,
            "Invalid idempotency key" },
        { "a null fingerprint", R"("idempotencyKey": "k", "assetFingerprint": null, )" + ops,
            "Assets changed; create another preview" },
        { "an empty batch", R"("idempotencyKey": "k", "operations": [])", "A batch needs 1–512 operations" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(call("preview_operations", R"("expectedRevision": 0, )" + c.keys), FailsWith(c.error));
    }
    // None of the refused requests left a proposal behind.
    EXPECT_TRUE(m_workspace.previews().empty());
    EXPECT_THAT(call("preview_operations",
                    R"("expectedRevision": 0, "idempotencyKey": ")" + std::string(256, 'k') + "\", " + ops),
        IsOk());
    // Calls the preview function directly, because call() would fill in the document id.
    auto const request = parse(R"({"idempotencyKey": "k", "operations": )" + std::string(k_move_box) + "}");
    EXPECT_THAT(batch_preview::preview(session(), request), FailsWith("Document ID required"));
}

// A preview answers with pictures of the changed slide and a closer view of the changed part, and
// stores the proposal while the session keeps its revision.
TEST_F(Previews, DrawsTheChangedSlideBeforeAndAfterWithAClose)
{
    auto const made = preview(k_move_box);
    ASSERT_THAT(made, IsOk());
    auto const& result = made.value();
    EXPECT_EQ(result["affectedRoots"], parse(R"(["s1"])"));
    EXPECT_EQ(result["changed"], json::Value(true));
    EXPECT_EQ(result["sourceUnchanged"], json::Value(true));
    // No label was given, so the default is used.
    EXPECT_EQ(result["label"], json::Value("Previewed edit"));
    // Null means that no further page of roots follows.
    EXPECT_EQ(result["nextRootOffset"], json::Value());
    ASSERT_EQ(result["images"].size(), 1u);
    auto const& entry = result["images"][0];
    EXPECT_EQ(entry["rootId"], json::Value("s1"));
    for (auto const side : { "before", "after" }) {
        SCOPED_TRACE(side);
        // The 1920 × 1080 slide is drawn at half its size.
        EXPECT_EQ(png_size(entry[side]["data"].as_string()), std::make_pair(960u, 540u));
        EXPECT_EQ(entry[side]["mimeType"], json::Value("image/png"));
        EXPECT_TRUE(entry[side]["focusData"].is_string());
    }
    // Focus bounds are fractions of the page width, with 24 units of margin around the box. Before
    // the move it starts at 100, less 24 is 76; after it, it ends at 500 + 300, plus 24 is 824.
    // The common bounds run from 76 to 824, a width of 748.
    EXPECT_DOUBLE_EQ(entry["before"]["focus"]["x"].as_float(), 76.0 / 1920);
    EXPECT_DOUBLE_EQ(entry["after"]["focus"]["right"].as_float(), 824.0 / 1920);
    EXPECT_DOUBLE_EQ(entry["focusBounds"]["width"].as_float(), 748.0 / 1920);
    // The session is untouched and the proposal is stored.
    EXPECT_EQ(session().revision, 0u);
    ASSERT_EQ(m_workspace.previews().size(), 1u);
    auto const& stored = m_workspace.previews().front();
    EXPECT_EQ(stored["slides"], parse(R"(["Opening"])"));
    // The basis records the old value of each property the batch updates, here x 100. Comparing it
    // with the document later tells whether the proposal still holds.
    EXPECT_EQ(stored["basis"], parse(R"({"box": {"x": 100}})"));
    EXPECT_EQ(stored["previewId"], result["previewId"]);
}

// A slide the batch adds has no picture from before, and a batch that touches no slide has no
// pictures at all but still counts as a change.
TEST_F(Previews, ListsAddedRootsAndBatchesWithoutRoots)
{
    auto const inserted = preview(
        R"([{"op": "insert", "parent": "document", "node": {"type": "frame", "width": 400, "height": 300}, "handle": "new"}])");
    ASSERT_THAT(inserted, IsOk());
    // The new slide gets its id during the preview; the answer maps the batch's handle "new" to
    // it.
    auto const new_id = std::string(inserted.value()["handles"]["new"].as_string());
    EXPECT_EQ(inserted.value()["affectedRoots"], json::Value::array({ json::Value(new_id) }));
    EXPECT_EQ(inserted.value()["images"][0]["before"], parse(R"({"missing": true})"));
    EXPECT_TRUE(inserted.value()["images"][0]["after"]["data"].is_string());

    auto const names = preview(R"([{"op": "set_export_names", "filenames": {}}])");
    ASSERT_THAT(names, IsOk());
    EXPECT_EQ(names.value()["affectedRoots"], json::Value::empty_array());
    EXPECT_EQ(names.value()["images"], json::Value::empty_array());
    EXPECT_EQ(names.value()["nextRootOffset"], json::Value());
    EXPECT_EQ(names.value()["changed"], json::Value(true));
}

// A side that cannot be laid out carries its error in the entry, and the request as a whole still
// succeeds, so the other side can be shown.
TEST_F(Previews, ReportsASideThatNoLongerLaysOut)
{
    auto const made = preview(R"([{"op": "update", "target": "s3", "patch": {"width": 0}}])");
    ASSERT_THAT(made, IsOk());
    auto const& entry = made.value()["images"][0];
    EXPECT_TRUE(entry["before"]["data"].is_string());
    EXPECT_EQ(entry["after"], parse(R"({"error": "Invalid or excessive page size 0 × 300"})"));
    // The slide itself changed, so the side that still draws carries its close-up alone.
    EXPECT_TRUE(entry["focusBounds"].is_object());
    EXPECT_TRUE(entry["before"]["focusData"].is_string());
}

// The window limits the pictures, not the list of affected roots, which names all five each time.
TEST_F(Previews, PagesThroughTheAffectedRoots)
{
    constexpr std::string_view five = R"([
        {"op": "update", "target": "s1", "patch": {"name": "a"}}, {"op": "update", "target": "s2", "patch": {"name": "b"}},
        {"op": "update", "target": "s3", "patch": {"name": "c"}}, {"op": "update", "target": "s4", "patch": {"name": "d"}},
        {"op": "update", "target": "s5", "patch": {"name": "e"}}])";
    struct Case {
        std::string_view window;
        size_t entries;
        std::string_view next;
    };
    // With five roots, the first window holds 0 to 3 and points on to 4. The second holds the last
    // one, and a window starting past the end is empty rather than an error.
    Case const cases[] = {
        { R"("rootOffset": 0, "rootLimit": 4)", 4, "4" },
        { R"("rootOffset": 4, "rootLimit": 4)", 1, "null" },
        { R"("rootOffset": 7, "rootLimit": 4)", 0, "null" },
    };
    std::optional<json::Value> id;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.window);
        auto const made = preview(five, std::string(c.window));
        ASSERT_THAT(made, IsOk());
        EXPECT_EQ(made.value()["affectedRoots"].size(), 5u);
        EXPECT_EQ(made.value()["images"].size(), c.entries);
        EXPECT_EQ(made.value()["nextRootOffset"], parse(c.next));
        // From the second window on, the id must equal the one before: paging through a batch is
        // the same proposal.
        if (id) {
            EXPECT_EQ(made.value()["previewId"], *id);
        }
        id = made.value()["previewId"];
    }
    // Three requests with one id replaced one another in the store.
    EXPECT_EQ(m_workspace.previews().size(), 1u);
}

// The id depends on what applying the batch would do, not on how it is shown or who asks: label,
// actor and window leave it alone.
TEST_F(Previews, TheIdFollowsTheBatchKeyTextAndImages)
{
    constexpr std::string_view batch = R"([{"op": "update", "target": "s2", "patch": {"name": "x"}}])";
    auto const first = preview(batch, R"("label": "one", "actor": "ui", "rootLimit": 1)").value()["previewId"];
    EXPECT_EQ(preview(batch, R"("label": "two", "actor": {"a": 1}, "rootOffset": 3)").value()["previewId"], first);
    EXPECT_NE(preview(batch, "", "other key").value()["previewId"], first);
    // One more byte in the image of the changed slide is enough for another id, although the
    // document itself is the same.
    test_files::write_file(m_temp.path() / "pic.bmp", test_files::tiny_image(3) + "!");
    auto const after_image = preview(batch).value()["previewId"];
    EXPECT_NE(after_image, first);
    // This edit is on another slide, but it changes the document's text. The comparison is with
    // the id from after the image change, so that the edit alone accounts for the difference.
    ASSERT_THAT(edit(R"([{"op": "update", "target": "s5", "patch": {"name": "z"}}])", "e1"), IsOk());
    EXPECT_NE(preview(batch).value()["previewId"], after_image);
}

// A proposal made of updates is tied to the nodes it changes and not to the revision, so edits
// elsewhere leave it usable, and undoing an edit in its way makes it current again.
TEST_F(Previews, AProposalOfUpdatesStaysCurrentUntilItsNodesChange)
{
    auto const made = preview(R"([{"op": "update", "target": "box", "patch": {"fill": "#ff0000"}}])").value();
    EXPECT_EQ(status(made).value(), parse(R"({"current": true})"));
    // A sibling of the box on the same slide changes, not the box.
    ASSERT_THAT(edit(R"([{"op": "update", "target": "other", "patch": {"x": 1}}])", "e1"), IsOk());
    EXPECT_EQ(status(made).value(), parse(R"({"current": true})"));
    auto const page = call("get_preview", R"("previewId": ")" + std::string(made["previewId"].as_string()) + "\"");
    ASSERT_THAT(page, IsOk());
    // The answer gives both the revision the proposal was made at and the one the document has
    // now.
    EXPECT_EQ(page.value()["proposedRevision"], json::Value(0));
    EXPECT_EQ(page.value()["revision"], json::Value(1));

    // Locking the box's slide, then unlocking it, then giving the box a fill.
    ASSERT_THAT(edit(R"([{"op": "set_layer_state", "nodeIds": ["s1"], "locked": true}])", "e2"), IsOk());
    EXPECT_EQ(status(made).value(), parse(R"({"current": false})"));
    ASSERT_THAT(edit(R"([{"op": "set_layer_state", "nodeIds": ["s1"], "locked": false}])", "e3"), IsOk());
    EXPECT_EQ(status(made).value(), parse(R"({"current": true})"));
    ASSERT_THAT(edit(R"([{"op": "update", "target": "box", "patch": {"fill": "#000000"}}])", "e4"), IsOk());
    EXPECT_EQ(status(made).value(), parse(R"({"current": false})"));
    // Four edits have been made since revision 0, hence "current 4" in the message.
    EXPECT_THAT(call("get_preview", R"("previewId": ")" + std::string(made["previewId"].as_string()) + "\""),
        FailsWith("Revision conflict: expected 0, current 4; read get_document_state and rebase the edit"));
}

// Old property values cannot vouch for a move, so such a proposal has no basis and falls back to
// comparing revisions. An unrelated rename is then enough to end it.
TEST_F(Previews, AProposalWithAMoveHoldsOnlyAtItsRevision)
{
    auto const made = preview(R"([{"op": "move", "target": "box", "parent": "s3"}])").value();
    EXPECT_EQ(m_workspace.previews().front()["basis"], json::Value());
    EXPECT_EQ(status(made).value(), parse(R"({"current": true})"));
    ASSERT_THAT(edit(R"([{"op": "update", "target": "s5", "patch": {"name": "z"}}])", "e1"), IsOk());
    EXPECT_EQ(status(made).value(), parse(R"({"current": false})"));
}

// Applying takes the proposal out of the store, and a repeated request changes nothing more.
TEST_F(Previews, AppliesTheStoredBatchOnce)
{
    auto const made = preview(k_move_box, R"("label": "Move the box")").value();
    auto const id = std::string(made["previewId"].as_string());
    // The expected revision stays 0 in each call, so the second call with "k" is the same request
    // as the first.
    auto const apply = [&](std::string_view key) {
        return call("apply_preview",
            R"("previewId": ")" + id + R"(", "idempotencyKey": ")" + std::string(key) + R"(", "expectedRevision": 0)");
    };
    // A wrong key is refused without using up the proposal; the right key works right after.
    EXPECT_THAT(apply("wrong"), FailsWith("Preview does not match this request"));
    auto const applied = apply("k");
    ASSERT_THAT(applied, IsOk());
    EXPECT_EQ(session().revision, 1u);
    // The label given with the preview becomes the label of the undo step.
    EXPECT_EQ(session().undo_labels.back()["label"], json::Value("Move the box"));
    EXPECT_TRUE(m_workspace.previews().empty());
    EXPECT_NE(session().document.source().find("500"), std::string::npos);
    // The same request again is answered from its receipt.
    auto const again = apply("k");
    ASSERT_THAT(again, IsOk());
    // The proposal is gone and the revision is 1, not the expected 0, so a fresh attempt could not
    // succeed; the answer comes from the first run.
    EXPECT_EQ(again.value()["replayed"], json::Value(true));
    // Apart from the two fields that mark a replay, the answer equals the first one.
    EXPECT_EQ(again.value().without("replayed").without("currentRevision"), applied.value());
    EXPECT_EQ(session().revision, 1u);
}

// Two things can end a proposal here: another edit to a property it updates, and a change to an
// image it was drawn with.
TEST_F(Previews, RefusesToApplyAProposalThatNoLongerHolds)
{
    auto const made = preview(k_move_box).value();
    auto const id = std::string(made["previewId"].as_string());
    // Sets the very property the basis recorded as 100. The request below expects revision 1, the
    // current one, so the refusal comes from the basis and not from a revision conflict.
    ASSERT_THAT(edit(R"([{"op": "update", "target": "box", "patch": {"x": 7}}])", "e1"), IsOk());
    EXPECT_THAT(call("apply_preview", R"("previewId": ")" + id + R"(", "idempotencyKey": "k", "expectedRevision": 1)"),
        FailsWith("This proposal is out of date: the document changed where the proposal applies. Create another "
                  "proposal"));
    // The stale proposal stays in the store after the refusal.
    EXPECT_EQ(m_workspace.previews().size(), 1u);

    // Made at revision 1 on the slide with the image, under a key of its own.
    auto const pictured = preview(R"([{"op": "update", "target": "s2", "patch": {"name": "x"}}])", "", "p").value();
    test_files::write_file(m_temp.path() / "pic.bmp", test_files::tiny_image(9));
    auto const pid = std::string(pictured["previewId"].as_string());
    EXPECT_THAT(call("apply_preview", R"("previewId": ")" + pid + R"(", "idempotencyKey": "p", "expectedRevision": 1)"),
        FailsWith("Assets changed; create another preview"));
    EXPECT_THAT(
        call("get_preview", R"("previewId": ")" + pid + "\""), FailsWith("Assets changed; create another preview"));
    // Asking for the status answers false where fetching or applying the proposal is an error.
    EXPECT_EQ(status(pictured).value(), parse(R"({"current": false})"));
}

// An unknown id is an error when fetching a proposal, but a plain false when discarding one.
TEST_F(Previews, FindsListsAndDiscardsProposals)
{
    auto const made = preview(k_move_box, R"("actor": "agent")").value();
    auto const id = std::string(made["previewId"].as_string());
    // A number in place of the id is treated as if the field were missing.
    EXPECT_THAT(call("get_preview", R"("previewId": 3)"), FailsWith("Missing string field previewId"));
    EXPECT_THAT(call("get_preview", R"("previewId": "nothing")"), FailsWith("Preview expired; create it again"));
    EXPECT_THAT(m_workspace.handle(
                    parse(R"({"method": "get_preview", "documentId": "elsewhere", "previewId": ")" + id + "\"}")),
        FailsWith("Preview belongs to another document"));

    // The "x" key is a filler, because call() puts a comma after the document id.
    auto const listed = call("list_previews", "\"x\": 0");
    ASSERT_THAT(listed, IsOk());
    // The list is a summary: it counts the operations instead of repeating them, and leaves out
    // the pictures.
    EXPECT_EQ(listed.value()["previews"],
        parse(R"([{"actor": "agent", "current": true, "idempotencyKey": "k", "label": "Previewed edit",
            "operationCount": 1, "previewId": ")"
            + id + R"(", "revision": 0, "slides": ["Opening"]}])"));
    // A document that is not open gives an empty list, not an error.
    auto const closed = m_workspace.handle(parse(R"({"method": "list_previews", "documentId": "closed"})"));
    EXPECT_EQ(closed.value(), parse(R"({"previews": []})"));

    EXPECT_EQ(call("discard_preview", R"("previewId": "nothing")").value(), parse(R"({"discarded": false})"));
    EXPECT_EQ(call("discard_preview", R"("previewId": ")" + id + "\"").value(), parse(R"({"discarded": true})"));
    EXPECT_TRUE(m_workspace.previews().empty());
}

}
