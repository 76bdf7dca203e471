/*
 * Sends JSON requests through Workspace::handle and checks the reply together with the session's
 * document, revision and history. The fixture opens one deck in a temporary workspace, and its
 * edit helper stamps each request with the current document id, the session's revision and a fresh
 * key, so edits can follow one another without a test counting revisions. The document under test
 * is whichever one m_id names: a test that assigns m_id turns all the helpers to another document.
 * Replies are compared by value, messages by their text.
 */
#include "foundation/crypto.h"
#include "foundation/json_reader.h"
#include "persistence/files.h"
#include "support/matchers.h"
#include "support/workspace.h"
#include "workspace/workspace.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using test_files::ScopedEnv;
using test_files::TempFolder;

// The result is released without a check, so the text must be well formed. Use it for literals in
// the tests, not for input that may fail.
json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

// Five slides, the first holding a text.
constexpr std::string_view k_deck = R"({"version": "2.8", "children": [
    {"id": "A", "type": "frame", "children": [{"id": "t", "type": "text", "content": "Hello world"}]},
    {"id": "S1", "type": "frame"}, {"id": "B", "type": "frame"}, {"id": "S2", "type": "frame"},
    {"id": "E", "type": "frame"}]})";

// A workspace with one open document, edited through Workspace::handle as the service does.
class EditMethods : public testing::Test {
protected:
    void SetUp() override { m_id = open("deck.pen", k_deck); }

    // Writes the file first, then opens it by its path relative to the workspace root. The name
    // goes into the request unescaped, so it must hold no quotes or backslashes. If opening fails,
    // the expectation records it and the id comes back empty.
    std::string open(std::string_view name, std::string_view text)
    {
        m_temp.write(name, text);
        auto const opened
            = m_workspace.handle(parse(R"({"method": "open_document", "path": ")" + std::string(name) + "\"}"));
        EXPECT_THAT(opened, IsOk());
        return opened.is_ok() ? std::string(opened.value()["documentId"].as_string()) : "";
    }

    // Looks the session up on each call, so it follows both the latest edit and a change of m_id.
    persistence::Session const& session() const { return m_workspace.sessions().at(m_id); }

    // `method` on the open document at its revision, with a key of its own and further keys.
    Result<json::Value> edit(std::string_view method, std::string_view keys = "")
    {
        // Doubled braces are how fmt writes a literal brace. The object is left open here so that
        // further keys can be appended, and the return line closes it. The counter is raised
        // before use, so the first key of a test is k1.
        auto text
            = fmt::format(R"({{"method": "{}", "documentId": "{}", "idempotencyKey": "k{}", "expectedRevision": {})",
                method, m_id, ++m_keys, session().revision);
        if (!keys.empty())
            text += ", " + std::string(keys);
        return m_workspace.handle(parse(text + "}"));
    }

    // Ids of the top-level children in document order; nested nodes such as t are not listed.
    std::vector<std::string> order() const
    {
        std::vector<std::string> ids;
        for (auto const& child : session().document.value()["children"].as_array())
            ids.emplace_back(child["id"].as_string());
        return ids;
    }

    // Members are built in this order and destroyed in reverse. The two below take their paths
    // from this folder, so it must come first and outlive them.
    TempFolder m_temp { "lumora-edits" };
    // Stands before m_workspace so that the variable already has this value while the workspace is
    // created.
    ScopedEnv m_cache { "TESSARY_ASSET_CACHE", (m_temp.path() / ".cache").string() };
    workspace::Workspace m_workspace
        = workspace::Workspace::create(m_temp.path(), m_temp.path() / "out").release_value();
    std::string m_id;
    // Never reset, even when m_id changes, so no two calls of edit within a test share a key.
    size_t m_keys = 0;
};

// History moves back and forth, but the revision only rises: the edit makes revision 1, undo makes
// 2 and redo makes 3. The two refused calls at the start leave it at 0, or the later numbers would
// not fit.
TEST_F(EditMethods, UndoAndRedoMoveThroughTheHistory)
{
    EXPECT_THAT(edit("undo"), FailsWith("No history available for this action"));
    EXPECT_THAT(edit("redo"), FailsWith("No history available for this action"));
    auto const original = session().document.sha256();
    ASSERT_THAT(edit("edit_text", R"("target": "t", "content": "Goodbye", "inlineStyles": [])"), IsOk());
    auto const edited = session().document.sha256();
    ASSERT_NE(edited, original);

    auto const undone = edit("undo");
    ASSERT_THAT(undone, IsOk());
    EXPECT_EQ(session().document.sha256(), original);
    EXPECT_EQ(undone.value()["revision"], json::Value(2));
    EXPECT_EQ(undone.value()["committed"], json::Value(true));
    // After an undo the reply names the step that redo would bring back, with the actor and label
    // of the first edit.
    EXPECT_EQ(undone.value()["redoAction"], parse(R"({"actor": "mcp", "label": "Edit text"})"));
    auto const redone = edit("redo");
    ASSERT_THAT(redone, IsOk());
    EXPECT_EQ(session().document.sha256(), edited);
    EXPECT_EQ(redone.value()["revision"], json::Value(3));
    // One entry each for the edit, the undo and the redo: steps through the history are recorded
    // as changes too.
    EXPECT_EQ(session().changes.size(), 3u);
    EXPECT_THAT(edit("redo"), FailsWith("No history available for this action"));
}

// A document in a folder of the workspace resolves its images and libraries from the workspace
// root, before and after a step through its history.
TEST_F(EditMethods, AHistoryStepKeepsTheDocumentsScope)
{
    std::filesystem::create_directories(m_temp.path() / "talks");
    m_id = open("talks/deck.pen", k_deck);
    // Taken right after opening, so both later comparisons are against the scope that opening
    // gave, not one set by an edit.
    auto const scope = session().document.scope();
    ASSERT_THAT(edit("edit_text", R"("target": "t", "content": "Goodbye", "inlineStyles": [])"), IsOk());
    ASSERT_THAT(edit("undo"), IsOk());
    EXPECT_EQ(session().document.scope(), scope);
    ASSERT_THAT(edit("redo"), IsOk());
    EXPECT_EQ(session().document.scope(), scope);
}

// The cases share one document and must run in this order. The first sets Hello there, the second
// styles characters 0 to 5 and leaves the content alone, and the third turns there into all,
// giving Hello all.
TEST_F(EditMethods, TextMethodsEditTheTextElement)
{
    struct Case {
        std::string_view name;
        std::string_view method;
        std::string_view keys;
        std::string_view content;
        std::string_view label;
    };
    static constexpr Case cases[] = {
        { "edit", "edit_text", R"("target": "t", "content": "Hello there", "inlineStyles": [])", "Hello there",
            "Edit text" },
        { "format", "format_text", R"("target": "t", "start": 0, "end": 5, "style": {"fontWeight": "700"})",
            "Hello there", "Format text" },
        { "replace", "replace_text", R"("query": "there", "replacement": "all")", "Hello all", "Replace text" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const result = edit(c.method, c.keys);
        ASSERT_THAT(result, IsOk());
        auto const* text = session().document.raw_node("t");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ((*text)["content"], json::Value(c.content));
        EXPECT_EQ(result.value()["undoAction"]["label"], json::Value(c.label));
    }
    // The first case cleared the styles and the second added one, so a size of 1 shows that the
    // style on Hello outlived the replacement later in the same text.
    EXPECT_EQ((*session().document.raw_node("t"))["metadata"]["tessary"]["inlineStyles"].size(), 1u);
    EXPECT_THAT(edit("replace_text", R"("query": "absent", "replacement": "x")"), FailsWith("No matching text"));
}

TEST_F(EditMethods, ApplyOperationsReadsTheClientsBatch)
{
    auto const applied
        = edit("apply_operations", R"("operations": [{"op": "update", "target": "B", "patch": {"x": 4}}])");
    ASSERT_THAT(applied, IsOk());
    EXPECT_EQ(applied.value()["committed"], json::Value(true));
    // A batch that only updates still gives the key, with an empty object.
    EXPECT_EQ(applied.value()["handles"], json::Value::empty_object());
    // The label follows from the content of the batch: a patch that holds just x is called a move.
    EXPECT_EQ(applied.value()["undoAction"]["label"], json::Value("Move element"));
    // The message spells out the accepted operation names in order, so adding, renaming or
    // reordering an operation means changing this text as well.
    EXPECT_THAT(edit("apply_operations", R"("operations": [{"op": "jump"}])"),
        FailsWith("Invalid structured operations: unknown variant `jump`, expected one of `set_document_spec`, "
                  "`set_studio_data`, `set_layer_state`, `set_image_fill`, `import`, `set_deck`, `remove_deck`, "
                  "`set_export_names`, `set_export_selection`, `remove_export_selection`, `insert`, `update`, "
                  "`delete`, `move`, `copy`, `replace`, `set_themes`, `set_variables`"));
    EXPECT_THAT(edit("apply_operations", R"("operations": 3)"),
        FailsWith("Invalid structured operations: invalid type: integer `3`, expected a sequence"));
}

TEST_F(EditMethods, ReorderLayersMovesTheSelectedLayersAsOneBlock)
{
    auto const result = edit("reorder_layers", R"("nodeIds": ["S1", "S2"], "placement": "backward")");
    ASSERT_THAT(result, IsOk());
    // From A, S1, B, S2, E each selected layer goes one place towards the front, past the
    // unselected one before it. The result is S1, A, S2, B, E, with one layer still between the
    // two.
    EXPECT_EQ(order(), (std::vector<std::string> { "S1", "A", "S2", "B", "E" }));
    EXPECT_EQ(result.value()["selectedNodeIds"], parse(R"(["S1", "S2"])"));
    EXPECT_EQ(result.value()["undoAction"]["label"], json::Value("Change layer order"));
    EXPECT_THAT(edit("reorder_layers", R"("nodeIds": ["S1"])"), FailsWith("missing field `placement`"));
}

TEST_F(EditMethods, SetGuidesStoresValidGuidesOnly)
{
    ASSERT_THAT(edit("set_guides", R"("guides": [{"id": "g", "axis": "x", "position": 12}])"), IsOk());
    EXPECT_EQ(session().document.value()["metadata"]["tessary"]["guides"],
        parse(R"([{"id": "g", "axis": "x", "position": 12}])"));
    // Taken after the accepted edit, to show that the two refused ones below make no revision.
    auto const revision = session().revision;
    EXPECT_THAT(edit("set_guides", R"("guides": [{"id": "g", "axis": "z", "position": 12}])"),
        FailsWith("Operation 1 failed: Guide axis must be x or y"));
    EXPECT_THAT(edit("set_guides"), FailsWith("Operation 1 failed: Guides must be an array"));
    EXPECT_EQ(session().revision, revision);
}

TEST_F(EditMethods, RestoringACheckpointMakesANewRevision)
{
    // Sent without edit, since this request carries no idempotency key. It leaves the revision at
    // 0, which is why the first restore below gives revision 1.
    auto const created = m_workspace.handle(parse(fmt::format(
        R"({{"method": "create_checkpoint", "documentId": "{}", "expectedRevision": 0, "name": "Start"}})", m_id)));
    ASSERT_THAT(created, IsOk());
    auto const id = std::string(created.value()["id"].as_string());
    auto const original = session().document.source();
    EXPECT_THAT(edit("restore_checkpoint"), FailsWith("Missing string field checkpointId"));
    EXPECT_THAT(edit("restore_checkpoint", R"("checkpointId": "nope")"), FailsWith("Invalid checkpoint ID"));

    // Restoring the text the document already has still makes an undo step and a revision.
    auto const same = edit("restore_checkpoint", R"("checkpointId": ")" + id + "\"");
    ASSERT_THAT(same, IsOk());
    EXPECT_EQ(same.value()["revision"], json::Value(1));
    EXPECT_EQ(same.value()["committed"], json::Value(true));
    EXPECT_EQ(session().undo.size(), 1u);

    ASSERT_THAT(edit("edit_text", R"("target": "t", "content": "Changed", "inlineStyles": [])"), IsOk());
    auto const restored = edit("restore_checkpoint", R"("checkpointId": ")" + id + "\"");
    ASSERT_THAT(restored, IsOk());
    // Compares the source text, not just the parsed value, so formatting must come back as well.
    EXPECT_EQ(session().document.source(), original);
    // The first restore made revision 1, the text edit 2 and this restore 3; restoring does not go
    // back to the checkpoint's own number.
    EXPECT_EQ(restored.value()["revision"], json::Value(3));
    EXPECT_EQ(restored.value()["undoAction"]["label"], json::Value("Restore checkpoint"));
}

// A native document: pins of its resources and review records.
TEST_F(EditMethods, NativeDocumentsTakePinsAndReviewRecords)
{
    auto const created = m_workspace.handle(parse(
        R"({"method": "create_document", "path": "talk.lumo", "idempotencyKey": "c", "starter": {"deckName": "Talk"}})"));
    ASSERT_THAT(created, IsOk());
    // From here on edit and session work on the new document instead of the deck opened in SetUp.
    m_id = std::string(created.value()["documentId"].as_string());
    // Copied into a string because the edits below change the document it is read from.
    auto const slide = std::string(session().document.value()["children"][0]["id"].as_string());
    EXPECT_FALSE(session().document.value().contains("reviews"));

    ASSERT_THAT(edit("pin_document_resources"), IsOk());
    auto const& fonts = session().document.value()["resources"]["fonts"];
    EXPECT_TRUE(fonts.is_object() && fonts.size() > 0);

    EXPECT_THAT(
        edit("record_document_review", R"("nodeIds": [")" + slide + R"("])"), FailsWith("Review author is required"));
    auto const reviewed = edit("record_document_review", R"("nodeIds": [")" + slide + R"("], "author": "Ada")");
    ASSERT_THAT(reviewed, IsOk());
    // The key was absent before the first record, as checked above; the refused call without an
    // author must not have added one, hence a size of exactly 1.
    auto const& reviews = session().document.value()["reviews"];
    ASSERT_EQ(reviews.size(), 1u);
    EXPECT_EQ(reviews[0]["author"], json::Value("Ada"));
    EXPECT_EQ(reviewed.value()["undoAction"]["label"], json::Value("Edit document"));
}

}
