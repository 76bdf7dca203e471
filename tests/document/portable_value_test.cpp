/*
 * Checks how a document that draws on another file is turned into one that stands alone. The
 * fixture writes real files to a temporary folder, because a relative import needs a file beside
 * the document. Its tests open a document there, pass it to portable_value and compare the
 * resulting JSON with what was put in. The last test skips documents and calls identities
 * directly, to force a clash between generated ids.
 */
#include "document/portable_value.h"
#include "foundation/json_reader.h"
#include "support/files.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace {

using test_files::TempFolder;
using test_files::write_file;

json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

class PortableValue : public testing::Test {
protected:
    Document document(std::string text)
    {
        // The text is written before it is moved into from_bytes; the other order would write a
        // moved-from string.
        write_file(m_folder.path() / "deck.lumo", text);
        return Document::from_bytes(m_folder.path() / "deck.lumo", std::move(text)).release_value();
    }

    TempFolder m_folder { "lumora-portable" };
};

TEST_F(PortableValue, KeepsADocumentWithoutLibrariesAsItIs)
{
    auto const doc = document(R"({"version": "2.8", "variables": {"c": {"type": "color", "value": "#fff"}},
        "children": [{"id": "k", "type": "frame", "reusable": true},
            {"id": "s", "type": "frame", "children": [{"id": "i", "type": "ref", "ref": "k"}]}]})");
    auto const portable = component_imports::portable_value(doc);
    ASSERT_THAT(portable, IsOk());
    EXPECT_EQ(portable.value(), doc.value());
}

TEST_F(PortableValue, FlattensInstancesAndMovesLocksAndCommentsToTheNewIds)
{
    // The library goes to disk before the document is opened, so that the import has a file to
    // resolve to.
    write_file(m_folder.path() / "brand.lumo", R"({"version": "2.8", "children": [{"id": "card", "type": "frame",
        "reusable": true, "children": [{"id": "label", "type": "text", "content": "Card"}]}]})");
    auto const doc = document(R"({"version": "2.8", "imports": {"brand": "brand.lumo"},
        "variables": {"c": {"type": "color", "value": "#fff"}},
        "metadata": {"tessary": {"version": 1, "layerLocks": {"i/label": true, "s": false},
            "comments": [{"id": "c1", "text": "Look", "target": "i/label", "root": "s", "resolved": false,
                "author": "You"}]}},
        "children": [{"id": "s", "type": "frame", "children": [
            {"id": "i", "type": "ref", "ref": "brand:card", "descendants": {"label": {"content": "Mine"}}},
            {"id": "own", "type": "text", "content": "Own"}]}]})");
    // A failed import stops the test here, so a later mismatch points at the flattening and not at
    // loading.
    ASSERT_TRUE(doc.libraries().errors.empty());
    auto const portable = component_imports::portable_value(doc);
    ASSERT_THAT(portable, IsOk());
    auto const& value = portable.value();
    EXPECT_FALSE(value.contains("imports"));
    // The variables go along with the imports, while the document without libraries above keeps
    // its own.
    EXPECT_FALSE(value.contains("variables"));

    auto const& slide = value["children"][0];
    EXPECT_EQ(slide["id"], json::Value("s"));
    auto const& instance = slide["children"][0];
    EXPECT_FALSE(instance.contains("ref"));
    EXPECT_FALSE(instance.contains("descendants"));
    auto const& label = instance["children"][0];
    EXPECT_EQ(label["content"], json::Value("Mine"));
    auto const label_id = std::string(label["id"].as_string());
    EXPECT_TRUE(label_id.starts_with("ts_"));
    // The 19 characters are the prefix ts_ and 16 more.
    EXPECT_EQ(label_id.size(), 19u);
    // Every node below a slide takes a fresh id, the document's own too.
    EXPECT_NE(slide["children"][1]["id"], json::Value("own"));
    EXPECT_NE(instance["id"], json::Value("i"));

    auto const& tessary = value["metadata"]["tessary"];
    // The lock on i/label, a path through the instance, is now keyed by the label's new id. The
    // slide keeps its id, so its lock stays under s. Comparing whole objects also rules out a
    // leftover i/label key.
    EXPECT_EQ(
        tessary["layerLocks"], json::Value::object({ { label_id, json::Value(true) }, { "s", json::Value(false) } }));
    EXPECT_EQ(tessary["comments"][0]["target"], json::Value(label_id));
    EXPECT_EQ(tessary["comments"][0]["root"], json::Value("s"));

    // The same text always gives the same ids.
    EXPECT_EQ(component_imports::portable_value(doc).value(), value);
}

TEST(PortableIdentities, TakeTheNextCandidateWhenOneIsTaken)
{
    Node const node { "root", parse(R"({"type": "frame"})"), { Node { "a", parse(R"({"type": "frame"})"), {} } } };
    native::PathIds ids;
    std::unordered_set<std::string> used { "root" };
    component_imports::portable::identities(node, true, "seed", ids, used);
    auto const first = ids.at("a");

    native::PathIds again;
    // Tree and seed are the same as before; the one difference is that the first answer for a is
    // already in use.
    std::unordered_set<std::string> taken { "root", first };
    component_imports::portable::identities(node, true, "seed", again, taken);
    // The root keeps its id even though the set already holds it.
    EXPECT_EQ(again.at("root"), "root");
    EXPECT_NE(again.at("a"), first);
    EXPECT_TRUE(again.at("a").starts_with("ts_"));
}

}
