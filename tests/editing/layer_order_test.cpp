/*
 * Checks the reordering of sibling layers in its three steps: reading a request from JSON, finding
 * the list that holds a layer, and planning a batch of moves. A plan is judged twice, by the exact
 * moves it contains and by the order that results when applied() replays them on a list of ids.
 * Both checks are needed, since different batches can lead to the same order. The plan tables run
 * through expect_plans on one shared document, and refusals are compared by their error text.
 */
#include "document/document.h"
#include "editing/layer_order.h"
#include "editing/operation.h"
#include "foundation/json_writer.h"
#include "support/documents.h"
#include "support/json.h"
#include "support/matchers.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using layer_order::Placement;
using layer_order::Request;
using test_documents::document_of;
using test_json::parse_relaxed;

// Builds a JSON list of rectangles; an empty selection gives "[]". The ids are pasted in without
// escaping, so they must not contain quotes.
std::string layers(std::vector<std::string_view> ids)
{
    std::string text = "[";
    // Text longer than the opening bracket means an entry is already there, and a comma is due.
    for (auto const id : ids)
        text
            += std::string(text.size() > 1 ? "," : "") + R"({"id": ")" + std::string(id) + R"(", "type": "rectangle"})";
    return text + "]";
}

// Two slides: "pair" holds [a, x1, x2, b] and "mixed" holds [A, S1, B, S2, E].
Document const& slides()
{
    // Built on the first call and then shared. It is const, so one test cannot change it for the
    // next.
    static Document const document = document_of(R"([
        {"id": "pair", "type": "frame", "children": )"
        + layers({ "a", "x1", "x2", "b" }) + R"(},
        {"id": "mixed", "type": "frame", "children": )"
        + layers({ "A", "S1", "B", "S2", "E" }) + R"(}])");
    return document;
}

// "target@index" for each move, all of which must name `parent`.
std::string moves_of(editing::Batch const& batch, std::string_view parent)
{
    // The batch order is kept in the text, because each index counts on the moves before it having
    // been made. A wrong kind of operation or a wrong parent is returned as words, so the
    // comparison in the test fails and shows what was found.
    std::string text;
    for (auto const& operation : batch) {
        auto const* move = operation.get_if<editing::Operation::Move>();
        if (move == nullptr)
            return "not a move: " + std::string(operation.tag());
        if (move->parent != parent)
            return "move under " + move->parent;
        text += (text.empty() ? "" : " ") + move->target + "@" + (move->index ? std::to_string(*move->index) : "none");
    }
    return text;
}

// The children order after the moves, applied as the edit engine applies them: each target is
// taken out and put back at its index.
std::vector<std::string> applied(std::vector<std::string> order, editing::Batch const& batch)
{
    // The index of a move counts the list without its target. For "x2@3 x1@2" on a, x1, x2, b:
    // taking out x2 leaves a, x1, b, and index 3 puts it last; taking out x1 leaves a, b, x2, and
    // index 2 gives a, b, x1, x2.
    for (auto const& operation : batch) {
        // Throws if the operation is not a move, which ends the test instead of skipping the
        // entry.
        auto const& move = std::get<editing::Operation::Move>(operation.kind);
        auto const at = std::find(order.begin(), order.end(), move.target);
        // The last test runs only when the target was found, so the list has at least one entry
        // and size() - 1 cannot wrap around. An index equal to that number means the end of the
        // list.
        if (at == order.end() || !move.index || *move.index > order.size() - 1)
            throw std::runtime_error("move out of place: " + move.target);
        order.erase(at);
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(*move.index), move.target);
    }
    return order;
}

// One row of a plan table: the request, then what it must lead to. `parent` is the id that each
// planned move has to name, `planned` the order afterwards, and `moves` the text that moves_of
// gives.
struct PlanCase {
    std::string_view name;
    std::string_view parent;
    // In the order of the request, which may differ from the order of the children.
    std::vector<std::string> selected;
    Placement placement;
    // Used with Placement::Index, and counted among the siblings that are not selected.
    std::optional<uint64_t> index;
    std::vector<std::string> planned;
    std::string_view moves;
};

// `current` must be the order of the children in `document`, as the moves are replayed on it.
// Planning leaves the document alone, so each case starts from that same order. A plan that fails
// ends this helper and with it the rest of the table, but not the calling test.
void expect_plans(Document const& document, std::vector<std::string> const& current, std::vector<PlanCase> const& cases)
{
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const batch = layer_order::plan(document, Request { c.selected, c.placement, c.index });
        ASSERT_THAT(batch, IsOk());
        EXPECT_EQ(moves_of(*batch, c.parent), c.moves);
        EXPECT_EQ(applied(current, *batch), c.planned);
    }
}

// The front is the end of the children list and the back is its start. Forward and backward carry
// the run past one unselected neighbour, here b or a. Moves are planned from the last layer to the
// first: for "x2@0 x1@0" x2 goes to the start, then x1 goes in before it, which gives x1, x2, a,
// b.
TEST(LayerOrderPlan, MovesASelectedRunByEveryPlacement)
{
    // The selection is given back to front: the block keeps the children order all the same.
    std::vector<std::string> const selection { "x2", "x1" };
    expect_plans(slides(), { "a", "x1", "x2", "b" },
        {
            { "forward", "pair", selection, Placement::Forward, {}, { "a", "b", "x1", "x2" }, "x2@3 x1@2" },
            { "backward", "pair", selection, Placement::Backward, {}, { "x1", "x2", "a", "b" }, "x2@0 x1@0" },
            { "front", "pair", selection, Placement::Front, {}, { "a", "b", "x1", "x2" }, "x2@3 x1@2" },
            { "back", "pair", selection, Placement::Back, {}, { "x1", "x2", "a", "b" }, "x2@0 x1@0" },
            { "index 0", "pair", selection, Placement::Index, 0, { "x1", "x2", "a", "b" }, "x2@0 x1@0" },
            { "index at the end", "pair", selection, Placement::Index, 2, { "a", "b", "x1", "x2" }, "x2@3 x1@2" },
            // Unchanged: one move of the first requested layer to its own place.
            { "index 1 is where they are", "pair", selection, Placement::Index, 1, { "a", "x1", "x2", "b" }, "x2@2" },
            { "index 1 named front to back", "pair", { "x1", "x2" }, Placement::Index, 1, { "a", "x1", "x2", "b" },
                "x1@1" },
        });
}

// Forward and backward shift each selected layer past its own neighbour and keep the gaps, while
// front, back and index gather the layers into one block. Where nothing can change, the plan is
// again a single move of the first requested layer to the place it has.
TEST(LayerOrderPlan, MovesScatteredLayersByEveryPlacement)
{
    std::vector<std::string> const selection { "S1", "S2" };
    // Forward, traced: S2@4 gives A, S1, B, E, S2, then S1@2 gives A, B, S1, E, S2. For index 2
    // the unselected layers are A, B, E, so the block goes in between B and E.
    expect_plans(slides(), { "A", "S1", "B", "S2", "E" },
        {
            { "forward", "mixed", selection, Placement::Forward, {}, { "A", "B", "S1", "E", "S2" }, "S2@4 S1@2" },
            { "backward", "mixed", selection, Placement::Backward, {}, { "S1", "A", "S2", "B", "E" }, "S2@2 S1@0" },
            { "front", "mixed", selection, Placement::Front, {}, { "A", "B", "E", "S1", "S2" }, "S2@4 S1@3" },
            { "back", "mixed", selection, Placement::Back, {}, { "S1", "S2", "A", "B", "E" }, "S2@0 S1@0" },
            // A layer whose place does not change still gets its move.
            { "index", "mixed", selection, Placement::Index, 2, { "A", "B", "S1", "S2", "E" }, "S2@3 S1@2" },
            { "index at the end", "mixed", selection, Placement::Index, 3, { "A", "B", "E", "S1", "S2" }, "S2@4 S1@3" },
            { "forward at the front already", "mixed", { "S2", "E" }, Placement::Forward, {},
                { "A", "S1", "B", "S2", "E" }, "S2@3" },
            { "backward at the back already", "mixed", { "A", "S1" }, Placement::Backward, {},
                { "A", "S1", "B", "S2", "E" }, "A@0" },
            { "front at the front already", "mixed", { "E" }, Placement::Front, {}, { "A", "S1", "B", "S2", "E" },
                "E@4" },
        });
}

// Slides at the top level have no parent node, so their moves name "document" instead. The pair
// slide is at the back already, and sending it backward gives the single move to its own place.
TEST(LayerOrderPlan, ReordersTopLevelSlidesUnderTheDocument)
{
    expect_plans(slides(), { "pair", "mixed" },
        {
            { "back", "document", { "mixed" }, Placement::Back, {}, { "mixed", "pair" }, "mixed@0" },
            { "backward", "document", { "pair" }, Placement::Backward, {}, { "pair", "mixed" }, "pair@0" },
        });
}

// Holds the size limit from both sides, with 512 layers accepted and 513 refused.
TEST(LayerOrderPlan, TakesUpTo512Layers)
{
    std::vector<std::string> ids;
    std::vector<std::string_view> views;
    for (int i = 0; i < 513; ++i)
        ids.push_back("l" + std::to_string(i));
    // The views are taken after the last id has been added. Growing the vector moves the strings,
    // and views taken in the first loop could be left pointing at freed memory.
    for (auto const& id : ids)
        views.push_back(id);
    auto const document = document_of(R"([{"id": "big", "type": "frame", "children": )" + layers(views) + "}]");

    // Leaves out l512, the one layer that is not selected. With the other 512 moved to the front,
    // which is the end of the list, l512 must come first.
    std::vector<std::string> const all_but_last(ids.begin(), ids.end() - 1);
    auto const batch = layer_order::plan(document, Request { all_but_last, Placement::Front, {} });
    ASSERT_THAT(batch, IsOk());
    EXPECT_EQ(batch->size(), 512u);
    EXPECT_EQ(applied(ids, *batch).front(), "l512");

    // Selecting every child does not help: the count decides, and 513 is one too many.
    EXPECT_THAT(
        layer_order::plan(document, Request { ids, Placement::Front, {} }), FailsWith("Select 1–512 sibling layers"));
}

// Each request breaks one rule that the planner checks before it makes any moves.
TEST(LayerOrderPlan, RefusesRequestsItCannotPlan)
{
    // Locks come from two places here. The group "held" carries the lock in the tree, and it
    // covers the layers inside it; x2 has no such member and is locked through the map passed as
    // second argument.
    auto const document = document_of(R"([
        {"id": "pair", "type": "frame", "children": )"
            + layers({ "a", "x1", "x2", "b" }) + R"(},
        {"id": "held", "type": "group", "locked": true, "children": )"
            + layers({ "h1", "h2" }) + R"(},
        {"id": "card", "type": "frame", "reusable": true, "children": [{"id": "t", "type": "text"}]},
        {"id": "shown", "type": "frame", "children": [
            {"id": "inst", "type": "ref", "ref": "card", "children": [
                {"id": "own1", "type": "text"}, {"id": "own2", "type": "text"}]}]}
    ])",
        R"({"x2": true})");
    struct Case {
        std::string_view name;
        std::vector<std::string> ids;
        Placement placement;
        std::optional<uint64_t> index;
        std::string_view error;
    };
    // The first layer settles the parent. An unknown id in first place is therefore "not found",
    // while an unknown id later on counts as a layer of another parent. For the index, taking a
    // and x1 out leaves x2 and b, so 0 to 2 are good and 3 is refused. The locked x2 is no
    // obstacle there, because it is not selected.
    std::vector<Case> const cases = {
        { "no layers", {}, Placement::Front, {}, "Select 1–512 sibling layers" },
        { "a layer twice", { "a", "b", "a" }, Placement::Front, {}, "Layer selection contains duplicates" },
        { "a layer inside an instance", { "a", "inst/t" }, Placement::Front, {},
            "Reorder component layers in their component definition" },
        { "an unknown first layer", { "nowhere", "a" }, Placement::Front, {}, "Layer not found" },
        { "layers of two parents", { "a", "h1" }, Placement::Front, {}, "Choose layers with the same parent" },
        { "a layer of another parent that does not exist", { "a", "nowhere" }, Placement::Front, {},
            "Choose layers with the same parent" },
        { "a locked layer", { "a", "x2" }, Placement::Front, {}, "Layer x2 is locked; unlock it before reordering" },
        { "a layer of a locked group", { "h2" }, Placement::Back, {},
            "Layer h2 is locked; unlock it before reordering" },
        // An instance's own children are not layers of the stored tree: the lock test cannot
        // find them, and its error is passed on.
        { "an instance's own children", { "own2" }, Placement::Back, {}, "Layer not found: own2" },
        { "index without a position", { "x1" }, Placement::Index, {},
            "Provide an index after removing the selected layers" },
        { "index past the remaining layers", { "a", "x1" }, Placement::Index, 3, "Layer index is outside this parent" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(layer_order::plan(document, Request { c.ids, c.placement, c.index }), FailsWith(c.error));
    }
    // The last good index of that selection, for contrast.
    EXPECT_THAT(layer_order::plan(document, Request { { "a", "x1" }, Placement::Index, 2 }), IsOk());
}

// The search works on plain JSON and gives back the whole list, the layer itself included, with
// the id of the node that holds it.
TEST(LayerOrderSiblings, FindTheListThatHoldsALayer)
{
    auto const root = parse_relaxed(R"({"children": [
        {"id": "s", "type": "frame", "children": [
            {"id": "g", "type": "group", "children": [{"id": "deep", "type": "text"}]},
            {"type": "group", "children": [{"id": "unreachable", "type": "text"}]},
            {"id": "i", "type": "ref", "ref": "c", "children": [{"id": "own", "type": "text"}]}]},
        {"id": "t", "type": "frame"}]})");
    struct Case {
        std::string_view name;
        std::string_view id;
        // Empty when the layer must not be found.
        std::optional<std::string_view> parent;
        std::vector<std::string_view> children;
    };
    // The group without an id still counts as a sibling, shown as "" in the list of g. The search
    // does not find the layer inside it, which would have no parent id to report.
    std::vector<Case> const cases = {
        { "a top-level slide", "t", "document", { "s", "t" } },
        { "a layer of a slide", "g", "s", { "g", "", "i" } },
        { "a deeper layer", "deep", "g", { "deep" } },
        { "an instance's own child", "own", "i", { "own" } },
        { "below a node without an id", "unreachable", std::nullopt, {} },
        { "nowhere", "none", std::nullopt, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is the id reported as parent of the top-level nodes, which have no
        // parent node to take one from.
        auto const found = layer_order::siblings(root, c.id, layer_order::DOCUMENT_PARENT);
        // Checks first that both sides agree on whether there is a list. After that an empty
        // result is the expected one, and there is nothing more to compare.
        ASSERT_EQ(found.has_value(), c.parent.has_value());
        if (!found)
            continue;
        EXPECT_EQ(found->parent_id, *c.parent);
        std::vector<std::string_view> ids;
        // A missing id becomes "" instead of being dropped, so the positions in the list stay
        // visible.
        for (auto const& child : found->children.as_array())
            ids.push_back(child["id"].get_string().value_or(""));
        EXPECT_EQ(ids, c.children);
    }
}

// An object names its members, while an array gives ids, placement and index by position. A
// placement is either a name or an object with that name as its one key and null as the value.
TEST(LayerOrderRequest, ReadsTheObjectAndTheArrayForm)
{
    struct Case {
        std::string_view name;
        std::string_view json;
        Request request;
    };
    // An absent index and a null one both read as no index. Reading checks the form alone: an
    // empty list of ids passes here, though the planner refuses it.
    std::vector<Case> const cases = {
        { "one id to the front", R"({"nodeIds": ["a"], "placement": "front"})", { { "a" }, Placement::Front, {} } },
        { "an index and a member it ignores", R"({"placement": "index", "index": 2, "nodeIds": ["a", "b"], "x": 1})",
            { { "a", "b" }, Placement::Index, 2 } },
        { "a placement as an object, a null index",
            R"({"nodeIds": [], "placement": {"backward": null}, "index": null})", { {}, Placement::Backward, {} } },
        { "the array form", R"([["a"], "back", null])", { { "a" }, Placement::Back, {} } },
        { "the array form with an index", R"([["a", "b"], "index", 0])", { { "a", "b" }, Placement::Index, 0 } },
        { "forward", R"([[], "forward", null])", { {}, Placement::Forward, {} } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const request = layer_order::parse_request(c.json);
        ASSERT_THAT(request, IsOk());
        EXPECT_EQ(*request, c.request);
    }
}

// The messages name what was found and what was expected, so the table fixes their wording as well
// as the refusal.
TEST(LayerOrderRequest, RefusesWhatItCannotRead)
{
    struct Case {
        std::string_view name;
        std::string_view json;
        std::string_view error;
    };
    // An unknown member is ignored, but a known one given twice is refused, so neither value
    // quietly wins. The array form is stricter about length than the object: the index may be null
    // there but cannot be left out, so two entries fail just as four do.
    static constexpr Case cases[] = {
        { "no placement", R"({"nodeIds": ["a"]})", "missing field `placement`" },
        { "no ids", R"({"placement": "front"})", "missing field `nodeIds`" },
        { "a key twice", R"({"nodeIds": ["a"], "placement": "front", "placement": "back"})",
            "duplicate field `placement`" },
        { "ids that are not text", R"({"nodeIds": [1], "placement": "front"})",
            "invalid type: integer `1`, expected a string" },
        { "a negative index", R"({"nodeIds": ["a"], "placement": "index", "index": -1})",
            "invalid value: integer `-1`, expected u64" },
        { "an unknown placement", R"({"nodeIds": ["a"], "placement": "up"})",
            "unknown variant `up`, expected one of `forward`, `backward`, `front`, `back`, `index`" },
        { "a placement object with a value", R"({"nodeIds": ["a"], "placement": {"back": 1}})",
            "invalid type: integer `1`, expected unit variant" },
        { "a placement object with an unknown name", R"({"nodeIds": ["a"], "placement": {"top": null}})",
            "unknown variant `top`, expected one of `forward`, `backward`, `front`, `back`, `index`" },
        { "a placement object with two names", R"({"nodeIds": ["a"], "placement": {"back": null, "front": null}})",
            "invalid value: map, expected map with a single key" },
        { "a placement of another type", R"({"nodeIds": ["a"], "placement": 3})",
            "invalid type: integer `3`, expected enum Placement" },
        { "an array of two", R"([["a"], "back"])", "invalid length 2, expected struct Request with 3 elements" },
        { "an array of four", R"([["a"], "back", null, null])",
            "invalid length 4, expected struct Request with 3 elements" },
        { "an array with a bad placement", R"([["a"], "up", null])",
            "unknown variant `up`, expected one of `forward`, `backward`, `front`, `back`, `index`" },
        { "a string", R"("front")", "invalid type: string \"front\", expected struct Request" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(layer_order::parse_request(c.json), FailsWith(c.error));
    }
}

}
