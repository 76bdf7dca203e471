/*
 * Sends the selection requests of a workspace, from preview and edit to copy, paste and layer
 * listing, against a deck in a temporary folder and compares the replies with the document that
 * results. Previews and refused requests must leave the document's digest as it was, while an
 * accepted edit raises its revision by one and can be undone. A copy fills a clipboard held by the
 * workspace, and a later paste reads it or a payload given in the request. For pastes between
 * documents, a second fixture opens another deck in a folder of its own, where the pasted images
 * are then expected.
 */
#include "editing/selection/clipboard.h"
#include "foundation/crypto.h"
#include "foundation/json_writer.h"
#include "support/deck_methods.h"
#include "support/json.h"
#include "support/matchers.h"
#include "support/workspace.h"
#include "workspace/workspace.h"

#include <filesystem>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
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

// Opens the deck above afresh for each test, so locks, revisions and the clipboard do not carry
// over from one test to the next.
class SelectionMethods : public test_workspace::DeckMethods {
protected:
    SelectionMethods()
        : DeckMethods("lumora-selections")
    {
    }

    void SetUp() override
    {
        // The image is written before the deck is opened, so the file that two of its boxes name
        // is there from the start.
        m_temp.write("pic.bmp", test_files::tiny_image(7));
        // A fatal failure inside open would only leave that function; the macro ends the set-up as
        // well.
        ASSERT_NO_FATAL_FAILURE(open(k_deck));
    }
};

TEST_F(SelectionMethods, PreviewPlansAgainstTheCanvasAndChangesNothing)
{
    // The digest shows a change of content and the revision a recorded edit; a preview may cause
    // neither.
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
    // Two elements move in one request, yet the revision rises by one only. The box goes from (10,
    // 20) to (15, 17.5), and the group's y from 50 to 47.5.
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
    // The top edge of the two is that of i1, at y = 0, so the box moves up to it.
    EXPECT_EQ((*session().document.raw_node("box"))["y"], json::Value(0));
    EXPECT_THAT(call("undo", ""), IsOk());
    // Undo takes back the alignment alone: y returns to 17.5, where the move had left it, and not
    // to the 20 of the deck.
    EXPECT_EQ((*session().document.raw_node("box"))["y"], json::Value(17.5));
}

TEST_F(SelectionMethods, EditRefusesWhatThePlannerRefusesAndKeepsTheDocument)
{
    struct Case {
        std::string_view name;
        std::string_view keys;
        std::string_view error;
    };
    // Each case names one reason to refuse. Where a locked element is selected along with a free
    // one, the whole request fails and the free one is left alone too. The path inst/title names a
    // layer inside an instance, which has its own lock in the deck's metadata.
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
        // Both methods must give the same error, so a preview never promises an edit that would
        // then be refused.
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
    // No nodeIds are given, so the selection last published for window w is used.
    auto const preview = call("preview_selection", R"("action": "move", "windowId": "w", "dy": 1)");
    ASSERT_THAT(preview, IsOk());
    EXPECT_EQ((*preview)["selectedNodeIds"], parse(R"(["box"])"));
    m_temp.write("other.lumo", R"({"version": "2.8", "children": [{"id": "o", "type": "frame"}]})");
    auto const other = m_workspace.handle(parse(R"({"method": "open_document", "path": "other.lumo"})"));
    ASSERT_THAT(other, IsOk());
    // The same window now reports a selection in the other document, which replaces the earlier
    // one. A request for the first document must not act on it.
    ASSERT_THAT(m_workspace.handle(parse(fmt::format(
                    R"({{"method": "publish_editor_state", "windowId": "w", "documentId": "{}", "nodeIds": ["o"]}})",
                    other.value()["documentId"].as_string()))),
        IsOk());
    EXPECT_THAT(call("copy_selection", R"("windowId": "w")"), FailsWith("Selection belongs to another document"));
}

TEST_F(SelectionMethods, CopyFillsTheClipboardWithOneEntryPerTopElementAndEachImageOnce)
{
    // The element inner lies inside g and is copied along with it, so the two ids give one entry.
    auto const copied = call("copy_selection", R"("nodeIds": ["g", "inner"])");
    ASSERT_THAT(copied, IsOk());
    EXPECT_EQ((*copied)["nodeCount"], json::Value(1));
    // The payload is left null unless the request asks for it with includePayload; the clipboard
    // is filled either way.
    EXPECT_TRUE((*copied)["payload"].is_null());
    EXPECT_EQ((*copied)["sourceDocumentId"], json::Value(m_id));
    EXPECT_EQ((*copied)["sourceRevision"], json::Value(session().revision));
    ASSERT_TRUE(m_workspace.clipboard());
    // The clipboard is a pair of id and payload. The payload is read back here because the id is
    // derived from its compact text: a prefix and the first 24 hex digits of the SHA-256.
    auto const payload = selection::read_clipboard(m_workspace.clipboard()->second);
    ASSERT_THAT(payload, IsOk());
    EXPECT_EQ((*copied)["clipboardId"],
        json::Value("clipboard_" + crypto::sha256_hex(payload->compact_text()).substr(0, 24)));
    EXPECT_EQ(m_workspace.clipboard()->first, (*copied)["clipboardId"].as_string());

    auto const images = call("copy_selection", R"("nodeIds": ["i1", "i2"], "includePayload": true)");
    ASSERT_THAT(images, IsOk());
    EXPECT_EQ((*images)["nodeCount"], json::Value(2));
    // Both boxes show pic.bmp, so two entries share one asset.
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

// A second deck in a folder of its own, without the card component, for pastes across documents.
constexpr std::string_view k_other_deck = R"({"version": "2.8", "children": [
    {"id": "t1", "type": "frame", "x": 0, "y": 0, "width": 400, "height": 300, "layout": "none"}]})";

// Adds a second open document to the first deck, in the same workspace and so with the same
// clipboard.
class PasteMethods : public SelectionMethods {
protected:
    void SetUp() override
    {
        SelectionMethods::SetUp();
        // A folder of its own keeps the two documents' asset folders apart, so a test can tell
        // which of them a pasted image was stored for.
        std::filesystem::create_directories(m_temp.path() / "other");
        m_temp.write("other/deck.lumo", k_other_deck);
        auto const opened = m_workspace.handle(parse(R"({"method": "open_document", "path": "other/deck.lumo"})"));
        ASSERT_THAT(opened, IsOk());
        m_other = std::string(opened.value()["documentId"].as_string());
    }

    persistence::Session const& other() const { return m_workspace.sessions().at(m_other); }

    // A paste into the second deck.
    Result<json::Value> paste_into_other(std::string_view keys)
    {
        auto text = fmt::format(
            R"({{"method": "paste_selection", "documentId": "{}", "idempotencyKey": "o{}", "expectedRevision": {})",
            m_other, ++m_other_keys, other().revision);
        if (!keys.empty())
            text += ", " + std::string(keys);
        return m_workspace.handle(parse(text + "}"));
    }

    // A paste selects the new elements and lists them in the order in which they were copied, so i
    // counts through the copied elements.
    json::Value const& pasted_node(persistence::Session const& in, json::Value const& reply, size_t i = 0)
    {
        return *in.document.raw_node(reply["selectedNodeIds"][i].as_string());
    }

    std::string m_other;
    size_t m_other_keys = 0;
};

TEST_F(PasteMethods, PastesIntoTheSameParentBesideTheCopiesWithTheirImages)
{
    // The box is at (10, 20) and the image at (200, 0). Without a position both copies land 20
    // further right and down, at (30, 40) and (220, 20), and so keep their distance.
    ASSERT_THAT(call("copy_selection", R"("nodeIds": ["box", "i1"])"), IsOk());
    auto const revision = session().revision;
    auto const pasted = call("paste_selection", R"("parent": "s1")");
    ASSERT_THAT(pasted, IsOk());
    EXPECT_EQ(session().revision, revision + 1);
    EXPECT_EQ((*pasted)["undoAction"]["label"], json::Value("Paste"));
    ASSERT_EQ((*pasted)["selectedNodeIds"].size(), 2u);
    auto const& box = pasted_node(session(), *pasted, 0);
    EXPECT_EQ(box["x"], json::Value(30));
    EXPECT_EQ(box["y"], json::Value(40));
    EXPECT_EQ(box["fill"], json::Value("#ff0000"));
    auto const& image = pasted_node(session(), *pasted, 1);
    EXPECT_EQ(image["x"], json::Value(220));
    EXPECT_EQ(image["y"], json::Value(20));

    auto const bytes = test_files::tiny_image(7);
    // The stored name comes from the hash of the image's bytes and not from pic.bmp. The url in
    // the document is relative to the document's folder.
    auto const stored = ".tessary-assets/pasted/" + crypto::sha256_hex(bytes) + ".image";
    EXPECT_EQ(image["fill"]["url"], json::Value(stored));
    auto const file = m_temp.path() / stored;
    EXPECT_EQ(test_files::read_file(file), bytes);
    // The word struct is needed, as stat is also the name of the function.
    struct stat status { };
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask drops the file type and leaves the permissions: only the owner may read and write
    // the stored image.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // The clipboard stays for another paste, and the id of the copy still names it.
    auto const id = m_workspace.clipboard()->first;
    EXPECT_THAT(call("paste_selection", fmt::format(R"("parent": "s1", "clipboardId": "{}")", id)), IsOk());
    EXPECT_THAT(call("undo", ""), IsOk());
}

// Elements of one document pasted into another arrive resolved with their images; a component
// instance becomes the plain tree of its component, which the other document does not hold.
TEST_F(PasteMethods, PastesAcrossDocumentsWithImagesAndInstances)
{
    ASSERT_THAT(call("copy_selection", R"("nodeIds": ["i1", "inst"])"), IsOk());
    // The position is where the common corner of the copied elements goes. In the first deck the
    // image is at (200, 0) and the instance at (0, 200), so their corner is (0, 0), and the image
    // lands at (210, 20).
    auto const pasted = paste_into_other(R"("parent": "t1", "at": [10, 20])");
    ASSERT_THAT(pasted, IsOk());
    auto const& image = pasted_node(other(), *pasted, 0);
    auto const stored = ".tessary-assets/pasted/" + crypto::sha256_hex(test_files::tiny_image(7)) + ".image";
    EXPECT_EQ(image["fill"]["url"], json::Value(stored));
    EXPECT_EQ(image["x"], json::Value(210));
    EXPECT_EQ(image["y"], json::Value(20));
    // The image is stored beside the second document, since its url is resolved from there.
    EXPECT_EQ(test_files::read_file(m_temp.path() / "other" / stored), test_files::tiny_image(7));

    auto const& card = pasted_node(other(), *pasted, 1);
    // The instance arrives as an ordinary frame with its children. It must not keep reusable, or
    // the paste would add a second component.
    EXPECT_EQ(card["type"], json::Value("frame"));
    EXPECT_FALSE(card.contains("ref"));
    EXPECT_FALSE(card.contains("reusable"));
    ASSERT_EQ(card["children"].size(), 2u);
    EXPECT_EQ(card["children"][0]["content"], json::Value("Title"));
    // The common corner of the two is the instance's x and the image's y.
    EXPECT_EQ(card["x"], json::Value(10));
    EXPECT_EQ(card["y"], json::Value(220));
    // The component's own id must not turn up in the other document; the pasted tree has new ids.
    EXPECT_EQ(other().document.source().find("\"card\""), std::string::npos);
}

TEST_F(PasteMethods, RefusesClipboardsItCannotPasteAndWritesNothing)
{
    // A null payload stands for none.
    for (auto const* keys : { "", R"("payload": null)" }) {
        SCOPED_TRACE(keys);
        EXPECT_THAT(call("paste_selection", keys), FailsWith("Clipboard is empty; copy elements first"));
    }
    auto const copied = call("copy_selection", R"("nodeIds": ["i1"], "includePayload": true)");
    ASSERT_THAT(copied, IsOk());
    auto const payload = (*copied)["payload"];
    auto const entry = payload["nodes"][0];
    // Takes a valid payload and replaces or adds a single key, so each case is refused for that
    // one difference.
    auto const with = [&](std::string_view key, json::Value value) {
        return fmt::format(R"("parent": "s1", "payload": {})", json::write_compact(payload.with(key, value)));
    };
    // One entry more than the 512 that a copy allows.
    auto const many = json::Value::array(std::vector<json::Value>(513, entry));
    struct Case {
        std::string name;
        std::string keys;
        std::string error;
    };
    // The cases without a payload use the clipboard filled by the copy above, so they fail for
    // their own reason and not for an empty clipboard. The long text is 7 × 1024 × 1024 letters by
    // itself, so the JSON around it takes the payload past the limit.
    Case const cases[] = {
        { "an older clipboard id", R"("clipboardId": "clipboard_0")",
            "Clipboard changed; copy the intended selection again" },
        { "version 2", with("version", json::Value(2)), "Clipboard does not contain lumora elements" },
        { "513 entries", with("nodes", many), "Clipboard does not contain lumora elements" },
        { "a payload of another shape", with("extra", json::Value(1)),
            "unknown field `extra`, expected one of `format`, `version`, `sourceDocumentId`, `sourceRevision`, "
            "`nodes`, `assets`" },
        { "a payload past 7 MiB",
            with("assets", json::Value::object({ { "a", json::Value(std::string(7'340'032, 'A')) } })),
            "Clipboard is too large" },
        { "a position of three numbers", R"("at": [1, 2, 3])", "invalid length 3, expected an array of two numbers" },
        { "a position past 1e9", R"("at": [0, 2e9])", "Invalid paste position" },
        { "into a rectangle", R"("parent": "box")", "Paste into a frame, group, component instance, or document" },
    };
    auto const digest = session().document.sha256();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(call("paste_selection", c.keys), FailsWith(c.error));
        EXPECT_EQ(session().document.sha256(), digest);
    }
    // Some of the refused pastes carried an image. That the folder is missing shows that the
    // checks come before any file is written.
    EXPECT_FALSE(std::filesystem::exists(m_temp.path() / ".tessary-assets"));
    // An inline payload needs no workspace clipboard and ignores its id.
    EXPECT_THAT(
        paste_into_other(fmt::format(R"("payload": {}, "clipboardId": "clipboard_0")", json::write_compact(payload))),
        IsOk());
}

// An asset folder that leads out of the document's folder receives nothing, and the paste fails.
TEST_F(PasteMethods, RefusesAnAssetFolderThatLeadsOutOfTheDocumentsFolder)
{
    ASSERT_THAT(call("copy_selection", R"("nodeIds": ["i1"])"), IsOk());
    auto const outside = m_temp.path() / "outside";
    // The target of the second link must exist, so that the link resolves to a real folder and the
    // paste is refused for where it leads.
    std::filesystem::create_directories(outside / "pasted");
    struct Case {
        std::string_view name;
        std::filesystem::path link;
        std::filesystem::path target;
    };
    // The link can stand at either level: for .tessary-assets as a whole, or for the pasted folder
    // inside a real .tessary-assets.
    Case const cases[] = {
        { "the asset folder", m_temp.path() / "other" / ".tessary-assets", outside },
        { "its pasted folder", m_temp.path() / "other" / ".tessary-assets" / "pasted", outside / "pasted" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left behind. remove_all deletes a symbolic link itself and
        // does not follow it, so the outside folder survives.
        std::filesystem::remove_all(m_temp.path() / "other" / ".tessary-assets");
        std::filesystem::create_directories(c.link.parent_path());
        std::filesystem::create_directory_symlink(c.target, c.link);
        auto const revision = other().revision;
        EXPECT_THAT(
            paste_into_other(R"("parent": "t1")"), FailsWith("Clipboard asset folder escapes the document directory"));
        // The document stays unchanged too, so it never refers to an image that was not stored.
        EXPECT_EQ(other().revision, revision);
        EXPECT_TRUE(std::filesystem::is_empty(outside / "pasted"));
        // Only the folder pasted, made above, may be there: a count of 1 means that nothing was
        // added next to it.
        EXPECT_EQ(
            std::distance(std::filesystem::directory_iterator(outside), std::filesystem::directory_iterator()), 1);
    }
}

TEST_F(SelectionMethods, LayersListTheNamedRootWithinTheLimit)
{
    struct Case {
        std::string_view name;
        std::string_view keys;
        size_t count;
        bool truncated;
    };
    // The root counts as a layer itself. s1 has nine below it, counting the title and body shown
    // by the instance, which makes 10; with s2 and the three layers of the card all roots give 14.
    // A list that ends exactly at its limit, like that of s2, is not truncated.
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
    // Zero is a whole number and is refused as out of range, unlike -1 or 1.5, which count as no
    // limit.
    EXPECT_THAT(call("get_layers", R"("limit": 0)"), FailsWith("Layer limit must be 1–10,000"));
    // The largest unsigned 64-bit number: it must be refused as too large and not wrap round to a
    // negative one, which would pass as no limit.
    EXPECT_THAT(call("get_layers", R"("limit": 18446744073709551615)"), FailsWith("Layer limit must be 1–10,000"));
    EXPECT_THAT(call("get_layers", R"("rootId": "box")"), FailsWith("Choose a root frame"));

    auto const layers = call("get_layers", R"("rootId": "s1")");
    ASSERT_THAT(layers, IsOk());
    // A lock inside an instance belongs to one layer: the title is locked, and the body next to it
    // is not.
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
