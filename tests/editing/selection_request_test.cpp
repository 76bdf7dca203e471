/*
 * Checks how JSON becomes the records that planning works on: a whole request, its snap settings
 * and a matrix of six numbers. Text goes through parse and then one reader, which gives either a
 * record with its defaults filled in or an error message. The readers judge shape, key names and
 * value types, and differ in what they tolerate: a snap may be an object or an array, while a
 * request must be an object. One test goes the other way and writes a default snap back to JSON.
 */
#include "editing/selection/request.h"
#include "foundation/json_reader.h"
#include "support/matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string_view>

namespace {

// The unnamed namespace gives this function internal linkage, so it does not clash with the helper
// of the same name in the planner tests. The text must be valid JSON, as the result is unwrapped
// unchecked.
json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

TEST(SelectionRequest, ReadsEveryKeyAndDefaultsTheAbsentOnes)
{
    // The null axis and name read as absent, whereas a null action or dx is an error. The snap
    // gives only objects, so its grid falls back to 0 and its tolerance to 6.
    auto const full = selection::read_request(parse(R"({"action": "align", "nodeIds": ["a", "b"], "dx": 1,
        "dy": 2.5, "alignment": "left", "axis": null, "reference": "parent", "snap": {"objects": true},
        "name": null})"));
    ASSERT_THAT(full, IsOk());
    EXPECT_EQ(full->action, selection::Action::Align);
    EXPECT_EQ(full->node_ids, (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(full->dx, 1.0);
    EXPECT_EQ(full->dy, 2.5);
    EXPECT_EQ(full->alignment, "left");
    EXPECT_EQ(full->axis, std::nullopt);
    EXPECT_EQ(full->reference, "parent");
    EXPECT_EQ(full->snap, (selection::Snap { true, 0, 6 }));
    EXPECT_EQ(full->name, std::nullopt);

    // Only action is required. Missing nodeIds give an empty list and no error here; it is the
    // planner that refuses an empty selection.
    auto const bare = selection::read_request(parse(R"({"action": "cut"})"));
    ASSERT_THAT(bare, IsOk());
    EXPECT_EQ(bare->action, selection::Action::Cut);
    EXPECT_TRUE(bare->node_ids.empty());
    EXPECT_EQ(bare->dx, 0.0);
    EXPECT_EQ(bare->snap, std::nullopt);
}

// Names are matched by exact case, so Move is unknown although move is known. Unknown keys are
// refused in the request and in its snap, so a misspelt option cannot pass unnoticed. The messages
// list the accepted names in a fixed order, so a new action or key changes the text expected here.
TEST(SelectionRequest, RefusesWhatIsNotTheRecord)
{
    struct Case {
        std::string_view name;
        std::string_view request;
        std::string_view error;
    };
    static constexpr Case cases[] = {
        { "not an object", R"([1])", "invalid type: sequence, expected struct Request" },
        { "no action", R"({"nodeIds": []})", "missing field `action`" },
        { "null action", R"({"action": null})", "invalid type: null, expected a string" },
        { "unknown action", R"({"action": "Move"})",
            "unknown variant `Move`, expected one of `move`, `align`, `distribute`, `duplicate`, `delete`, `group`, "
            "`component`, `ungroup`, `cut`" },
        { "unknown key", R"({"action": "move", "offset": 1})",
            "unknown field `offset`, expected one of `action`, `nodeIds`, `dx`, `dy`, `alignment`, `axis`, "
            "`reference`, `snap`, `name`" },
        { "null offset", R"({"action": "move", "dx": null})", "invalid type: null, expected f64" },
        { "text offset", R"({"action": "move", "dy": "1"})", "invalid type: string \"1\", expected f64" },
        { "ids not strings", R"({"action": "move", "nodeIds": [1]})", "invalid type: integer `1`, expected a string" },
        { "snap not a record", R"({"action": "move", "snap": 5})", "invalid type: integer `5`, expected struct Snap" },
        { "snap with an unknown key", R"({"action": "move", "snap": {"grid": 1, "step": 2}})",
            "unknown field `step`, expected one of `objects`, `grid`, `tolerance`" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(selection::read_request(parse(c.request)), FailsWith(c.error));
    }
}

// An array fills the fields by position: objects, grid, tolerance. Values left off the end take
// their defaults, so [true, 8] gives a grid of 8 and a tolerance of 6, and an empty array reads
// the same as an empty object.
TEST(SelectionSnap, ReadsObjectsAndArraysWithDefaults)
{
    struct Case {
        std::string_view name;
        std::string_view snap;
        selection::Snap expected;
    };
    static const Case cases[] = {
        { "empty object", "{}", { false, 0, 6 } },
        { "objects only", R"({"objects": true})", { true, 0, 6 } },
        { "all three", R"({"objects": false, "grid": 10, "tolerance": 0.5})", { false, 10, 0.5 } },
        { "empty array", "[]", { false, 0, 6 } },
        { "array of two", "[true, 8]", { true, 8, 6 } },
        { "array of three", "[true, 8, 2]", { true, 8, 2 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const snap = selection::read_snap(parse(c.snap));
        ASSERT_THAT(snap, IsOk());
        EXPECT_EQ(*snap, c.expected);
    }
}

// Leaving a value out gives its default, but null does not. An array may be shorter than three
// values but not longer: a fourth is an error and is not dropped.
TEST(SelectionSnap, RefusesNullsExtraValuesAndWrongTypes)
{
    struct Case {
        std::string_view name;
        std::string_view snap;
        std::string_view error;
    };
    static constexpr Case cases[] = {
        { "null tolerance", R"({"tolerance": null})", "invalid type: null, expected f64" },
        { "null objects", R"({"objects": null})", "invalid type: null, expected a boolean" },
        { "four values", "[true, 1, 2, 3]", "invalid length 4, expected fewer elements in array" },
        { "text grid in an array", R"([false, "1"])", "invalid type: string \"1\", expected f64" },
        { "a text", R"("grid")", "invalid type: string \"grid\", expected struct Snap" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(selection::read_snap(parse(c.snap)), FailsWith(c.error));
    }
}

// Default values are written out, not omitted, so the output does not depend on its reader
// assuming the same ones.
TEST(SelectionSnap, WritesAllThreeKeys)
{
    EXPECT_EQ(selection::to_json(selection::Snap {}), parse(R"({"grid": 0.0, "objects": false, "tolerance": 6.0})"));
}

// Unlike a snap, a matrix has no defaults and no object form, so five numbers are refused and not
// padded to six. Whole, fractional and negative numbers may be mixed.
TEST(SelectionMatrix, NeedsExactlySixNumbers)
{
    ASSERT_THAT(selection::read_matrix(parse("[1, 0, 0, 1, 10.5, -3]")), IsOk());
    EXPECT_EQ(*selection::read_matrix(parse("[1, 0, 0, 1, 10.5, -3]")), (selection::Matrix { 1, 0, 0, 1, 10.5, -3 }));
    EXPECT_THAT(
        selection::read_matrix(parse("[1, 0, 0, 1, 0]")), FailsWith("invalid length 5, expected an array of length 6"));
    EXPECT_THAT(selection::read_matrix(parse("{}")), FailsWith("invalid type: map, expected an array of length 6"));
    // With null in the last place the array still has six entries, so this passes the length check
    // and fails on the type of the entry.
    EXPECT_THAT(selection::read_matrix(parse("[1, 0, 0, 1, 0, null]")), FailsWith("invalid type: null, expected f64"));
}

}
