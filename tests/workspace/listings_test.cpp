/*
 * Sends JSON requests to a workspace over a temporary folder and checks the replies that list
 * icons and the slides of a presentation. The fixture parses the request text and hands it to the
 * workspace. Icon replies are compared with the renderer's own icon table, while the presentation
 * test writes a document and inserts it under the id computed from its resolved path, before a
 * request names that id.
 */
#include "foundation/json_reader.h"
#include "persistence/files.h"
#include "render/shapes/icons.h"
#include "support/matchers.h"
#include "support/workspace.h"
#include "workspace/listings.h"
#include "workspace/workspace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace {

using test_files::TempFolder;

json::Value parse(std::string_view text)
{
    // Takes the value without checking for an error, so it suits only text known to be valid JSON.
    return json::read_strict(text).release_value();
}

class Listings : public testing::Test {
protected:
    Result<json::Value> call(std::string_view text) { return m_workspace.handle(parse(text)); }

    // Declared before the workspace, whose initializer reads its path; members are initialized in
    // declaration order.
    TempFolder m_temp { "lumora-listings" };
    workspace::Workspace m_workspace
        = workspace::Workspace::create(m_temp.path(), m_temp.path() / "out").release_value();
};

TEST_F(Listings, FindsIconsByNameWhateverTheCaseOfTheQuery)
{
    auto const lower = call(R"({"method": "get_icons", "query": "arrow"})");
    ASSERT_THAT(lower, IsOk());
    auto const& icons = lower.value()["icons"];
    // Without enough matches the loop below could pass while checking nothing.
    ASSERT_GT(icons.size(), 10u);
    EXPECT_LE(icons.size(), workspace::MAX_LISTED_ICONS);
    for (auto const& name : icons.as_array())
        EXPECT_NE(name.as_string().find("arrow"), std::string_view::npos) << name.as_string();
    EXPECT_FALSE(lower.value().contains("paths"));

    auto const upper = call(R"({"method": "get_icons", "query": "ARROW"})");
    ASSERT_THAT(upper, IsOk());
    EXPECT_EQ(upper.value(), lower.value());
}

TEST_F(Listings, ListsAtMostTheFirstIconsInNameOrder)
{
    auto const& table = render::icon_table().as_object();
    // The table must exceed the limit, or a cut list would look the same as a full one.
    ASSERT_GT(table.size(), workspace::MAX_LISTED_ICONS);
    // A query that is not text counts as no query: 7 must list the same icons as a request without
    // the key.
    for (auto const* request : { R"({"method": "get_icons"})", R"({"method": "get_icons", "query": 7})" }) {
        SCOPED_TRACE(request);
        auto const reply = call(request);
        ASSERT_THAT(reply, IsOk());
        auto const& icons = reply.value()["icons"];
        ASSERT_EQ(icons.size(), workspace::MAX_LISTED_ICONS);
        EXPECT_EQ(icons[0].as_string(), std::string_view(table.front().key));
        EXPECT_EQ(icons[255].as_string(), std::string_view(table[255].key));
    }
    auto const none = call(R"({"method": "get_icons", "query": "no such icon at all"})");
    EXPECT_EQ(none.value(), parse(R"({"icons": []})"));
}

TEST_F(Listings, GivesTheOutlinesWhenAsked)
{
    auto const reply = call(R"({"method": "get_icons", "query": "arrow-right", "includePaths": true})");
    ASSERT_THAT(reply, IsOk());
    auto const& paths = reply.value()["paths"];
    ASSERT_EQ(paths.size(), reply.value()["icons"].size());
    EXPECT_EQ(paths["arrow-right"], render::icon_table()["arrow-right"]);
}

TEST_F(Listings, AnswersThePresentationOfAnOpenDocument)
{
    // "b" comes first in the text and has the smaller x, yet "a" with y 0 must be the first slide,
    // ahead of "b" with y 10.
    auto const path = m_temp.write("deck.pen", R"({"version": "2.8", "children": [
        {"id": "b", "type": "frame", "x": 0, "y": 10}, {"id": "a", "type": "frame", "x": 500, "y": 0}]})");
    auto const resolved = m_workspace.storage().path(path).release_value();
    auto const id = persistence::document_id(resolved);
    m_workspace.insert(id, m_workspace.storage().open(resolved).release_value());

    auto const reply = call(R"({"method": "get_presentation", "documentId": ")" + id + "\"}");
    ASSERT_THAT(reply, IsOk());
    EXPECT_EQ(reply.value()["slides"][0]["id"], json::Value("a"));
    EXPECT_EQ(reply.value()["slides"][1]["id"], json::Value("b"));
    EXPECT_EQ(reply.value()["documentId"], json::Value(id));
    EXPECT_EQ(reply.value()["revision"], json::Value(0));
    EXPECT_THAT(call(R"({"method": "get_presentation", "documentId": "closed"})"),
        FailsWith("Document not open; call open_document first"));
}

}
