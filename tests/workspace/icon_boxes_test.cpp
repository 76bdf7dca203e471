/*
 * Covers icons that have a stroke but no fill, and the edits that would create them. boxed_icons
 * is run on parsed JSON and variable_bindings on a parsed document, without a workspace. The
 * IconGuard fixture then writes a deck to a temporary folder, opens a session on it and sends
 * updates through workspace::mutate, so that the refusal and the session's revision can be checked
 * together.
 */
#include "editing/operation.h"
#include "foundation/json_reader.h"
#include "persistence/files.h"
#include "support/documents.h"
#include "support/matchers.h"
#include "support/workspace.h"
#include "workspace/icon_boxes.h"
#include "workspace/mutation.h"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>

namespace {

// Takes the value without looking at the error, so callers must pass valid JSON.
json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

// Null counts as absent for both properties, but false counts as a stroke. The type must match in
// case, and an icon without an id is left out because the result is a set of ids.
TEST(BoxedIcons, AreIconsWithAStrokeAndNoFill)
{
    struct Case {
        std::string_view name;
        std::string_view node;
        bool boxed;
    };
    static constexpr Case cases[] = {
        { "stroke without fill", R"({"type": "icon", "id": "i", "stroke": "#000"})", true },
        { "stroke false still counts", R"({"type": "icon", "id": "i", "stroke": false})", true },
        { "fill null", R"({"type": "icon", "id": "i", "stroke": 1, "fill": null})", true },
        { "with a fill", R"({"type": "icon", "id": "i", "stroke": "#000", "fill": "#fff"})", false },
        { "stroke null", R"({"type": "icon", "id": "i", "stroke": null})", false },
        { "no stroke", R"({"type": "icon", "id": "i"})", false },
        { "type in capitals", R"({"type": "Icon", "id": "i", "stroke": "#000"})", false },
        { "no id", R"({"type": "icon", "stroke": "#000"})", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The node sits two levels down, inside a frame, so a match also proves that nested
        // children are walked.
        auto const root
            = parse(R"({"children": [{"id": "f", "type": "frame", "children": [)" + std::string(c.node) + "]}]}");
        EXPECT_EQ(workspace::boxed_icons(root), c.boxed ? std::set<std::string> { "i" } : std::set<std::string> {});
    }
    // Only "children" is descended.
    EXPECT_TRUE(workspace::boxed_icons(parse(R"({"other": [{"type": "icon", "id": "i", "stroke": 1}]})")).empty());
}

TEST(VariableBindings, NameTheVariablesATopLevelPropertyReads)
{
    auto const document = Document::parse_scoped("/deck/deck.pen",
        R"({"version": "2.8", "variables": {"brand": {"type": "color", "value": "#f00"}, "": {"type": "color"}},
            "children": [{"id": "a", "type": "frame", "fill": "$brand", "stroke": "$missing", "name": "$",
                          "fills": [{"color": "$brand"}]}]})",
        "/")
                              .release_value();
    // stroke is left out because no variable is called missing, and the colour inside fills
    // because it is not a top-level property. "$" alone is kept, since the document declares a
    // variable with an empty name.
    EXPECT_EQ(workspace::variable_bindings(document, "a"),
        (std::map<std::string, std::string> { { "fill", "brand" }, { "name", "" } }));
    // An id or path that leads to no node gives an empty map rather than an error.
    EXPECT_TRUE(workspace::variable_bindings(document, "a/b").empty());
    EXPECT_TRUE(workspace::variable_bindings(document, "nothing").empty());
}

// An agent's edit may not leave an icon that shows as an empty box; the editor's own may.
class IconGuard : public testing::Test {
protected:
    void SetUp() override
    {
        // Icon i starts with a fill, and old is boxed from the start, so a test can tell a newly
        // boxed icon from one that was there before the edit.
        auto const path = m_temp.write("deck.pen",
            R"({"version": "2.8", "children": [{"id": "f", "type": "frame", "children": [
                {"id": "i", "type": "icon", "fill": "#000"}, {"id": "old", "type": "icon", "stroke": "#000"}]}]})");
        m_session.emplace(m_storage.open(m_storage.path(path).release_value()).release_value());
    }

    // Clears the fill and adds a stroke in one update of icon i. The expected revision is read
    // from the session at the time of the call, so the request is not out of date after an earlier
    // edit.
    Result<json::Value> unfill(std::string_view actor, std::string_view key)
    {
        auto const request = parse(R"({"idempotencyKey": ")" + std::string(key) + R"(", "expectedRevision": )"
            + std::to_string(m_session->revision) + R"(, "actor": ")" + std::string(actor) + "\"}");
        return workspace::mutate(m_storage, *m_session, request, "apply_operations", [](auto const&) {
            return workspace::batch_plan(editing::read_batch(
                parse(R"([{"op": "update", "target": "i", "patch": {"fill": null, "stroke": "#111"}}])"))
                                             .release_value());
        });
    }

    // Must stay above m_storage, which is built from its path. Members are destroyed in reverse,
    // so the session and storage go before the folder.
    test_files::TempFolder m_temp { "lumora-icons" };
    persistence::Storage m_storage { m_temp.path() };
    std::optional<persistence::Session> m_session;
};

TEST_F(IconGuard, RefusesAnAgentEditThatBoxesAnIcon)
{
    // The error names the icon and tells the agent which property to set instead.
    EXPECT_THAT(unfill("mcp", "k1"),
        FailsWith("Icon i has a stroke but no fill, so it shows as an empty box. Set the icon's color with `fill`; "
                  "`stroke` draws a border around the icon"));
    // The refusal leaves the revision at 0; the same update from "ui" then succeeds and moves it
    // to 1.
    EXPECT_EQ(m_session->revision, 0u);
    EXPECT_THAT(unfill("ui", "k2"), IsOk());
    EXPECT_EQ(m_session->revision, 1u);
}

// The deck already holds a boxed icon, yet moving its parent frame passes: an icon boxed before
// the edit does not block it.
TEST_F(IconGuard, LetsAnUnrelatedEditThroughBesideABoxedIcon)
{
    auto const request = parse(R"({"idempotencyKey": "k", "expectedRevision": 0})");
    EXPECT_THAT(workspace::mutate(m_storage, *m_session, request, "apply_operations",
                    [](auto const&) {
                        return workspace::batch_plan(
                            editing::read_batch(parse(R"([{"op": "update", "target": "f", "patch": {"x": 4}}])"))
                                .release_value());
                    }),
        IsOk());
}

}
