/*
 * Sends JSON requests to a workspace and compares the answers, or the error texts, with what a
 * small deck should give. The fixture writes the deck to a temporary folder, opens it through the
 * workspace's storage and inserts it under the id derived from its resolved path. Requests then go
 * through call(), which fills in that id, while the test for absent and unknown ids builds its
 * messages by hand and goes straight to handle().
 */
#include "foundation/json_reader.h"
#include "persistence/files.h"
#include "support/matchers.h"
#include "support/workspace.h"
#include "workspace/workspace.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using test_files::TempFolder;

json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

// Two slides, the second with a node three levels down and an instance of a component.
class DocumentQueries : public testing::Test {
protected:
    void SetUp() override
    {
        auto const path = m_temp.write("deck.pen", R"({"version": "2.8", "children": [
            {"id": "s1", "type": "frame", "children": [{"id": "t1", "type": "text", "content": "Hello there"}]},
            {"id": "s2", "type": "frame", "children": [{"id": "g", "type": "group", "children": [
                {"id": "g2", "type": "group", "children": [{"id": "deep", "type": "text", "content": "hello"}]}]},
                {"id": "use", "type": "ref", "ref": "card"}]},
            {"id": "card", "type": "frame", "reusable": true, "children": [{"id": "label", "type": "text", "content": "x"}]}]})");
        // The id and the opened document both come from this one resolved path, so the id that
        // call() sends is the one the document was inserted under.
        auto const resolved = m_workspace.storage().path(path).release_value();
        m_id = persistence::document_id(resolved);
        m_workspace.insert(m_id, m_workspace.storage().open(resolved).release_value());
    }

    // The keys are pasted in as raw JSON members without braces: "query": "hello" is appended
    // after the method and documentId, with a comma added only when there are keys. Nothing is
    // escaped, so callers must pass well-formed members.
    Result<json::Value> call(std::string_view method, std::string_view keys = "")
    {
        return m_workspace.handle(parse(R"({"method": ")" + std::string(method) + R"(", "documentId": ")" + m_id + "\""
            + (keys.empty() ? "" : ", ") + std::string(keys) + "}"));
    }

    // Must stay above m_workspace: members are initialised in declaration order, and the workspace
    // is created from this folder's path.
    TempFolder m_temp { "lumora-queries" };
    workspace::Workspace m_workspace
        = workspace::Workspace::create(m_temp.path(), m_temp.path() / "out").release_value();
    std::string m_id;
};

TEST_F(DocumentQueries, LocateNodesFindsTheRootThatHoldsEachEntry)
{
    // Five entries give four answers: "nothing" is dropped without an error, while the repeated
    // "deep" is answered twice and the request order is kept. The label is defined under "card",
    // but "use/label" reports "s2", the root that holds the instance.
    auto const located = call("locate_nodes", R"("nodeIds": ["deep", "nothing", "use/label", "s1", "deep"])");
    ASSERT_THAT(located, IsOk());
    EXPECT_EQ(
        located.value(), parse(R"({"nodes": [{"path": "deep", "rootId": "s2"}, {"path": "use/label", "rootId": "s2"},
        {"path": "s1", "rootId": "s1"}, {"path": "deep", "rootId": "s2"}]})"));

    // One id repeated 512 times fills the limit exactly, and one more is refused, so the limit
    // counts entries and not distinct nodes.
    std::string ids;
    for (int n = 0; n < 512; ++n)
        ids += std::string(n ? ", " : "") + "\"t1\"";
    EXPECT_THAT(call("locate_nodes", R"("nodeIds": [)" + ids + "]"), IsOk());
    EXPECT_THAT(call("locate_nodes", R"("nodeIds": [)" + ids + R"(, "t1"])"), FailsWith("Select up to 512 elements"));
    EXPECT_THAT(call("locate_nodes"), FailsWith("invalid type: null, expected a sequence"));
    EXPECT_THAT(
        call("locate_nodes", R"("nodeIds": ["a", 2])"), FailsWith("invalid type: integer `2`, expected a string"));
}

TEST_F(DocumentQueries, ReadingMethodsNeedAnOpenDocument)
{
    for (auto const* method : { "get_document_state", "get_document_spec", "get_review", "get_studio", "search_text",
             "locate_nodes", "query_nodes" }) {
        SCOPED_TRACE(method);
        EXPECT_THAT(m_workspace.handle(json::Value::object({ { "method", json::Value(method) } })),
            FailsWith("Missing string field documentId"));
        // An id that was never inserted gives a different error from a missing one.
        EXPECT_THAT(m_workspace.handle(json::Value::object(
                        { { "method", json::Value(method) }, { "documentId", json::Value("gone") } })),
            FailsWith("Document not open; call open_document first"));
    }
}

TEST_F(DocumentQueries, AnswersCarryTheRevisionTheyWereReadAt)
{
    auto const found = call("search_text", R"("query": "hello")");
    ASSERT_THAT(found, IsOk());
    // Matches both "Hello there" and "hello", so the search ignores case. The revision is 0
    // because nothing was edited after the insert.
    EXPECT_EQ(found.value()["count"], json::Value(2));
    EXPECT_EQ(found.value()["revision"], json::Value(0));
    EXPECT_THAT(call("search_text", R"("query": "")"), FailsWith("Enter 1–4,096 bytes of search text"));

    auto const state = call("get_document_state");
    ASSERT_THAT(state, IsOk());
    EXPECT_EQ(state.value()["documentId"], json::Value(m_id));
    EXPECT_EQ(call("get_studio").value()["comments"], json::Value::empty_array());
    EXPECT_EQ(call("get_document_spec").value()["native"], json::Value(false));
}

}
