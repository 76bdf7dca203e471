/*
 * Reads requests, snap settings and transforms from JSON, and writes the last two back. Objects go
 * through record::Fields, whose readers are called without a check of their own; the error comes
 * out at finish(), so that call must stay ahead of the return. Arrays are read item by item and
 * fail at the first bad one.
 */
#include "editing/selection/request.h"

#include "foundation/record.h"

#include <algorithm>

namespace selection {

namespace {

// Must keep the order of Action, since read_action and action_name turn an index into an action
// and back: "group" stands at index 5, the value of Action::Group.
constexpr std::array<std::string_view, 9> k_actions
    = { "move", "align", "distribute", "duplicate", "delete", "group", "component", "ungroup", "cut" };

// A new field of Request needs its key here too, or the strict reader refuses it as unknown.
constexpr std::string_view k_request_keys[]
    = { "action", "nodeIds", "dx", "dy", "alignment", "axis", "reference", "snap", "name" };

constexpr std::string_view k_snap_keys[] = { "objects", "grid", "tolerance" };

constexpr std::string_view k_matrix_expectation = "an array of length 6";

Result<Action> read_action(json::Value const& value)
{
    auto const name = TRY(record::read_string(value));
    auto const found = std::find(k_actions.begin(), k_actions.end(), name);
    if (found == k_actions.end())
        return record::unknown_variant(name, k_actions);
    return static_cast<Action>(found - k_actions.begin());
}

// A key that may be absent but not null: its reader runs on whatever value is present.
template<typename T, typename Read> void read_present(record::Fields& fields, std::string_view key, T& out, Read read)
{
    // An absent key leaves the member's default in place, such as 6 for the tolerance.
    if (fields.object().contains(key))
        out = fields.required(key, read);
}

}

std::string_view action_name(Action action)
{
    return k_actions[static_cast<size_t>(action)];
}

Result<Request> read_request(json::Value const& value)
{
    record::Fields fields(value, "struct Request", k_request_keys, record::Unknown::Refuse);
    Request request;
    request.action = fields.required("action", read_action);
    request.node_ids = fields.defaulted_strings("nodeIds");
    read_present(fields, "dx", request.dx, record::read_f64);
    read_present(fields, "dy", request.dy, record::read_f64);
    request.alignment = fields.optional_string("alignment");
    request.axis = fields.optional_string("axis");
    request.reference = fields.optional_string("reference");
    // An empty object here is not the same as no snap: it yields the defaults, with objects off
    // and grid 0, which then meet no line.
    request.snap = fields.optional("snap", read_snap);
    request.name = fields.optional_string("name");
    TRY(fields.finish());
    return request;
}

Result<Snap> read_snap(json::Value const& value)
{
    Snap snap;
    // Items left off the end keep their defaults: [true, 8] turns objects on, sets the grid to 8
    // and leaves the tolerance at 6.
    if (value.is_array()) {
        auto const items = value.as_array();
        if (items.size() > std::size(k_snap_keys))
            return record::invalid_length(items.size(), "fewer elements in array");
        if (items.size() > 0)
            snap.objects = TRY(record::read_bool(items[0]));
        if (items.size() > 1)
            snap.grid = TRY(record::read_f64(items[1]));
        if (items.size() > 2)
            snap.tolerance = TRY(record::read_f64(items[2]));
        return snap;
    }
    record::Fields fields(value, "struct Snap", k_snap_keys, record::Unknown::Refuse);
    read_present(fields, "objects", snap.objects, record::read_bool);
    read_present(fields, "grid", snap.grid, record::read_f64);
    read_present(fields, "tolerance", snap.tolerance, record::read_f64);
    TRY(fields.finish());
    return snap;
}

json::Value to_json(Snap const& snap)
{
    return json::Value::object({
        { "grid", json::Value(snap.grid) },
        { "objects", json::Value(snap.objects) },
        { "tolerance", json::Value(snap.tolerance) },
    });
}

Result<Matrix> read_matrix(json::Value const& value)
{
    if (!value.is_array())
        return record::invalid_type(value, k_matrix_expectation);
    auto const items = value.as_array();
    // The exact length keeps the six reads below within the array.
    if (items.size() != 6)
        return record::invalid_length(items.size(), k_matrix_expectation);
    Matrix matrix {};
    for (size_t i = 0; i < 6; ++i)
        matrix[i] = TRY(record::read_f64(items[i]));
    return matrix;
}

// Writes the numbers in the order read_matrix takes them, so a finite transform can be read back.
json::Value to_json(Matrix const& matrix)
{
    std::vector<json::Value> items;
    items.reserve(6);
    for (double number : matrix)
        items.emplace_back(number);
    return json::Value::array(std::move(items));
}

}
