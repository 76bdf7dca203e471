/*
 * Serialises a Plan to JSON and builds the update operations that carry property patches, among
 * them the one that shifts an element by a distance on the canvas.
 */
#include "editing/selection/plan.h"

#include "foundation/numbers.h"

#include <cmath>
#include <fmt/format.h>

namespace selection {

json::Value Plan::value() const
{
    std::vector<json::Value> ids;
    ids.reserve(selected.size());
    for (auto const& id : selected)
        ids.emplace_back(id);
    return json::Value::object({
        { "delta", json::Value::array({ numbers::number_value(delta[0]), numbers::number_value(delta[1]) }) },
        { "guides", json::Value::array(guides) },
        { "operations", editing::to_json(operations) },
        { "selectedNodeIds", json::Value::array(std::move(ids)) },
    });
}

editing::Operation update(std::string target, json::Value patch)
{
    return editing::Operation { editing::Operation::Update { std::move(target), std::move(patch), {} } };
}

Result<editing::Operation> translate(
    Item const& item, std::unordered_map<std::string, Item> const& items, double dx, double dy)
{
    if (!item.free)
        return Error(
            fmt::format("Element {} is managed by layout. Set Position to Free before arranging it", item.path));
    Matrix parent = k_identity;
    if (item.parent) {
        // A parent that `items` does not hold is treated like none at all: its coordinates are
        // taken as the canvas's.
        if (auto const found = items.find(*item.parent); found != items.end())
            parent = found->second.matrix;
    }
    auto const [a, b, c, d, e, f] = parent;
    double const det = a * d - b * c;
    if (!(std::fabs(det) > COLLAPSE_THRESHOLD))
        return Error("Cannot edit a collapsed transform");
    double const X = item.matrix[4] + dx;
    double const Y = item.matrix[5] + dy;
    // Solves parent × (x, y) = (X, Y) without building the inverse. With a parent scaled by 2 at
    // (100, 0), an element at (140, 60) moved by dx = 10 has X = 150, so x = 2 · 50 / 4 = 25 where
    // it was 20: ten canvas units are five in the parent.
    double const x = (d * (X - e) - c * (Y - f)) / det;
    double const y = (a * (Y - f) - b * (X - e)) / det;
    // A document never holds a position that is not a number.
    if (!std::isfinite(x) || !std::isfinite(y))
        return Error("Invalid movement");
    return update(
        item.path, json::Value::object({ { "x", numbers::number_value(x) }, { "y", numbers::number_value(y) } }));
}

}
