/*
 * Plans style changes for selected nodes and compares the resulting update operations, or the
 * error text, with literal expectations; it also checks copying a node's style and rewriting image
 * URLs. The fixture parses one small document, and its helper joins two JSON fragments into a
 * request, plans it against that document and turns the operations back into JSON. Cases therefore
 * compare a whole plan, including which nodes get no operation. No test applies a plan, so the
 * cases of a test all start from the same nodes.
 */
#include "editing/operation.h"
#include "editing/selection/styles.h"
#include "foundation/json_reader.h"
#include "support/matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace {

// The result is released without looking at it for an error, so callers have to pass valid JSON.
json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

// A slide holding a rectangle, a text, a rectangle whose stroke uses a variable, a locked box
// and a frame without a type of its own.
constexpr std::string_view k_slide = R"([
    {"id": "s1", "type": "frame", "children": [
        {"id": "r", "type": "rectangle", "stroke": {"fill": "#000000", "thickness": 1, "align": "inside"}},
        {"id": "t", "type": "text", "content": "Hi", "fontSize": 12, "fill": "#111111"},
        {"id": "v", "type": "rectangle", "stroke": {"fill": "$ink", "thickness": 1, "align": "inside"}},
        {"id": "L", "type": "rectangle"}]}])";

class Styles : public testing::Test {
protected:
    // Both arguments are spliced in as raw JSON: `ids` must be a complete array and `patch` a
    // complete object. `["r"]` and `{"opacity": 1}` become `{"nodeIds": ["r"], "patch":
    // {"opacity": 1}}`. TRY hands a planning error straight to the caller, where FailsWith can
    // match its text.
    Result<json::Value> update(std::string_view ids, std::string_view patch)
    {
        auto const request = parse(R"({"nodeIds": )" + std::string(ids) + R"(, "patch": )" + std::string(patch) + "}");
        return editing::to_json(TRY(productivity::update_styles(m_document, request)));
    }

    // GoogleTest builds a new fixture for each test, so this initializer gives every test a
    // document of its own. The lock on L comes from layerLocks in the metadata, not from the node.
    Document m_document = Document::parse_scoped("/deck/deck.lumo",
        R"({"version": "2.8", "variables": {"ink": {"type": "color", "value": "#222222"}},
            "metadata": {"tessary": {"version": 1, "layerLocks": {"L": true}}}, "children": )"
            + std::string(k_slide) + "}",
        "/")
                              .release_value();
};

TEST_F(Styles, AppliesEachKeyWhereItBelongs)
{
    struct Case {
        std::string_view name;
        std::string_view ids;
        std::string_view patch;
        std::string_view operations;
    };
    // A node that supports none of the keys gets no operation: fontSize alone skips the rectangle
    // r. strokeWidth 4 changes the thickness from 1 to 4, and the patch then carries the whole
    // stroke, so align and fill survive. If the patch names stroke itself, nothing is merged and
    // strokeWidth stays a key beside it.
    static constexpr Case cases[] = {
        { "text key reaches the text alone", R"(["r", "t"])", R"({"fontSize": 24})",
            R"([{"op": "update", "target": "t", "patch": {"fontSize": 24}, "unset": []}])" },
        { "shared and text keys", R"(["r", "t"])", R"({"opacity": 0.5, "fontSize": 24})",
            R"([{"op": "update", "target": "r", "patch": {"opacity": 0.5}, "unset": []},
                {"op": "update", "target": "t", "patch": {"fontSize": 24, "opacity": 0.5}, "unset": []}])" },
        { "stroke width into the stroke", R"(["r"])", R"({"strokeWidth": 4})",
            R"([{"op": "update", "target": "r", "unset": [],
                "patch": {"stroke": {"align": "inside", "fill": "#000000", "thickness": 4}}}])" },
        { "stroke keeps its variable", R"(["v"])", R"({"strokeWidth": 4, "strokeAlignment": "center"})",
            R"([{"op": "update", "target": "v", "unset": [],
                "patch": {"stroke": {"align": "center", "fill": "$ink", "thickness": 4}}}])" },
        { "a stroke of its own keeps the width apart", R"(["r"])", R"({"stroke": null, "strokeWidth": 4})",
            R"([{"op": "update", "target": "r", "patch": {"stroke": null, "strokeWidth": 4}, "unset": []}])" },
        { "variable for a ranged key", R"(["t"])", R"({"fontSize": "$big"})",
            R"([{"op": "update", "target": "t", "patch": {"fontSize": "$big"}, "unset": []}])" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const planned = update(c.ids, c.patch);
        ASSERT_THAT(planned, IsOk());
        EXPECT_EQ(*planned, parse(c.operations));
    }
}

TEST_F(Styles, HoldsRangedKeysToTheirLimits)
{
    struct Case {
        std::string_view key;
        std::string_view smallest;
        std::string_view largest;
        std::string_view below;
        std::string_view above;
    };
    // Both ends of a range are accepted, so the rejected values lie just outside: 0.09 and 10.01
    // for a lineHeight from 0.1 to 10.
    static constexpr Case cases[] = {
        { "fontSize", "1", "1000", "0.5", "1000.5" },
        { "lineHeight", "0.1", "10", "0.09", "10.01" },
        { "letterSpacing", "-100", "1000", "-100.5", "1001" },
        { "opacity", "0", "1", "-0.01", "1.01" },
        { "gap", "0", "10000", "-1", "10000.5" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.key);
        // The value goes in unquoted, which lets the same helper try a number, null, true or an
        // already quoted string.
        auto const patch
            = [&](std::string_view value) { return "{\"" + std::string(c.key) + "\": " + std::string(value) + "}"; };
        auto const error = "Invalid " + std::string(c.key) + ": enter a number from " + std::string(c.smallest) + " to "
            + std::string(c.largest);
        // Success also needs the key to apply to the text t, since a patch that no selected node
        // supports is refused.
        EXPECT_THAT(update(R"(["t"])", patch(c.smallest)), IsOk());
        EXPECT_THAT(update(R"(["t"])", patch(c.largest)), IsOk());
        // The string "big" fails here, while "$big" passes in the test above because it names a
        // variable.
        for (auto const bad :
            { c.below, c.above, std::string_view("null"), std::string_view("\"big\""), std::string_view("true") })
            EXPECT_THAT(update(R"(["t"])", patch(bad)), FailsWith(error));
    }
}

TEST_F(Styles, RefusesBadRequests)
{
    struct Case {
        std::string_view name;
        std::string_view request;
        std::string_view error;
    };
    // Some requests break two rules to pin down the order of the checks: with an ID of 3 and a
    // fontSize of 0.5, the range error wins. A locked element refuses the whole request, even
    // after a node that could have been changed.
    static constexpr Case cases[] = {
        { "no ids", R"({"patch": {"opacity": 1}})", "Select elements" },
        { "empty ids", R"({"nodeIds": [], "patch": {"opacity": 1}})", "Select 1–512 elements" },
        { "no patch", R"({"nodeIds": ["r"]})", "Provide a style patch" },
        { "empty patch", R"({"nodeIds": ["r"], "patch": {}})", "Style patch contains unsupported properties" },
        { "unknown key", R"({"nodeIds": ["r"], "patch": {"opacity": 1, "x": 3}})",
            "Style patch contains unsupported properties" },
        { "ranges before ids", R"({"nodeIds": [3], "patch": {"fontSize": 0.5}})",
            "Invalid fontSize: enter a number from 1 to 1000" },
        { "id not a string", R"({"nodeIds": [3], "patch": {"opacity": 1}})", "Invalid node ID" },
        { "locked after a good one", R"({"nodeIds": ["r", "L"], "patch": {"opacity": 1}})", "Element L is locked" },
        { "nothing applies", R"({"nodeIds": ["r", "v"], "patch": {"fontSize": 24}})",
            "No selected elements support these properties" },
        { "missing node", R"({"nodeIds": ["ghost"], "patch": {"opacity": 1}})", "Layer not found: ghost" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(productivity::update_styles(m_document, parse(c.request)), FailsWith(c.error));
    }
}

TEST_F(Styles, CopiesTheStyleKeysANodeHolds)
{
    auto const copied = productivity::copy_style(m_document, "t");
    ASSERT_THAT(copied, IsOk());
    // The id and content are left out, and the node's type comes back as the kind.
    EXPECT_EQ(*copied, parse(R"({"kind": "text", "style": {"fill": "#111111", "fontSize": 12}})"));
    EXPECT_THAT(productivity::copy_style(m_document, "ghost"), FailsWith("Node not found"));
}

TEST(RemapImages, RewritesImageUrlsAtAnyDepth)
{
    auto value = parse(R"({"fill": [{"type": "image", "url": "a.png"}, {"type": "image", "url": "b.png"}],
        "children": [{"type": "image", "url": "a.png"}]})");
    // The value is rewritten in place. Only URLs found in the map change, so b.png stays while
    // both uses of a.png are replaced, one in a fill and one in a child.
    productivity::remap_images(value, { { "a.png", "pasted/a.image" } });
    EXPECT_EQ(value, parse(R"({"fill": [{"type": "image", "url": "pasted/a.image"}, {"type": "image", "url": "b.png"}],
        "children": [{"type": "image", "url": "pasted/a.image"}]})"));
}

}
