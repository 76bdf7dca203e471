/*
 * Builds the editing operations that wrap elements in a group, make components and take groups
 * apart, appending them to the caller's Plan without touching the document. group() and a
 * component() of several elements both run through wrap(), while ungroup() gets its children from
 * children_of(). In both directions a canvas matrix is multiplied by the inverse of the
 * surrounding parent's matrix to find the position that goes into the patch. The order of
 * operations matters: an element's move precedes its update, and the new group is inserted before
 * anything names "$group".
 */
#include "editing/selection/grouping.h"

#include "foundation/numbers.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <initializer_list>
#include <numbers>
#include <string>
#include <vector>

namespace selection {

namespace {

// A path without a slash counts as physical here; one like "a/b" is refused by wrap(), component()
// and ungroup().
bool inherited(std::string_view path)
{
    return path.find('/') != std::string_view::npos;
}

Error collapsed()
{
    return Error("Cannot edit a collapsed transform");
}

// The transform of the element's parent in canvas coordinates; the identity for a root or for a
// parent the geometry does not hold.
Matrix parent_matrix(Item const& item, Geometry const& geometry)
{
    if (item.parent) {
        if (auto const* parent = geometry.find(*item.parent))
            return parent->matrix;
    }
    return k_identity;
}

// Matrices are { a, b, c, d, e, f } with x' = a·x + c·y + e and y' = b·x + d·y + f, so the offset
// sits in the last two places.
Matrix translation(double x, double y)
{
    return { 1, 0, 0, 1, x, y };
}

// An element's own turn by `degrees`, with the sign the document gives "rotation".
Matrix turn(double degrees)
{
    double const theta = degrees * std::numbers::pi / 180;
    // With this sign 90 degrees sends (1, 0) to (0, -1). ungroup() negates its atan2() to read the
    // same angle back.
    return { std::cos(theta), -std::sin(theta), std::sin(theta), std::cos(theta), 0, 0 };
}

json::Value number(double value)
{
    return numbers::number_value(value);
}

// A document never holds a position that is not a number: an extreme transform that would give
// one refuses the action.
Result<void> all_finite(std::initializer_list<double> values)
{
    for (double const value : values) {
        if (!std::isfinite(value))
            return Error("Invalid movement");
    }
    return {};
}

std::string group_name(Request const& request, std::string_view fallback)
{
    return request.name ? *request.name : std::string(fallback);
}

// Works in the coordinates of the shared parent, where the new group is a plain offset without
// turn or scale; that is why the children get a new x and y but keep their rotation. `selected`
// must not be empty, as its first element sets the parent the others are compared with. The checks
// all run before the first operation is pushed, so a failure leaves the plan as it was.
Result<void> wrap(Request const& request, Geometry const& geometry, std::span<Item const* const> selected, Plan& plan)
{
    auto const& first = *selected.front();
    for (auto const* item : selected) {
        if (item->parent != first.parent || !item->free || inherited(item->path))
            return Error("Group freely positioned elements that share a parent");
    }
    auto const inverse = invert(parent_matrix(first, geometry));
    if (!inverse)
        return collapsed();

    std::vector<Item> local;
    local.reserve(selected.size());
    for (auto const* item : selected) {
        local.push_back(*item);
        local.back().matrix = multiply(*inverse, item->matrix);
    }
    // The moves below carry no index, so this sort, not the order of selection, sets the order in
    // which children enter the group. It also puts the lowest index in front, which is where the
    // group is inserted.
    std::stable_sort(local.begin(), local.end(), [](Item const& a, Item const& b) { return a.index < b.index; });
    std::vector<Item const*> pointers;
    pointers.reserve(local.size());
    for (auto const& item : local)
        pointers.push_back(&item);
    auto const [x0, y0, x1, y1] = union_of(pointers);
    // The differences are checked as well as the corner, since two finite edges can lie so far
    // apart that subtracting them overflows to infinity.
    TRY(all_finite({ x0, y0, x1 - x0, y1 - y0 }));
    for (auto const& item : local)
        TRY(all_finite({ item.matrix[4] - x0, item.matrix[5] - y0 }));

    auto const node = json::Value::object({
        { "children", json::Value::empty_array() },
        { "height", number(y1 - y0) },
        { "name", json::Value(group_name(request, "Group")) },
        { "type", json::Value("group") },
        { "width", number(x1 - x0) },
        { "x", number(x0) },
        { "y", number(y0) },
    });
    plan.operations.push_back(editing::Operation { editing::Operation::Insert {
        first.parent.value_or("document"), node, local.front().index, std::string("group") } });
    for (auto const& item : local) {
        plan.operations.push_back(editing::Operation { editing::Operation::Move { item.path, "$group", {} } });
        // An element at (130, 80) in a box whose corner is (100, 50) gets x 30 and y 30 inside the
        // group.
        auto patch
            = json::Value::object({ { "x", number(item.matrix[4] - x0) }, { "y", number(item.matrix[5] - y0) } });
        plan.operations.push_back(update(item.path, freeze_fill(item, std::move(patch))));
    }
    plan.selected = { "$group" };
    return {};
}

// One child of a group on its way out: its path, its transform in canvas coordinates, its own
// opacity and, when the layout shows it, its item.
struct Child {
    std::string path;
    Matrix matrix;
    json::Value opacity;
    // Points into the geometry given to children_of(), which must outlive it. Null means there is
    // no laid-out size to freeze.
    Item const* item;
};

// The group's children in their stored order. A child the geometry holds brings its laid-out
// transform; one it leaves out is placed from its stored "x", "y" and "rotation" inside the
// group.
std::vector<Child> children_of(Document const& document, Item const& group, Geometry const& geometry)
{
    std::vector<Child> children;
    auto const* stored = document.raw_node(group.path);
    if (stored && (*stored)["children"].is_array()) {
        for (auto const& node : (*stored)["children"].as_array()) {
            auto const id = node["id"].get_string();
            if (!id)
                continue;
            auto const path = std::string(*id);
            if (auto const* item = geometry.find(path)) {
                children.push_back({ path, item->matrix, item->properties["opacity"], item });
                continue;
            }
            auto const x = node["x"].get_number().value_or(0.0);
            auto const y = node["y"].get_number().value_or(0.0);
            auto const rotation = node["rotation"].get_number().value_or(0.0);
            // Read from right to left: the child is turned about its own origin, shifted to its x
            // and y, then carried by the group's canvas matrix. In an unturned, unscaled group at
            // (200, 100), a child stored at (10, 5) lands at (210, 105).
            children.push_back({ path, multiply(group.matrix, multiply(translation(x, y), turn(rotation))),
                node["opacity"], nullptr });
        }
        return children;
    }
    // No stored group to read (it cannot happen for a physical group): the laid-out children.
    std::vector<Item const*> items;
    for (auto const& [path, item] : geometry.items) {
        if (item.parent == group.path)
            items.push_back(&item);
    }
    std::stable_sort(items.begin(), items.end(), [](Item const* a, Item const* b) { return a->index < b->index; });
    for (auto const* item : items)
        children.push_back({ item->path, item->matrix, item->properties["opacity"], item });
    return children;
}

// A key set to null counts as absent, so it does not block ungrouping.
bool present(json::Value const& properties, std::string_view key)
{
    auto const* value = properties.find(key);
    return value && !value->is_null();
}

}

// The order of the factors matters: with `a` an offset of 10 and `b` a doubling, x = 5 goes to 20,
// while the swapped product gives 30.
Matrix multiply(Matrix const& a, Matrix const& b)
{
    auto const [aa, ab, ac, ad, ae, af] = a;
    auto const [ba, bb, bc, bd, be, bf] = b;
    return {
        aa * ba + ac * bb,
        ab * ba + ad * bb,
        aa * bc + ac * bd,
        ab * bc + ad * bd,
        aa * be + ac * bf + ae,
        ab * be + ad * bf + af,
    };
}

std::optional<Matrix> invert(Matrix const& matrix)
{
    auto const [a, b, c, d, e, f] = matrix;
    double const det = a * d - b * c;
    // The negated comparison also refuses a determinant that is NaN, which a plain "less or equal"
    // test would let through.
    if (!(std::fabs(det) > COLLAPSE_THRESHOLD))
        return std::nullopt;
    // For { 2, 0, 0, 2, 10, 20 } the determinant is 4 and the result { 0.5, 0, 0, 0.5, -5, -10 }.
    return Matrix { d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det };
}

json::Value freeze_fill(Item const& item, json::Value patch)
{
    for (auto const& [key, size] : { std::pair { "width", item.width }, std::pair { "height", item.height } }) {
        auto const value = item.properties[key].get_string();
        if (value && value->starts_with("fill_container"))
            patch = patch.with(key, number(size));
    }
    return patch;
}

Result<void> group(Request const& request, Geometry const& geometry, std::span<Item const* const> selected, Plan& plan)
{
    if (selected.size() < 2)
        return Error("Select at least two elements to group");
    return wrap(request, geometry, selected, plan);
}

Result<void> component(
    Request const& request, Geometry const& geometry, std::span<Item const* const> selected, Plan& plan)
{
    // A single element is marked in place: it need not be free, and plan.selected stays as the
    // caller set it.
    if (selected.size() == 1) {
        auto const& item = *selected.front();
        if (inherited(item.path))
            return Error("Create components from physical elements");
        auto patch = json::Value::object({ { "reusable", json::Value(true) } });
        if (request.name)
            patch = patch.with("name", json::Value(*request.name));
        plan.operations.push_back(update(item.path, std::move(patch)));
        return {};
    }
    // wrap() has already named the group, "Group" when the request gives no name. The update after
    // it replaces that with "Component", and must follow the insert that introduces "$group".
    TRY(wrap(request, geometry, selected, plan));
    plan.operations.push_back(update("$group",
        json::Value::object(
            { { "name", json::Value(group_name(request, "Component")) }, { "reusable", json::Value(true) } })));
    return {};
}

Result<void> ungroup(
    Document const& document, Geometry const& geometry, std::span<Item const* const> selected, Plan& plan)
{
    plan.selected.clear();
    std::vector<Item const*> groups(selected.begin(), selected.end());
    // Root groups come first, then groups by parent path, and within a parent the highest index
    // first. With groups at 1 and 3 under one parent, the one at 3 is taken apart first, so its
    // children do not shift the index 1 planned for the other.
    std::stable_sort(groups.begin(), groups.end(), [](Item const* a, Item const* b) {
        if (a->parent != b->parent)
            return !a->parent || (b->parent && *a->parent < *b->parent);
        return a->index > b->index;
    });
    // Checking and planning share one pass: when a later group fails, the plan already holds
    // operations for earlier ones, so it is usable only after a successful return.
    for (auto const* group : groups) {
        auto const& properties = group->properties;
        if (!(properties["type"] == json::Value("group")) || inherited(group->path))
            return Error("Select physical groups to ungroup");
        if (!group->free)
            return Error("Set the group position to Free before ungrouping");
        if (properties["clip"] == json::Value(true) || present(properties, "effect") || present(properties, "effects"))
            return Error("This group has clipping or effects; remove them before ungrouping");
        auto const inverse = invert(parent_matrix(*group, geometry));
        if (!inverse)
            return collapsed();
        auto const [qa, qb, qc, qd, qe, qf] = *inverse;
        double const group_opacity = properties["opacity"].get_number().value_or(1.0);
        auto const parent = group->parent.value_or("document");

        auto const children = children_of(document, *group, geometry);
        for (size_t i = 0; i < children.size(); ++i) {
            auto const& child = children[i];
            auto const [ca, cb, cc, cd, ce, cf] = child.matrix;
            // The atan2() arguments are the first column of inverse × child.matrix, the direction
            // of the child's x axis in the new parent. Under an unturned parent, a child turned 30
            // in a group turned 15 has the column (cos 45, -sin 45), which the negative factor
            // brings back to 45.
            double const rotation = std::atan2(qb * ca + qd * cb, qa * ca + qc * cb) * (-180 / std::numbers::pi);
            double const x = qa * ce + qc * cf + qe;
            double const y = qb * ce + qd * cf + qf;
            TRY(all_finite({ rotation, x, y }));
            auto patch = json::Value::object({
                // + 0.0 keeps an unturned child at 0 rather than −0.
                { "rotation", number(rotation + 0.0) },
                { "x", number(x) },
                { "y", number(y) },
            });
            if (child.item)
                patch = freeze_fill(*child.item, std::move(patch));
            // The group's opacity is folded into the child because the group will be gone: 0.5 on
            // the group and 0.8 on the child give 0.4. A product of 1 is not written.
            double opacity = group_opacity;
            if (auto const own = child.opacity.get_number())
                opacity *= *own;
            if (opacity != 1 && std::isfinite(opacity))
                patch = patch.with("opacity", number(opacity));
            // Counting up from the group's own index keeps the children in order: a group at 2
            // with three children sends them to 2, 3 and 4.
            plan.operations.push_back(
                editing::Operation { editing::Operation::Move { child.path, parent, group->index + i } });
            plan.operations.push_back(update(child.path, std::move(patch)));
            plan.selected.push_back(child.path);
        }
        // Deleted only after its children have been moved out, so that they do not go with it.
        plan.operations.push_back(editing::Operation { editing::Operation::Delete { group->path } });
    }
    return {};
}

}
