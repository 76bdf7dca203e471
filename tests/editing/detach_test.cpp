/*
 * Checks how detaching a component instance yields a Replace operation holding what the instance
 * shows, and how applying that operation gives the content ids of its own. The fixture builds a
 * fresh document and lock table for each test. The first test follows the whole path, from detach
 * through the operation's node to the edited document. The others cover an instance's own lock key
 * and the targets that are refused.
 */
#include "editing/apply.h"
#include "editing/detach.h"
#include "support/documents.h"
#include "support/matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace {

// A card component whose title and body are named in its reading order and its table, two
// instances of it on a slide (inst1 with a title override, inst2 carrying "locked": false), an
// instance inside a locked group, and a nested component.
constexpr std::string_view k_components = R"([
    {"id": "card", "type": "frame", "reusable": true, "width": 200, "height": 100,
        "semantic": {"readingOrder": ["title", "body"]},
        "table": {"rows": [{"cells": [{"nodeId": "title"}, {"nodeId": "body"}]}]},
        "children": [
            {"id": "title", "type": "text", "content": "Title"},
            {"id": "body", "type": "frame", "children": [{"id": "line", "type": "text", "content": "Body"}]},
            {"id": "badge", "type": "frame", "reusable": true}]},
    {"id": "s1", "type": "frame", "children": [
        {"id": "inst1", "type": "ref", "ref": "card", "x": 10, "descendants": {"title": {"content": "Hello"}}},
        {"id": "inst2", "type": "ref", "ref": "card", "locked": false},
        {"id": "lg", "type": "group", "children": [{"id": "inst3", "type": "ref", "ref": "card"}]}]}])";

class Detach : public testing::Test {
protected:
    // The first lock names an element inside an instance by its path and must reach the detached
    // content. The second locks a group, which makes inst3 locked through its parent.
    Document m_document = test_documents::document_of(k_components, R"({"inst1/body": true, "lg": true})");
};

TEST_F(Detach, ReplacesAnInstanceByWhatItShows)
{
    auto const detached = authoring::detach(m_document, "inst1");
    ASSERT_THAT(detached, IsOk());
    auto const& replace = std::get<editing::Operation::Replace>(detached->kind);
    EXPECT_EQ(replace.target, "inst1");
    EXPECT_EQ(replace.handle, std::optional<std::string>("content"));
    auto const& node = replace.node;
    EXPECT_FALSE(node.contains("id"));
    EXPECT_FALSE(node.contains("ref"));
    // Locking body does not lock the instance around it, so the root gets no lock key.
    EXPECT_FALSE(node.contains("locked"));
    // The component itself is reusable; the flag is set to false so that the detached content is
    // not a second component.
    EXPECT_EQ(node["reusable"], json::Value(false));
    EXPECT_EQ(node["type"], json::Value("frame"));
    EXPECT_EQ(node["children"][0]["content"], json::Value("Hello"));
    // body is locked through the lock table, and so is everything under it.
    EXPECT_EQ(node["children"][1]["locked"], json::Value(true));
    EXPECT_EQ(node["children"][1]["children"][0]["locked"], json::Value(true));
    EXPECT_EQ(node["children"][2]["reusable"], json::Value(false));

    auto const edited = editing::apply(m_document, std::span(&*detached, 1), "seed");
    ASSERT_THAT(edited, IsOk());
    auto const& root = *edited->document.raw_node("inst1");
    EXPECT_FALSE(root.contains("ref"));
    auto const title = root["children"][0]["id"];
    auto const body = root["children"][1]["id"];
    ASSERT_TRUE(title.is_string());
    EXPECT_NE(title, json::Value("title"));
    EXPECT_NE(title, json::Value("inst1/title"));
    // Both references held the component's ids, so they must follow the new ones to keep pointing
    // inside the detached content.
    EXPECT_EQ(root["semantic"]["readingOrder"], json::Value::array({ title, body }));
    EXPECT_EQ(root["table"]["rows"][0]["cells"][0]["nodeId"], title);
    EXPECT_EQ(root["table"]["rows"][0]["cells"][1]["nodeId"], body);
}

TEST_F(Detach, KeepsAnUnlockedInstancesOwnLockKey)
{
    // inst2 writes "locked": false itself, and that key survives, unlike inst1, which has none.
    auto const detached = authoring::detach(m_document, "inst2");
    ASSERT_THAT(detached, IsOk());
    EXPECT_EQ(std::get<editing::Operation::Replace>(detached->kind).node["locked"], json::Value(false));
}

TEST_F(Detach, RefusesWhatIsNoPhysicalUnlockedInstance)
{
    struct Case {
        std::string_view target;
        std::string_view error;
    };
    // A slash in the target is enough for the first message: ghost/title gets it, although ghost
    // alone is reported as not found.
    static constexpr Case cases[] = {
        { "inst1/title", "Detach a physical component instance" },
        { "ghost/title", "Detach a physical component instance" },
        { "ghost", "Instance not found" },
        { "card", "Choose a component instance" },
        { "inst3", "Instance is locked; unlock it before detaching" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_THAT(authoring::detach(m_document, c.target), FailsWith(c.error));
    }
}

}
