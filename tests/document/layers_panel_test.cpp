/*
 * Checks workflow::layers, which lists the layers under one root frame, or under all top-level
 * nodes, as a JSON value with a "nodes" array and a "truncated" flag. One small document with a
 * lock table serves all the tests, which list it whole, from a single root, under tight limits and
 * with requests that are refused. State is checked on entries looked up by path, so those checks
 * do not depend on position; the order itself is compared once, as a list of paths.
 */
#include "document/layers_panel.h"
#include "foundation/json_reader.h"
#include "support/documents.h"
#include "support/matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

// A slide with a hidden group, a locked group and an instance of a card whose title is locked
// through the lock table; a childless slide; and the card component.
constexpr std::string_view k_slides = R"([
    {"id": "s1", "type": "frame", "name": "Intro", "children": [
        {"id": "hidden", "type": "group", "enabled": false, "children": [{"id": "h1", "type": "text", "content": "Hi"}]},
        {"id": "lg", "type": "group", "children": [{"id": "l1", "type": "rectangle", "locked": false}]},
        {"id": "inst", "type": "ref", "ref": "card"}]},
    {"id": "s2", "type": "frame"},
    {"id": "card", "type": "frame", "reusable": true, "children": [
        {"id": "title", "type": "text", "content": "Title"}, {"id": "body", "type": "text", "content": "Body"}]}])";

class LayersPanel : public testing::Test {
protected:
    // The second argument is the lock table. Its keys are layer paths: "lg" is a node stored in
    // the tree, while "inst/title" names the title as this one instance shows it.
    Document m_document = test_documents::document_of(k_slides, R"({"lg": true, "inst/title": true})");

    // The entry of one path in a listing.
    static json::Value entry(json::Value const& listing, std::string_view path)
    {
        for (auto const& node : listing["nodes"].as_array()) {
            if (node["path"].get_string() == path)
                return node;
        }
        // A path that is not listed gives a default value instead of stopping the test, so it
        // shows up as a mismatch in the caller's comparison.
        return json::Value();
    }
};

TEST_F(LayersPanel, ListsEveryLayerInTreeOrderWithItsState)
{
    auto const listing = workflow::layers(m_document, "s1", workflow::DEFAULT_LAYERS);
    ASSERT_THAT(listing, IsOk());
    std::vector<std::string> paths;
    for (auto const& node : (*listing)["nodes"].as_array())
        paths.emplace_back(node["path"].as_string());
    EXPECT_EQ(
        paths, (std::vector<std::string> { "s1", "hidden", "h1", "lg", "l1", "inst", "inst/title", "inst/body" }));
    EXPECT_EQ((*listing)["truncated"], json::Value(false));

    // The whole entry is compared once, so a member added to or dropped from the listing fails
    // here; the checks below read single members.
    EXPECT_EQ(entry(*listing, "s1"), parse(R"({"ancestorLocked": false, "childCount": 3, "depth": 0, "enabled": true,
        "kind": "frame", "locked": false, "name": "Intro", "parent": null, "path": "s1", "rootId": "s1",
        "selfLocked": false, "visible": true})"));
    // A hidden group hides its descendants, which stay enabled.
    EXPECT_EQ(entry(*listing, "h1")["visible"], json::Value(false));
    EXPECT_EQ(entry(*listing, "h1")["enabled"], json::Value(true));
    // Depth counts from the listed root: s1 is 0, the group "hidden" is 1 and h1 is 2.
    EXPECT_EQ(entry(*listing, "h1")["depth"], json::Value(2));
    // h1 stores no name, so its text content serves as one.
    EXPECT_EQ(entry(*listing, "h1")["name"], json::Value("Hi"));
    // An element of a locked group is locked through it, whatever its own lock says.
    auto const inside = entry(*listing, "l1");
    EXPECT_EQ(inside["selfLocked"], json::Value(false));
    EXPECT_EQ(inside["ancestorLocked"], json::Value(true));
    EXPECT_EQ(inside["locked"], json::Value(true));
    // A layer of an instance is locked through the lock table, its sibling not.
    EXPECT_EQ(entry(*listing, "inst/title")["locked"], json::Value(true));
    EXPECT_EQ(entry(*listing, "inst/title")["parent"], json::Value("inst"));
    EXPECT_EQ(entry(*listing, "inst/body")["locked"], json::Value(false));
}

TEST_F(LayersPanel, ListsEveryTopLevelNodeWithoutARoot)
{
    auto const listing = workflow::layers(m_document, std::nullopt, workflow::DEFAULT_LAYERS);
    ASSERT_THAT(listing, IsOk());
    EXPECT_EQ(entry(*listing, "s2")["rootId"], json::Value("s2"));
    // "title" without a prefix is the component's own element, listed under "card"; the copy shown
    // by the instance has the path "inst/title" and belongs to s1.
    EXPECT_EQ(entry(*listing, "title")["rootId"], json::Value("card"));
}

TEST_F(LayersPanel, SaysWhenTheLimitLeftANodeOut)
{
    struct Case {
        std::string_view name;
        std::optional<std::string_view> root;
        size_t limit;
        size_t count;
        bool truncated;
    };
    // s1 lists 8 layers, s2 one and card three. A limit of 8 on s1 is reached without leaving
    // anything out, so it is not truncated; a limit of 9 over the document takes s1 and s2 and
    // drops card.
    static constexpr Case cases[] = {
        { "root with children", "s1", 1, 1, true },
        { "childless root", "s2", 1, 1, false },
        { "exactly all", "s1", 8, 8, false },
        { "one short", "s1", 7, 7, true },
        { "across roots", std::nullopt, 9, 9, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const listing = workflow::layers(m_document, c.root, c.limit);
        ASSERT_THAT(listing, IsOk());
        EXPECT_EQ((*listing)["nodes"].size(), c.count);
        EXPECT_EQ((*listing)["truncated"], json::Value(c.truncated));
    }
}

TEST_F(LayersPanel, RefusesLimitsAndRootsItCannotList)
{
    EXPECT_THAT(workflow::layers(m_document, "s1", 0), FailsWith("Layer limit must be 1–10,000"));
    EXPECT_THAT(workflow::layers(m_document, "s1", 10'001), FailsWith("Layer limit must be 1–10,000"));
    EXPECT_THAT(workflow::layers(m_document, "s1", 10'000), IsOk());
    // "lg" exists but is nested in a slide, so it gets the same refusal as an id that no node has.
    EXPECT_THAT(workflow::layers(m_document, "lg", 10), FailsWith("Choose a root frame"));
    EXPECT_THAT(workflow::layers(m_document, "nope", 10), FailsWith("Choose a root frame"));
}

}
