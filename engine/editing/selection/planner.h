// The action planner: one multi-selection action of the editor turned into a batch of edit
// operations, with the elements to select afterwards, the snap lines to draw and the offset that
// was used. The planner reads the document and the selection's geometry only; the caller
// previews the plan or applies its batch as one step.
//
// Every action runs in one frame: the offset is checked, the geometry of the selection is built,
// locked elements are refused, the action plans, and a plan of more than MAX_PLAN_OPERATIONS
// operations is refused. The actions are one table (k_actions in planner.cpp); an action that is
// not planned here yet refuses with a message that says so.
#pragma once

#include "document/document.h"
#include "editing/operation.h"
#include "editing/selection/geometry.h"
#include "editing/selection/request.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <array>
#include <string>
#include <string_view>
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

// The plan of one action over the document, with the roots laid out by `layout`.
Result<Plan> plan(Document const& document, Request const& request, Layout const& layout);

// {"op": "update", "target", "patch", "unset": []}.
editing::Operation update(std::string target, json::Value patch);

// The update that moves a freely placed element by (dx, dy) canvas units: its new "x" and "y"
// in its parent's coordinates. Fails with "Element {path} is managed by layout. Set Position to
// Free before arranging it", "Cannot edit a collapsed transform", or "Invalid movement" when the
// position it would write is not a finite number.
Result<editing::Operation> translate(
    Item const& item, std::unordered_map<std::string, Item> const& items, double dx, double dy);

}
