/*
 * Checks what a workspace answers when it is asked for nodes of an open document: which nodes a
 * request selects, how deep their trees go and when it is refused. The fixture writes a small deck
 * into a temporary folder, derives the document id from the resolved path and inserts the opened
 * document under that id, so that a request naming the id finds it. Tests hand JSON fragments to
 * query(), which wraps them into a request, and compare the nodes that come back. The size limit
 * needs a far larger document, so its test builds a workspace of its own.
 */
#include "foundation/json_reader.h"
#include "persistence/files.h"
#include "support/matchers.h"
#include "support/workspace.h"
#include "workspace/node_queries.h"
#include "workspace/workspace.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using test_files::TempFolder;

json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

// A deck with a group of three, a text without children, a component and an instance of it.
class NodeQueries : public testing::Test {
protected:
    // The file has to exist before its path is resolved and opened. Id and document come from the
    // same resolved path, which keeps the two in step.
    void SetUp() override
    {
        auto const path
            = m_temp.write("deck.pen", R"({"version": "2.8", "variables": {"ink": {"type": "color", "value": "#123"}},
            "children": [
            {"id": "s1", "type": "frame", "name": "Main title", "children": [
                {"id": "g", "type": "group", "name": "Subtitle", "children": [
                    {"id": "a", "type": "rectangle"}, {"id": "b", "type": "rectangle"}, {"id": "c", "type": "rectangle"}]},
                {"id": "t", "type": "text", "name": "Title", "content": "Hi", "fill": "$ink"}]},
            {"id": "card", "type": "frame", "reusable": true, "name": "Card", "children": [{"id": "label", "type": "text", "content": "x"}]},
            {"id": "use", "type": "ref", "ref": "card"}]})");
        auto const resolved = m_workspace.storage().path(path).release_value();
        m_id = persistence::document_id(resolved);
        m_workspace.insert(m_id, m_workspace.storage().open(resolved).release_value());
    }

    // Takes the inside of a JSON object without its braces: "depth": 0 becomes {"documentId":
    // "<id>", "depth": 0}. The comma is left out for empty keys, because a trailing comma is not
    // valid JSON.
    Result<json::Value> query(std::string_view keys)
    {
        return m_workspace.query(
            parse(R"({"documentId": ")" + m_id + "\"" + (keys.empty() ? "" : ", ") + std::string(keys) + "}"));
    }

    // The "path"s of an answer's nodes.
    static std::string paths(json::Value const& answer)
    {
        // A space follows each path, the last one too, so expected strings end in a space, as in
        // "s1 card use ".
        std::string out;
        for (auto const& node : answer["nodes"].as_array())
            out += std::string(node["path"].as_string()) + " ";
        return out;
    }

    // Must stay declared before m_workspace, whose initializer reads its path; members are
    // initialized in order of declaration.
    TempFolder m_temp { "lumora-queries" };
    workspace::Workspace m_workspace
        = workspace::Workspace::create(m_temp.path(), m_temp.path() / "out").release_value();
    std::string m_id;
};

// A whole number outside the upper depth bound or the limit's range is an error, while a negative,
// fractional or quoted value falls back to the default.
TEST_F(NodeQueries, RefusesOutOfRangeOptionsAndCountsOthersAsDefaults)
{
    struct Case {
        std::string_view name;
        std::string_view keys;
        std::string_view error;
    };
    // In the case with a number among the ids, limit 1 would keep just "s1", yet the number behind
    // it is still refused: the types of the whole list are checked before the limit cuts it.
    static constexpr Case cases[] = {
        { "depth 7", R"("depth": 7)", "Query depth must be <=6" },
        { "limit 0", R"("limit": 0)", "Query limit must be 1–200" },
        { "limit 201", R"("limit": 201)", "Query limit must be 1–200" },
        { "a number among the ids, even past the limit", R"("nodeIds": ["s1", 1], "limit": 1)",
            "nodeIds must contain strings" },
        { "an id no node has", R"("nodeIds": ["nothing"])", "Node not found" },
        { "a missing instance descendant", R"("nodeIds": ["use/nothing"])", "Instance descendant not found" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(query(c.keys), FailsWith(c.error));
    }
    // If "1" or 1.0 were taken as a limit of 1, the answer would hold "s1 " alone instead of the
    // three roots.
    for (auto const* keys : { R"("depth": -1, "limit": "1")", R"("depth": 2.5, "limit": 1.0)", R"("depth": "6")" }) {
        SCOPED_TRACE(keys);
        auto const answer = query(keys);
        ASSERT_THAT(answer, IsOk());
        EXPECT_EQ(paths(answer.value()), "s1 card use ");
        // Depth 2: the group's children are listed, their own (none) not cut.
        EXPECT_EQ(answer.value()["nodes"][0]["node"]["children"][0]["children"].size(), 3u);
    }
    // Calls the workspace directly, since query() fills in the id of the open document.
    EXPECT_THAT(m_workspace.query(parse(R"({"documentId": "closed"})")),
        FailsWith("Document not open; call open_document first"));
}

TEST_F(NodeQueries, SelectsByIdsByNameOrTheRoots)
{
    struct Case {
        std::string_view name;
        std::string_view keys;
        std::string_view paths;
        bool truncated;
    };
    // Ids win over a name search, and a name search over the roots. Repeated ids give repeated
    // nodes. The needle "TITLE" matches "Main title", "Subtitle" and "Title"; the empty needle
    // skips a, b, c, label and use, which have no name.
    static constexpr Case cases[] = {
        { "roots", "", "s1 card use ", false },
        { "ids twice", R"("nodeIds": ["t", "t"])", "t t ", false },
        { "an unknown id past the limit is never looked up", R"("nodeIds": ["t", "nothing"], "limit": 1)", "t ", true },
        { "ids given as text are ignored", R"("nodeIds": "t", "nameContains": "TITLE")", "s1 g t ", false },
        { "names in pre-order, case ignored", R"("nameContains": "TITLE")", "s1 g t ", false },
        { "an empty needle takes every named node", R"("nameContains": "")", "s1 g t card ", false },
        { "limit", R"("limit": 2)", "s1 card ", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const answer = query(c.keys);
        ASSERT_THAT(answer, IsOk());
        EXPECT_EQ(paths(answer.value()), c.paths);
        EXPECT_EQ(answer.value()["truncated"], json::Value(c.truncated));
        EXPECT_EQ(answer.value()["documentId"], json::Value(m_id));
        // No edit has been made since the document was opened, so its revision is still 0.
        EXPECT_EQ(answer.value()["revision"], json::Value(0));
    }
}

TEST_F(NodeQueries, CutsStoredAndExpandedTreesAtTheDepth)
{
    // At depth 0 the group keeps an empty list and the number of children cut, 3. The text never
    // had children, so it gets no count.
    auto const group = query(R"("nodeIds": ["g", "t"], "depth": 0)").release_value();
    EXPECT_EQ(group["nodes"][0]["node"]["children"], json::Value::empty_array());
    EXPECT_EQ(group["nodes"][0]["node"]["childrenOmitted"], json::Value(3));
    EXPECT_FALSE(group["nodes"][1]["node"].contains("childrenOmitted"));
    // The stored form keeps the variable's name; the resolved form below holds its value, #123.
    EXPECT_EQ(group["nodes"][1]["node"]["fill"], json::Value("$ink"));

    auto const resolved = query(R"("nodeIds": ["t", "use/label"], "resolved": true, "depth": 0)").release_value();
    auto const& text = resolved["nodes"][0]["node"];
    EXPECT_EQ(text["data"]["fill"], json::Value("#123"));
    // Unlike the stored form, the expanded one carries the count even when it is 0.
    EXPECT_EQ(text["childrenOmitted"], json::Value(0));
    EXPECT_EQ(text.size(), 4u);
    // The path of a node inside an instance is the instance's id, a slash and the id the node has
    // in the component.
    EXPECT_EQ(resolved["nodes"][1]["node"]["path"], json::Value("use/label"));

    // An instance is stored without children; expanded, it shows its component's.
    auto const stored = query(R"("nodeIds": ["use"], "depth": 1)").release_value();
    // Comparing the whole node also shows that no empty "children" and no count were added.
    EXPECT_EQ(stored["nodes"][0]["node"], parse(R"({"id": "use", "type": "ref", "ref": "card"})"));
    auto const inside = query(R"("nodeIds": ["use"], "depth": 1, "resolved": true)").release_value();
    EXPECT_EQ(inside["nodes"][0]["node"]["children"][0]["path"], json::Value("use/label"));
    // A node path is answered expanded even without "resolved".
    auto const slash = query(R"("nodeIds": ["use/label"])").release_value();
    // "label" is stored under "card" alone, so this path exists just in the expanded tree; "data"
    // is a key of the expanded form.
    EXPECT_TRUE(slash["nodes"][0]["node"].contains("data"));
}

TEST(NodeQueryBounds, RefusesAnAnswerOverTwoMebibytes)
{
    TempFolder temp { "lumora-queries" };
    std::string children;
    // 300 texts of 8000 characters make 2,400,000 bytes of content, above the 2,097,152 bytes of
    // two mebibytes.
    for (int n = 0; n < 300; ++n)
        children += std::string(n ? "," : "") + R"({"id": "n)" + std::to_string(n)
            + R"(", "type": "text", "content": ")" + std::string(8000, 'x') + "\"}";
    auto const path = temp.write(
        "big.pen", R"({"version": "2.8", "children": [{"id": "r", "type": "frame", "children": [)" + children + "]}]}");
    auto workspace = workspace::Workspace::create(temp.path(), temp.path() / "out").release_value();
    auto const resolved = workspace.storage().path(path).release_value();
    auto const id = persistence::document_id(resolved);
    workspace.insert(id, workspace.storage().open(resolved).release_value());
    EXPECT_THAT(workspace.query(parse(R"({"documentId": ")" + id + R"("})")),
        FailsWith("Query response too large; narrow the selection or reduce depth"));
    // Depth 0 leaves out the 300 children, so the same root now fits.
    EXPECT_THAT(workspace.query(parse(R"({"documentId": ")" + id + R"(", "depth": 0})")), IsOk());
}

}
