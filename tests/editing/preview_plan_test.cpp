/*
 * Checks the batch_preview functions that work out what a batch of edits touches: the window of
 * roots to render, the box to focus on, the changed nodes and roots, and the old values the edits
 * would overwrite. The tests are mostly tables of cases whose JSON text goes through parse or
 * batch_of, with SCOPED_TRACE naming the case that fails. Tests of roots and labels first run
 * editing::apply, because those functions compare the document before the edit with the one after
 * it.
 */
#include "editing/apply.h"
#include "editing/change_summary.h"
#include "editing/operation.h"
#include "editing/preview_plan.h"
#include "foundation/json_reader.h"
#include "support/documents.h"

#include <array>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using test_documents::document_of;

// The value is released without looking at the error, so the text passed in has to be valid strict
// JSON.
json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

editing::Batch batch_of(std::string_view text)
{
    return editing::read_batch(parse(text)).release_value();
}

TEST(PreviewWindow, ReadsOffsetAndLimit)
{
    struct Case {
        std::string_view name;
        std::string_view request;
        size_t offset;
        size_t limit;
    };
    // A whole number outside 1 to 8 is pulled into that range, so 0 gives 1 and 9 gives 8. A
    // negative number, a fraction or a text is not clamped but replaced by the default, so -2
    // gives 4 and not 1. The number must also be written as an integer: 2.0 falls back to 4
    // although it equals 2.
    Case const cases[] = {
        { "absent", "{}", 0, 4 },
        { "limit 0 renders one", R"({"rootLimit": 0})", 0, 1 },
        { "limit 9 renders eight", R"({"rootLimit": 9})", 0, 8 },
        { "limit 8", R"({"rootLimit": 8})", 0, 8 },
        { "negative limit", R"({"rootLimit": -2})", 0, 4 },
        { "fractional limit", R"({"rootLimit": 2.5})", 0, 4 },
        { "limit written as a float", R"({"rootLimit": 2.0})", 0, 4 },
        { "text limit", R"({"rootLimit": "x"})", 0, 4 },
        { "offset", R"({"rootOffset": 7, "rootLimit": 2})", 7, 2 },
        { "negative offset", R"({"rootOffset": -1})", 0, 4 },
        { "float offset", R"({"rootOffset": 2.0})", 0, 4 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const window = batch_preview::window(parse(c.request));
        EXPECT_EQ(window.offset, c.offset);
        EXPECT_EQ(window.limit, c.limit);
    }
}

// The matrix and the size members are pasted in as raw JSON, which lets a case pass a wrong type
// or leave out a member.
json::Value geometry(
    std::string_view path, std::string_view matrix, std::string_view size = R"("width": 300, "height": 100)")
{
    return parse(R"({"path": ")" + std::string(path) + R"(", "matrix": )" + std::string(matrix) + ", "
        + std::string(size) + "}");
}

TEST(PreviewFocus, BoxesTheChangedNodesWithAMargin)
{
    // Node "b" is left out on purpose, so records with that path must not widen the box.
    std::set<std::string, std::less<>> const changed = { "a" };
    // The expected box in page units: left, top, right, bottom, before dividing by 1920 × 1080.
    struct Case {
        std::string_view name;
        std::vector<json::Value> records;
        std::optional<std::array<double, 4>> box;
    };
    // The margin is 24 page units on each side. The first node covers 100 to 400 across and 200 to
    // 300 down, which grows to 76, 176, 424, 324. The rotated node maps its corners to x 400 to
    // 500 and y 500 to 700, so its box is 376, 476, 524, 724. Clamping comes after the margin: a
    // node at the origin would start at -24 and starts at 0.
    Case const cases[] = {
        { "one node", { geometry("a", "[1, 0, 0, 1, 100, 200]") }, { { 76, 176, 424, 324 } } },
        { "the top-left corner clamps at 0", { geometry("a", "[1, 0, 0, 1, 0, 0]", R"("width": 10, "height": 10)") },
            { { 0, 0, 34, 34 } } },
        { "past the bottom-right corner clamps at 1", { geometry("a", "[1, 0, 0, 1, 1900, 1000]") },
            { { 1876, 976, 1920, 1080 } } },
        { "a rotated node gives the box of its corners",
            { geometry("a", "[0, 1, -1, 0, 500, 500]", R"("width": 200, "height": 100)") },
            { { 376, 476, 524, 724 } } },
        { "two nodes together",
            { geometry("a", "[1, 0, 0, 1, 100, 200]"), geometry("b", "[1, 0, 0, 1, 0, 0]"),
                geometry("a", "[1, 0, 0, 1, 1000, 500]", R"("width": 10, "height": 10)") },
            { { 76, 176, 1034, 534 } } },
        { "missing sizes count as 0", { geometry("a", "[1, 0, 0, 1, 100, 200]", R"("width": "wide")") },
            { { 76, 176, 124, 224 } } },
        { "unchanged nodes do not count", { geometry("b", "[1, 0, 0, 1, 100, 200]") }, std::nullopt },
        { "a matrix of five numbers is passed over", { geometry("a", "[1, 0, 0, 1, 100]") }, std::nullopt },
        { "a matrix with a text is passed over", { geometry("a", R"([1, 0, 0, 1, 100, "x"])") }, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const focus = batch_preview::focus_box(c.records, changed, 1920, 1080);
        // With no usable record the result is null rather than an empty box, and there is nothing
        // left to compare.
        if (!c.box) {
            EXPECT_TRUE(focus.is_null());
            continue;
        }
        auto const [left, top, right, bottom] = *c.box;
        EXPECT_DOUBLE_EQ(focus["x"].as_float(), left / 1920);
        EXPECT_DOUBLE_EQ(focus["y"].as_float(), top / 1080);
        EXPECT_DOUBLE_EQ(focus["right"].as_float(), right / 1920);
        EXPECT_DOUBLE_EQ(focus["bottom"].as_float(), bottom / 1080);
    }
    // The same record that gave a box above gives null once the set of changed nodes is empty.
    EXPECT_TRUE(batch_preview::focus_box(cases[0].records, {}, 1920, 1080).is_null());
}

TEST(PreviewFocus, MergesTheFocusOfBothSides)
{
    struct Case {
        std::string_view name;
        std::string_view before;
        std::string_view after;
        std::string_view bounds;
    };
    // Each side gives its edges, and the merged box gives a corner and a size. For both sides the
    // smallest x and y are 0.1 and 0.05 and the largest right and bottom are 0.5 and 0.2, hence
    // width 0.4 and height 0.15. A box without width is null even if it has height.
    Case const cases[] = {
        { "both sides", R"({"focus": {"x": 0.1, "y": 0.1, "right": 0.3, "bottom": 0.2}})",
            R"({"focus": {"x": 0.2, "y": 0.05, "right": 0.5, "bottom": 0.15}})",
            R"({"x": 0.1, "y": 0.05, "width": 0.4, "height": 0.15000000000000002})" },
        { "a missing side contributes nothing", R"({"missing": true})",
            R"({"focus": {"x": 0, "y": 0, "right": 1, "bottom": 1}})", R"({"x": 0, "y": 0, "width": 1, "height": 1})" },
        { "neither side", R"({"focus": null})", R"({"error": "broken"})", "null" },
        { "no area", R"({"focus": {"x": 0.5, "y": 0.1, "right": 0.5, "bottom": 0.2}})", R"({"focus": null})", "null" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const bounds = batch_preview::merge_focus(parse(c.before), parse(c.after));
        auto const expected = parse(c.bounds);
        if (expected.is_null()) {
            EXPECT_TRUE(bounds.is_null());
            continue;
        }
        // Some expected values are integers and some are fractions, so both sides are read as
        // plain numbers instead of being compared as JSON values.
        for (auto const key : { "x", "y", "width", "height" })
            EXPECT_DOUBLE_EQ(*bounds[key].get_number(), *expected[key].get_number()) << key;
    }
}

TEST(PreviewChanges, TakesNodesWhoseOwnContentChanged)
{
    // A change to "children" or "descendants" alone belongs to nodes further down and does not
    // count, while "f" counts because "x" changed too. An empty field list means no change, but a
    // missing list counts as one, which is why "e" is taken and "d" is not. An id that is not text
    // is passed over.
    auto const summary = parse(R"({"nodeChanges": [
        {"id": "a", "fields": ["fill"]},
        {"id": "b", "fields": ["children"]},
        {"id": "c", "fields": ["children", "descendants"]},
        {"id": "d", "fields": []},
        {"id": "e"},
        {"id": 5, "fields": ["x"]},
        {"id": "f", "fields": ["children", "x"]}]})");
    EXPECT_EQ(batch_preview::changed_nodes(summary), (std::set<std::string, std::less<>> { "a", "e", "f" }));
}

// The gaps matter to the tests below: s2 has no name, and box has an x but no fill or y.
constexpr std::string_view k_slides = R"([
    {"id": "s1", "type": "frame", "name": "Intro", "width": 400, "height": 300, "children": [
        {"id": "box", "type": "rectangle", "width": 10, "height": 10, "x": 1}]},
    {"id": "s2", "type": "frame", "width": 400, "height": 300}])";

TEST(PreviewRoots, FindsTheRootsABatchChanges)
{
    auto const document = document_of(k_slides);
    struct Case {
        std::string_view name;
        std::string_view batch;
        std::vector<std::string> affected;
    };
    // A deleted slide is still reported although the edited document no longer has it. An inserted
    // slide gets a generated id, so the case gives just its prefix. Export names belong to no root
    // and give an empty list.
    Case const cases[] = {
        { "an update inside a slide", R"([{"op": "update", "target": "box", "patch": {"x": 5}}])", { "s1" } },
        { "an inserted slide",
            R"([{"op": "insert", "parent": "document", "node": {"type": "frame", "width": 10, "height": 10}}])",
            { "ts_" } },
        { "a deleted slide", R"([{"op": "delete", "target": "s2"}])", { "s2" } },
        { "export names only", R"([{"op": "set_export_names", "filenames": {}}])", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const edited = editing::apply(document, batch_of(c.batch), "seed");
        ASSERT_FALSE(edited.is_error()) << edited.error().full_text();
        auto const affected = batch_preview::affected_roots(document, edited.value().document);
        // The loop below indexes the expected list by the position in the actual one, so the sizes
        // have to agree first.
        ASSERT_EQ(affected.size(), c.affected.size());
        for (size_t i = 0; i < affected.size(); ++i)
            EXPECT_TRUE(affected[i].starts_with(c.affected[i])) << affected[i];
    }
}

TEST(PreviewRoots, LabelsARootByItsNameOrId)
{
    auto const document = document_of(k_slides);
    // One batch sets up two situations: s2 gains a name it did not have before, and s1 exists in
    // the old document alone.
    auto const edited = editing::apply(document,
        batch_of(
            R"([{"op": "update", "target": "s2", "patch": {"name": "Renamed"}}, {"op": "delete", "target": "s1"}])"),
        "seed");
    ASSERT_FALSE(edited.is_error()) << edited.error().full_text();
    auto const& after = edited.value().document;
    // The name after the edit comes first, then the name from before for a root that is gone, and
    // the id when neither document has a name.
    EXPECT_EQ(batch_preview::root_label(document, after, "s2"), "Renamed");
    EXPECT_EQ(batch_preview::root_label(document, after, "s1"), "Intro");
    EXPECT_EQ(batch_preview::root_label(document, document, "s2"), "s2");
}

TEST(PreviewBasis, RecordsTheValuesAnUpdateBatchOverwrites)
{
    auto const document = document_of(k_slides);
    struct Case {
        std::string_view name;
        std::string_view batch;
        std::optional<std::string_view> basis;
    };
    // The basis holds the values from before the whole batch. In the second case x goes from 1 to
    // 2 to 3, yet the entry stays 1 and not the 2 that the second update replaces. Keys under
    // "unset" are recorded like patched ones. A move or an unknown target leaves the whole batch
    // without a basis.
    Case const cases[] = {
        { "a key the node lacks is null", R"([{"op": "update", "target": "box", "patch": {"fill": "#fff", "x": 2}}])",
            R"({"box": {"fill": null, "x": 1}})" },
        { "the first value stays",
            R"([{"op": "update", "target": "box", "patch": {"x": 2}}, {"op": "update", "target": "box", "patch": {"x": 3}, "unset": ["y"]}])",
            R"({"box": {"x": 1, "y": null}})" },
        { "a batch with a move has none", R"([{"op": "update", "target": "box", "patch": {"x": 2}},
            {"op": "move", "target": "box", "parent": "s2"}])",
            std::nullopt },
        { "a target that is not found", R"([{"op": "update", "target": "nothing", "patch": {"x": 2}}])", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const basis = batch_preview::basis(document, batch_of(c.batch));
        // Both must agree on having a basis before the next lines read through the optional.
        ASSERT_EQ(basis.has_value(), c.basis.has_value());
        if (c.basis) {
            EXPECT_EQ(*basis, parse(*c.basis));
        }
    }
}

TEST(PreviewBasis, HoldsWhileTheRecordedValuesAndLocksAreUnchanged)
{
    struct Case {
        std::string_view name;
        std::string_view box;
        std::string_view locks;
        std::string_view basis;
        bool holds;
    };
    // A null in the basis stands for a key the node lacks, so the basis fails as soon as that key
    // gets a value. Numbers are compared with their type, and 1 does not match 1.0. An empty
    // object records nothing that could have changed and holds, whereas null is no basis at all.
    Case const cases[] = {
        { "unchanged", R"("x": 1)", "{}", R"({"box": {"x": 1, "fill": null}})", true },
        { "an empty basis", R"("x": 1)", "{}", "{}", true },
        { "a value that changed", R"("x": 2)", "{}", R"({"box": {"x": 1}})", false },
        { "a key that got a value", R"("x": 1, "fill": "#000")", "{}", R"({"box": {"fill": null}})", false },
        { "1 against 1.0", R"("x": 1.0)", "{}", R"({"box": {"x": 1}})", false },
        { "a locked target", R"("x": 1)", R"({"box": true})", R"({"box": {"x": 1}})", false },
        { "a locked ancestor", R"("x": 1)", R"({"s1": true})", R"({"box": {"x": 1}})", false },
        { "a target that is gone", R"("x": 1)", "{}", R"({"gone": {"x": 1}})", false },
        { "null basis", R"("x": 1)", "{}", "null", false },
        { "an entry that is not an object", R"("x": 1)", "{}", R"({"box": 1})", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The box always sits inside s1, so a lock on s1 reaches it as a locked ancestor.
        auto const document = document_of(R"([{"id": "s1", "type": "frame", "children": [
            {"id": "box", "type": "rectangle", )"
                + std::string(c.box) + "}]}]",
            c.locks);
        EXPECT_EQ(batch_preview::basis_holds(document, parse(c.basis)), c.holds);
    }
}

}
