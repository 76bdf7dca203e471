// The structural actions of the planner: "group" wraps freely placed siblings in a new group
// that takes their place, "component" does the same and marks the group reusable (or marks a
// single element reusable), and "ungroup" moves the children of the selected groups into the
// groups' parents and deletes the groups. Every element keeps its place on the canvas: positions
// are re-expressed in the new parent's coordinates through the transforms of the geometry.
#pragma once

#include "document/document.h"
#include "editing/selection/geometry.h"
#include "editing/selection/plan.h"
#include "editing/selection/request.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <optional>
#include <span>

namespace selection {

// The product a × b: the transform that maps first by b, then by a.
Matrix multiply(Matrix const& a, Matrix const& b);

// The inverse of a transform, or none when it is collapsed (|determinant| ≤ COLLAPSE_THRESHOLD).
std::optional<Matrix> invert(Matrix const& matrix);

// Adds to `patch` the laid-out "width" and "height" of an element that filled its old parent
// ("fill_container…"), so that it keeps its size in the new one.
json::Value freeze_fill(Item const& item, json::Value patch);

// A group named by the request (or "Group") around two or more free siblings, under the handle
// "group", which becomes the selection. Fails with "Select at least two elements to group",
// "Group freely positioned elements that share a parent" or "Cannot edit a collapsed transform".
Result<void> group(Request const& request, Geometry const& geometry, std::span<Item const* const> selected, Plan& plan);

// A component: one element marked reusable (and named when the request names it), or a group of
// several marked reusable and named by the request (or "Component"). Fails as group() does, and
// with "Create components from physical elements" for one inherited element.
Result<void> component(
    Request const& request, Geometry const& geometry, std::span<Item const* const> selected, Plan& plan);

// Each selected group taken apart, the later groups of a parent first: its children move, in
// their order, to the group's place among its siblings, keeping their place, rotation and
// opacity on the canvas, and the group is deleted. Children the layout leaves out (disabled
// ones) move with the others from their stored position, so ungrouping loses no element. The
// children become the selection. Fails with "Select physical groups to ungroup", "Set the group
// position to Free before ungrouping", "This group has clipping or effects; remove them before
// ungrouping" or "Cannot edit a collapsed transform".
Result<void> ungroup(
    Document const& document, Geometry const& geometry, std::span<Item const* const> selected, Plan& plan);

}
