/*
 * Checks the listing of a document's reusable components and of the refs that use them, and the
 * rule for which keys of a ref count as overrides. Expected listings are written as JSON text and
 * compared as whole trees, so a missing or an extra key fails the test. The override rule is
 * tested on bare nodes, which need no document around them.
 */
#include "document/components.h"
#include "foundation/json_reader.h"
#include "support/documents.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Takes the value without testing for an error, so the text passed in must be valid strict JSON.
json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

TEST(Components, ListsComponentsAndInstancesInWalkOrder)
{
    // The node i2 is reusable and also a ref, so it belongs in both lists. badge lies inside card,
    // which makes card its rootId, and as it has no name its label falls back to its type, frame.
    auto const document = test_documents::document_of(R"([
        {"id": "card", "type": "frame", "reusable": true, "name": "Card", "width": 200, "children": [
            {"id": "badge", "type": "frame", "reusable": true, "height": 10}]},
        {"id": "s1", "type": "frame", "children": [
            {"id": "i1", "type": "ref", "ref": "card", "x": 1, "y": 2, "fill": "$ink", "descendants": {}},
            {"id": "i2", "type": "ref", "ref": "badge", "reusable": true, "name": "Pin"}]}])");
    auto const listed = authoring::components(document);
    EXPECT_EQ(listed["components"], parse(R"([
        {"height": null, "id": "card", "kind": "frame", "label": "Card", "name": "Card", "rootId": "card", "width": 200},
        {"height": 10, "id": "badge", "kind": "frame", "label": "frame", "name": null, "rootId": "card", "width": null},
        {"height": null, "id": "i2", "kind": "ref", "label": "Pin", "name": "Pin", "rootId": "s1", "width": null}])"));
    EXPECT_EQ(listed["instances"], parse(R"([
        {"componentId": "card", "id": "i1", "name": null, "overrides": ["fill"], "rootId": "s1"},
        {"componentId": "badge", "id": "i2", "name": "Pin", "overrides": ["reusable"], "rootId": "s1"}])"));
    EXPECT_EQ(listed["themes"], json::Value());
    EXPECT_EQ(listed["variables"], json::Value());
}

TEST(Components, OverridesLeaveOutPlacementAndAnEmptyDescendants)
{
    struct Case {
        std::string_view name;
        std::string_view node;
        std::vector<std::string> keys;
    };
    // In the second case fill stands before descendants in the text but after it in the expected
    // keys: the result does not follow the order of the text.
    Case const cases[] = {
        { "empty descendants", R"({"id": "i", "type": "ref", "ref": "c", "x": 1, "y": 2, "fill": "#fff",
            "descendants": {}})",
            { "fill" } },
        { "descendants with entries", R"({"id": "i", "type": "ref", "ref": "c", "fill": "#fff",
            "descendants": {"t": {"content": "A"}}})",
            { "descendants", "fill" } },
        { "placement only", R"({"id": "i", "type": "ref", "ref": "c", "name": "n", "locked": true, "enabled": true,
            "rotation": 4, "layoutPosition": "free"})",
            {} },
        { "not an object", "[1]", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(authoring::overrides(parse(c.node)), c.keys);
    }
}

}
