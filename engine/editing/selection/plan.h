// What the action planner answers: the batch of one selection action with the elements to
// select afterwards, the snap lines to draw and the offset used (Plan), and the builders every
// action shares (update, translate). The planner (planner.h) and the modules of its actions
// (duplicate.h, grouping.h) all build on this.
#pragma once

#include "editing/operation.h"
#include "editing/selection/geometry.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

namespace selection {

// The largest absolute offset of a move.
inline constexpr double MAX_MOVEMENT = 1e9;
// A parent transform whose determinant is this small or smaller cannot be inverted.
inline constexpr double COLLAPSE_THRESHOLD = 1e-10;
inline constexpr size_t MAX_PLAN_OPERATIONS = 512;

struct Plan {
    editing::Batch operations;
    // The elements to select once the batch is applied; "$name" names the node the batch
    // creates under the handle "name".
    std::vector<std::string> selected;
    // The snap lines hit, {"axis", "kind", "position"}.
    std::vector<json::Value> guides;
    // The offset the action used.
    std::array<double, 2> delta { 0, 0 };

    // {"delta", "guides", "operations", "selectedNodeIds"}.
    json::Value value() const;
};

// {"op": "update", "target", "patch", "unset": []}.
editing::Operation update(std::string target, json::Value patch);

// The update that moves a freely placed element by (dx, dy) canvas units: its new "x" and "y"
// in its parent's coordinates. Fails with "Element {path} is managed by layout. Set Position to
// Free before arranging it", "Cannot edit a collapsed transform", or "Invalid movement" when the
// position it would write is not a finite number.
Result<editing::Operation> translate(
    Item const& item, std::unordered_map<std::string, Item> const& items, double dx, double dy);

}
