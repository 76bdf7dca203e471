/*
 * Checks the table of service methods and the path a request takes through Workspace::handle
 * before and up to a method's own checks. The table tests look at names, flags and exact lookup;
 * the others send JSON and compare the error that comes back, which shows which check refused the
 * request. The fixture holds one document opened at revision 0, and the expected conflict messages
 * depend on that number staying as it is. The last tests follow the open document through a status
 * reply, a close and a change of its file on disk.
 */
#include "foundation/json_reader.h"
#include "persistence/files.h"
#include "support/documents.h"
#include "support/matchers.h"
#include "support/workspace.h"
#include "workspace/methods.h"
#include "workspace/workspace.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

using test_files::TempFolder;
using workspace::MethodFlag;
using workspace::Workspace;

json::Value parse(std::string_view text)
{
    // An error here is not reported as a test failure of its own, so callers pass text that is
    // valid JSON.
    return json::read_strict(text).release_value();
}

// A workspace with one document opened from its file, at revision 0.
class Dispatch : public testing::Test {
protected:
    void SetUp() override
    {
        // The file must exist before it is opened, and the id must come from the resolved path,
        // since requests find the session by the id it was inserted under.
        auto const path = m_temp.write("deck.pen", test_documents::document_text("f"));
        auto const resolved = m_workspace.storage().path(path).release_value();
        m_id = persistence::document_id(resolved);
        m_workspace.insert(m_id, m_workspace.storage().open(resolved).release_value());
    }

    Result<json::Value> handle(json::Value request) { return m_workspace.handle(request); }

    // A request of `method` on the open document with the given further keys.
    json::Value request(std::string_view method, std::string_view keys = "")
    {
        // Leaves the object open so that further keys can follow. With the keys
        // "expectedRevision": 0 and the method undo, the text becomes {"method": "undo",
        // "documentId": "<id>", "expectedRevision": 0}. The keys are pasted in as raw JSON
        // members, without outer braces or a leading comma.
        auto text = R"({"method": ")" + std::string(method) + R"(", "documentId": ")" + m_id + "\"";
        // Without further keys no comma may be added, because strict JSON refuses one before the
        // closing brace.
        if (!keys.empty())
            text += ", " + std::string(keys);
        return parse(text + "}");
    }

    // Must stay ahead of the workspace, which is created from this folder's path.
    TempFolder m_temp { "lumora-methods" };
    Workspace m_workspace = Workspace::create(m_temp.path(), m_temp.path() / "out").release_value();
    std::string m_id;
};

TEST(MethodTable, HoldsEveryMethodOnceWithItsStreamAndChangingSets)
{
    auto const methods = workspace::methods();
    std::set<std::string_view> names;
    size_t changing = 0;
    std::set<std::string_view> stream;
    for (auto const& method : methods) {
        // The second part of the result is false when the name is already in the set, so a
        // duplicate is reported by name.
        EXPECT_TRUE(names.insert(method.name).second) << method.name;
        // Compares addresses, not contents: the lookup has to return the very entry that the loop
        // is visiting, so methods() must give a view of the table and not a copy.
        EXPECT_EQ(workspace::find_method(method.name), &method);
        // The flag test adds 1 or 0, which counts the methods that carry the flag.
        changing += method.flags.has(MethodFlag::Changing);
        if (workspace::is_change_method(method.name))
            stream.insert(method.name);
    }
    EXPECT_EQ(names.size(), 77u);
    EXPECT_EQ(changing, 26u);
    // Holds 38 names against 26 methods flagged as changing, so the two groups are separate:
    // open_document, for one, may be in the stream whatever its flag says. A new method has to be
    // placed in each group on its own.
    std::set<std::string_view> const expected_stream = { "apply_operations", "apply_preview", "arrange_deck",
        "cache_asset", "capture_visual_baseline", "create_checkpoint", "create_content", "create_document",
        "delete_checkpoint", "delete_visual_baseline", "detach_instance", "discard_preview", "duplicate_slide",
        "edit_review", "edit_selection", "edit_text", "format_text", "import_template", "insert_image",
        "insert_template", "move_slide", "open_document", "paste_selection", "preview_operations", "redo",
        "reload_document", "remove_template", "rename_document", "reorder_layers", "replace_text", "restore_checkpoint",
        "save_document", "save_template", "set_guides", "set_selection", "undo", "update_image", "update_styles" };
    EXPECT_EQ(stream, expected_stream);
    // Lookup is exact: another case, a trailing space or an empty name finds nothing, and the
    // stream test answers false for a name outside the table.
    for (auto const* name : { "Status", "status ", "watch_changes", "shutdown", "" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(workspace::find_method(name), nullptr);
        EXPECT_FALSE(workspace::is_change_method(name));
    }
}

TEST_F(Dispatch, EveryMethodIsDispatchedAndTheUnbuiltOnesSaySo)
{
    // The bodies this service carries, each answered by its own first check here.
    std::set<std::string_view> const built = { "status", "open_document", "create_document", "save_document",
        "reload_document", "rename_document", "migrate_document", "cache_asset", "create_checkpoint",
        "delete_checkpoint", "compare_checkpoint", "get_document_state", "get_document_spec", "get_review",
        "get_studio", "search_text", "locate_nodes", "query_nodes", "render_viewport", "get_editor_geometry",
        "list_visual_baselines", "compare_visual_baseline", "capture_visual_baseline", "delete_visual_baseline",
        "get_editor_state", "remove_editor_state", "set_selection", "publish_editor_state", "undo", "redo",
        "apply_operations", "edit_text", "format_text", "replace_text", "set_guides", "edit_review",
        "reorder_layers", "restore_checkpoint", "pin_document_resources", "record_document_review", "get_layers",
        "copy_selection", "preview_selection", "edit_selection", "inspect_page", "render_preview",
        "preflight_document", "export_document", "validate_export_destination", "export_decks", "get_presentation",
        "get_icons", "get_scene", "get_template_previews", "export_template", "save_template", "import_template",
        "remove_template", "insert_template", "package_document", "preview_operations", "get_preview",
        "get_preview_status", "list_previews", "apply_preview", "discard_preview", "get_components", "copy_style",
        "update_styles", "detach_instance", "move_slide", "arrange_deck", "duplicate_slide", "create_content",
        "insert_image", "update_image", "paste_selection" };
    for (auto const& method : workspace::methods()) {
        SCOPED_TRACE(method.name);
        // A key of its own: the built methods keep receipts.
        auto const reply = handle(
            request(method.name, R"("idempotencyKey": ")" + std::string(method.name) + R"(", "expectedRevision": 0)"));
        // Only the refusal text is ruled out. A built method may succeed or fail in its own way,
        // since the request carries none of the keys particular to it.
        if (built.contains(method.name))
            EXPECT_FALSE(reply.is_error() && reply.error().full_text().starts_with("The document service cannot run"));
        else
            EXPECT_THAT(reply, FailsWith("The document service cannot run " + std::string(method.name) + " yet"));
    }
}

TEST_F(Dispatch, RefusesMissingAndUnknownMethods)
{
    EXPECT_THAT(handle(parse(R"({"documentId": "x"})")), FailsWith("Missing string field method"));
    EXPECT_THAT(handle(parse(R"({"method": 1})")), FailsWith("Missing string field method"));
    // A request that is not an object is answered like an object without the key.
    EXPECT_THAT(handle(parse(R"([1, 2])")), FailsWith("Missing string field method"));
    for (auto const* name : { "Status", "status ", "watch_changes", "shutdown", "nope" }) {
        SCOPED_TRACE(name);
        EXPECT_THAT(handle(json::Value::object({ { "method", json::Value(name) } })),
            FailsWith("Unknown local service method"));
    }
}

TEST_F(Dispatch, MethodsThatNeedARevisionRefuseAnythingButAnInteger)
{
    // Driven by the flag, so a new method that carries it is covered here without an edit to the
    // test.
    for (auto const& method : workspace::methods()) {
        if (!method.flags.has(MethodFlag::Revision))
            continue;
        // 0.0 equals the current revision in value but is not written as an integer, so it is
        // refused like the negative number, the text and the absent key.
        for (auto const* revision : { R"("expectedRevision": 0.0)", R"("expectedRevision": -1)",
                 R"("expectedRevision": "0")", R"("other": 0)" }) {
            SCOPED_TRACE(std::string(method.name) + " with " + revision);
            EXPECT_THAT(handle(request(method.name, std::string(R"("idempotencyKey": "k", )") + revision)),
                FailsWith("expectedRevision is required for every mutation and save"));
        }
        SCOPED_TRACE(method.name);
        // The integer 4 passes the check of its form and fails the comparison with 0. Because each
        // request in this loop is refused, the document stays at revision 0 and the same message
        // fits each method.
        EXPECT_THAT(handle(request(method.name, R"("idempotencyKey": "k", "expectedRevision": 4)")),
            FailsWith("Revision conflict: expected 4, current 0; read get_document_state and rebase the edit"));
    }
}

TEST_F(Dispatch, AdmissionNamesWhatIsMissing)
{
    struct Case {
        std::string_view name;
        json::Value request;
        std::string_view error;
    };
    // Each request has one thing wrong, or reaches the method's own first check. For undo, a
    // missing key and a key of the wrong type give the same error, while an empty key gets one
    // about its length. copy_selection takes an optional revision: the integer 2 is compared and
    // conflicts with 0, but the text "2" is passed over, so the request goes on to fail for want
    // of a selection.
    Case const cases[] = {
        { "changing method without a key", request("undo", R"("expectedRevision": 0)"),
            "Missing string field idempotencyKey" },
        { "key that is not text", request("undo", R"("idempotencyKey": 1, "expectedRevision": 0)"),
            "Missing string field idempotencyKey" },
        { "empty key", request("undo", R"("idempotencyKey": "", "expectedRevision": 0)"),
            "idempotencyKey needs 1–256 characters" },
        { "no document", parse(R"({"method": "undo", "idempotencyKey": "k", "expectedRevision": 0})"),
            "Missing string field documentId" },
        { "closed document",
            parse(R"({"method": "undo", "documentId": "closed", "idempotencyKey": "k", "expectedRevision": 0})"),
            "Document not open; call open_document first" },
        { "revision needed without a key", request("package_document"),
            "expectedRevision is required for every mutation and save" },
        { "optional revision given", request("copy_selection", R"("expectedRevision": 2)"),
            "Revision conflict: expected 2, current 0; read get_document_state and rebase the edit" },
        { "optional revision as text", request("copy_selection", R"("expectedRevision": "2")"),
            "Provide nodeIds or windowId: Missing string field windowId" },
        { "rename needs neither", request("rename_document"), "Missing string field name" },
        { "compare needs no revision", request("compare_checkpoint"), "Missing string field checkpointId" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(handle(c.request), FailsWith(c.error));
    }
}

TEST_F(Dispatch, StatusDescribesTheWorkspace)
{
    auto const reply = handle(parse(R"({"method": "status"})"));
    ASSERT_THAT(reply, IsOk());
    // A literal, so it has to change together with the version the service reports.
    EXPECT_EQ(reply.value()["version"], json::Value("0.29.0"));
    EXPECT_EQ(reply.value()["workspace"], json::Value(m_temp.path().string()));
    EXPECT_EQ(reply.value()["outputRoot"], json::Value((m_temp.path() / "out").string()));
    EXPECT_EQ(reply.value()["openDocuments"], json::Value(1));
    EXPECT_EQ(reply.value()["readOnlySources"], json::Value(false));
    EXPECT_EQ(reply.value()["editing"], json::Value(true));
    ASSERT_EQ(reply.value()["documents"].size(), 1u);
    EXPECT_EQ(reply.value()["documents"][0]["documentId"], json::Value(m_id));

    // Closing removes the document from the count and the list; the list then stays in the reply
    // as an empty array.
    m_workspace.close(m_id);
    auto const empty = handle(parse(R"({"method": "status"})"));
    EXPECT_EQ(empty.value()["openDocuments"], json::Value(0));
    EXPECT_EQ(empty.value()["documents"], json::Value::empty_array());
}

TEST_F(Dispatch, RefreshMethodsBringCleanDocumentsUpToDateWithTheirFiles)
{
    // Changes the file behind the open session, which still holds the text written in SetUp and
    // has no edits of its own.
    m_temp.write("deck.pen", test_documents::document_text("g"));
    auto const before = m_workspace.sessions().at(m_id).revision;
    // "status" has no refresh: the document stays as it was.
    (void)handle(parse(R"({"method": "status"})"));
    EXPECT_EQ(m_workspace.sessions().at(m_id).revision, before);
    // A refresh method without a documentId refreshes every open clean document.
    (void)handle(parse(R"({"method": "open_document", "path": "other.pen"})"));
    // Exactly one step up: taking in the new file text counts as a single revision, and the next
    // line shows that the session holds that text.
    EXPECT_EQ(m_workspace.sessions().at(m_id).revision, before + 1);
    EXPECT_NE(m_workspace.sessions().at(m_id).document.source().find("\"g\""), std::string::npos);
}

}
