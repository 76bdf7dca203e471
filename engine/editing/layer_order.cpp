/*
 * Turns a request to restack sibling layers into a batch of move operations, without editing the
 * document itself. Requests come in through parse_request or read_request, and plan then finds the
 * shared parent, checks the selection and has planned_order work out the whole target order. It
 * derives the moves by replaying them on a working copy, so each index holds only if the moves are
 * applied in the order given. Children run from back to front: index 0 is the back and the last
 * child is the front.
 */
#include "editing/layer_order.h"

#include "document/document.h"
#include "document/layers.h"
#include "foundation/json_reader.h"
#include "foundation/record.h"

#include <algorithm>
#include <fmt/format.h>
#include <iterator>
#include <numeric>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace layer_order {

namespace {

// The order matters: the array form of a request gives its values in this sequence, and the length
// of this list is the length that form must have.
constexpr std::string_view k_request_fields[] = { "nodeIds", "placement", "index" };
constexpr std::string_view k_expect_request = "struct Request";
// The count in this text is written out by hand and has to follow k_request_fields when a field is
// added.
constexpr std::string_view k_expect_request_items = "struct Request with 3 elements";
constexpr std::string_view k_expect_placement = "enum Placement";

Result<Placement> placement_named(std::string_view name)
{
    auto const found = std::find(std::begin(PLACEMENT_NAMES), std::end(PLACEMENT_NAMES), name);
    if (found == std::end(PLACEMENT_NAMES))
        return record::unknown_variant(name, PLACEMENT_NAMES);
    // The place in the name list becomes the enum value, so PLACEMENT_NAMES must list the names in
    // the order of the enumerators.
    return static_cast<Placement>(found - std::begin(PLACEMENT_NAMES));
}

// The children are handled by their positions in the current order, so that planning and the
// simulation compare and move small numbers rather than texts.
using Order = std::vector<size_t>;

// The selected positions in current order, taken out of `order` and put back as one block at
// `at` among the positions that remain.
Order with_block_at(Order const& order, std::vector<bool> const& selected, size_t at)
{
    Order block;
    Order rest;
    // `selected` is indexed by a child's original position, not by its slot in `order`. With order
    // 0 1 2 3, 1 and 3 selected and `at` 1, the rest is 0 2 and the result 0 1 3 2.
    for (auto position : order)
        (selected[position] ? block : rest).push_back(position);
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(at), block.begin(), block.end());
    return rest;
}

Result<Order> planned_order(Order order, std::vector<bool> const& selected, Request const& request)
{
    switch (request.placement) {
    case Placement::Forward:
        // Every selected layer passes one unselected neighbour towards the front; a run of
        // selected layers moves as a block, and one already at the front stays there.
        for (size_t i = order.size(); i-- > 1;) {
            // Going from the front down keeps a layer from moving twice. With 0 and 1 selected in
            // 0 1 2 3, layer 1 passes 2 first, then 0 does, giving 2 0 1 3; in the other direction
            // layer 1 would go on to pass 3 as well.
            if (selected[order[i - 1]] && !selected[order[i]])
                std::swap(order[i - 1], order[i]);
        }
        return order;
    case Placement::Backward:
        // The mirror of Forward, so it runs upwards: with 2 and 3 selected in 0 1 2 3, the result
        // is 0 2 3 1.
        for (size_t i = 1; i < order.size(); ++i) {
            if (selected[order[i]] && !selected[order[i - 1]])
                std::swap(order[i - 1], order[i]);
        }
        return order;
    case Placement::Front: {
        // The number of unselected layers is the length of what remains once the block is taken
        // out, so inserting there puts the block at the end.
        auto const remaining = static_cast<size_t>(std::count(selected.begin(), selected.end(), false));
        return with_block_at(order, selected, remaining);
    }
    case Placement::Back:
        return with_block_at(order, selected, 0);
    case Placement::Index: {
        if (!request.index)
            return Error("Provide an index after removing the selected layers");
        auto const remaining = static_cast<size_t>(std::count(selected.begin(), selected.end(), false));
        // The index counts places among the unselected layers. With five children and two
        // selected, 0 to 3 are valid, and 3 means the front.
        if (*request.index > remaining)
            return Error("Layer index is outside this parent");
        return with_block_at(order, selected, static_cast<size_t>(*request.index));
    }
    }
    VERIFY_NOT_REACHED();
}

size_t index_in(Order const& order, size_t position)
{
    // A position that is absent is a programming error, not bad input: plan looks up only
    // positions that are still in its working order.
    auto const found = std::find(order.begin(), order.end(), position);
    VERIFY(found != order.end());
    return static_cast<size_t>(found - order.begin());
}

editing::Operation move_to(std::string_view target, std::string_view parent, size_t index)
{
    // The texts are copied into the operation, so the batch does not depend on the views plan
    // works with.
    return { editing::Operation::Move { std::string(target), std::string(parent), uint64_t(index) } };
}

}

Result<Placement> read_placement(json::Value const& value)
{
    if (value.is_string())
        return placement_named(value.as_string());
    if (value.is_object()) {
        // Besides a plain string, a placement may be an object whose single key is the name and
        // whose value is null. The size check also guarantees that front() has a member to return.
        if (value.size() != 1)
            return record::invalid_value(value, "map with a single key");
        auto const& member = value.as_object().front();
        auto const placement = TRY(placement_named(member.key));
        if (!member.value.is_null())
            return record::invalid_type(member.value, "unit variant");
        return placement;
    }
    return record::invalid_type(value, k_expect_placement);
}

Result<Request> read_request(json::Value const& value)
{
    Request request;
    if (value.is_object()) {
        record::Fields fields(value, k_expect_request, k_request_fields, record::Unknown::Skip);
        request.node_ids = fields.required_strings("nodeIds");
        request.placement = fields.required("placement", read_placement);
        request.index = fields.optional_u64("index");
        // The field readers above hand back plain values, and a missing or malformed field is
        // reported here, so the request must not be used before this check.
        TRY(fields.finish());
        return request;
    }
    if (value.is_array()) {
        auto const items = value.as_array();
        if (items.size() != std::size(k_request_fields))
            return record::invalid_length(items.size(), k_expect_request_items);
        request.node_ids = TRY(record::read_strings(items[0]));
        request.placement = TRY(read_placement(items[1]));
        // The array form cannot leave the index out; null in third place says there is none.
        if (!items[2].is_null())
            request.index = TRY(record::read_u64(items[2]));
        return request;
    }
    return record::invalid_type(value, k_expect_request);
}

Result<Request> parse_request(std::string_view text)
{
    auto const value = TRY(json::read_strict(text, json::DuplicateKeys::Refuse));
    return read_request(value);
}

std::optional<Siblings> siblings(json::Value const& node, std::string_view id, std::string_view parent_id)
{
    auto const& children = node["children"];
    if (!children.is_array())
        return std::nullopt;
    auto const items = children.as_array();
    // All children of this level are compared before the search goes deeper, so a direct child
    // wins over a deeper node with the same id.
    for (auto const& child : items) {
        if (child["id"].get_string() == id)
            return Siblings { std::string(parent_id), children };
    }
    for (auto const& child : items) {
        auto const child_id = child["id"].get_string();
        // A child without a string id is not searched, since a move could not name it as the
        // parent.
        if (!child_id)
            continue;
        if (auto found = siblings(child, id, *child_id))
            return found;
    }
    return std::nullopt;
}

Result<editing::Batch> plan(Document const& document, Request const& request)
{
    auto const& ids = request.node_ids;
    if (ids.empty() || ids.size() > MAX_LAYERS)
        return Error("Select 1–512 sibling layers");
    std::unordered_set<std::string_view> distinct;
    for (auto const& id : ids) {
        // Distinct ids also mean one selected position per id, which the reserve for the moves
        // below counts on.
        if (!distinct.insert(id).second)
            return Error("Layer selection contains duplicates");
    }
    for (auto const& id : ids) {
        if (id.find('/') != std::string::npos)
            return Error("Reorder component layers in their component definition");
    }

    // The first id alone decides the parent; the others are then required to be among that
    // parent's children.
    auto const found = siblings(document.value(), ids.front(), DOCUMENT_PARENT);
    if (!found)
        return Error("Layer not found");
    auto const children = found->children.as_array();
    std::vector<std::string_view> child_ids(children.size());
    std::unordered_map<std::string_view, size_t> position_of;
    for (size_t position = 0; position < children.size(); ++position) {
        if (auto const id = children[position]["id"].get_string()) {
            // Children without an id still take up a position, so indexes match the real child
            // list, but they get no entry in position_of and cannot be selected.
            child_ids[position] = *id;
            position_of.try_emplace(*id, position);
        }
    }
    std::vector<bool> selected(children.size(), false);
    for (auto const& id : ids) {
        auto const at = position_of.find(id);
        if (at == position_of.end())
            return Error("Choose layers with the same parent");
        selected[at->second] = true;
    }
    auto const locked = TRY(workflow::are_locked(document, ids));
    for (size_t i = 0; i < ids.size(); ++i) {
        if (locked[i])
            return Error(fmt::format("Layer {} is locked; unlock it before reordering", ids[i]));
    }

    Order current(children.size());
    std::iota(current.begin(), current.end(), size_t(0));
    auto const planned = TRY(planned_order(current, selected, request));
    auto const& parent = found->parent_id;
    // An unchanged order still yields a batch with one move, which puts the first requested layer
    // back at the index it already has.
    if (planned == current)
        return editing::Batch { move_to(ids.front(), parent, position_of.at(ids.front())) };

    // From the front of the planned order to its back, each selected layer is taken out and put
    // back just before the layer that follows it in the planned order (at the end for the last),
    // so every move lands on a neighbour that is already where it belongs.
    editing::Batch moves;
    moves.reserve(ids.size());
    Order working = current;
    for (size_t k = planned.size(); k-- > 0;) {
        auto const position = planned[k];
        if (!selected[position])
            continue;
        // The layer is removed before its target index is measured, so the index refers to the
        // list without it. Bringing 0 and 1 of 0 1 2 3 to the front plans 2 3 0 1: layer 1 moves
        // to index 3, giving 0 2 3 1, then layer 0 to index 2, just before 1.
        working.erase(working.begin() + static_cast<std::ptrdiff_t>(index_in(working, position)));
        size_t const at = k + 1 == planned.size() ? working.size() : index_in(working, planned[k + 1]);
        working.insert(working.begin() + static_cast<std::ptrdiff_t>(at), position);
        moves.push_back(move_to(child_ids[position], parent, at));
    }
    // The replayed moves must reproduce the plan exactly, or no batch is returned.
    if (working != planned)
        return Error("Unable to preserve selected layer order");
    return moves;
}

}
