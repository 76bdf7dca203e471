/*
 * Turns one request into a batch of edits. After the checks, plan gathers the selected items in a
 * Context and calls the k_actions entry whose index is the action's number. Move, align and
 * distribute are worked out here and write one translation for each selected element; the other
 * entries pass parts of the Context on to their modules. They all fill the same Plan, and an error
 * at any step returns at once, so a half-filled Plan is never answered.
 */
#include "editing/selection/planner.h"

#include "document/layers.h"
#include "editing/selection/duplicate.h"
#include "editing/selection/grouping.h"
#include "editing/selection/snapping.h"
#include "foundation/numbers.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <optional>

namespace selection {

namespace {

// What an action works on: the request, the selection's geometry and its selected items in
// selection order.
struct Context {
    Document const& document;
    Request const& request;
    Geometry const& geometry;
    std::vector<Item const*> selected;
};

using ActionPlanner = Result<void> (*)(Context const&, Plan&);

Error invalid_movement()
{
    return Error("Invalid movement");
}

// Both limits are included, so 1e9 and -1e9 pass; NaN and the infinities do not.
bool valid_offset(double value)
{
    return std::isfinite(value) && std::fabs(value) <= MAX_MOVEMENT;
}

enum class Axis : uint8_t { Horizontal, Vertical };

// Matches the exact lower-case words; anything else gives none, and each caller words its own
// error.
std::optional<Axis> axis_of(std::string_view name)
{
    if (name == "horizontal")
        return Axis::Horizontal;
    if (name == "vertical")
        return Axis::Vertical;
    return std::nullopt;
}

// Keeps an offset to the request's axis of movement.
Result<void> keep_to_axis(std::optional<std::string> const& axis, double& dx, double& dy)
{
    if (!axis)
        return {};
    auto const kept = axis_of(*axis);
    if (!kept)
        return Error("Choose horizontal or vertical movement");
    (*kept == Axis::Horizontal ? dy : dx) = 0;
    return {};
}

Result<void> move(Context const& context, Plan& plan)
{
    auto const& request = context.request;
    double dx = request.dx;
    double dy = request.dy;
    // The first pass refuses an unknown axis and lets snapping measure from the restricted offset.
    TRY(keep_to_axis(request.axis, dx, dy));
    if (request.snap) {
        auto snapped = TRY(snap_delta(context.document, context.geometry, { dx, dy }, *request.snap));
        dx = snapped.offset[0];
        dy = snapped.offset[1];
        plan.guides = std::move(snapped.guides);
    }
    // Snapping corrects both axes, so the axis held at 0 may have moved again: (30, 0) snapped to
    // (32, -3) becomes (32, 0) here.
    TRY(keep_to_axis(request.axis, dx, dy));
    if (request.axis) {
        // Lines of the dropped axis are no longer met, so they are not drawn. The axis can be
        // dereferenced because keep_to_axis has refused unknown names.
        std::string_view const kept = *axis_of(*request.axis) == Axis::Horizontal ? "x" : "y";
        std::erase_if(plan.guides, [&](json::Value const& guide) { return guide["axis"].get_string() != kept; });
    }
    for (auto const* item : context.selected)
        plan.operations.push_back(TRY(translate(*item, context.geometry.items, dx, dy)));
    plan.delta = { dx, dy };
    return {};
}

// The box an align lines the selection up with: the shared parent's for one element or for
// "reference" "parent", else the union of the selection.
Result<Box> align_reference(Context const& context)
{
    auto const& selected = context.selected;
    // A single element is its own union and would not move, so it aligns to its parent whatever
    // the reference says.
    if (context.request.reference != "parent" && selected.size() != 1)
        return union_of(selected);
    auto const& first = *selected.front();
    for (auto const* item : selected) {
        if (item->parent != first.parent || item->root != first.root)
            return Error("Align to parent needs a shared parent");
    }
    if (!first.parent)
        return Error("A root has no parent; select several roots to align them");
    auto const* parent = context.geometry.find(*first.parent);
    if (!parent)
        return Error("Parent not found");
    return bounds(*parent);
}

// Each element moves by the distance from its own edge or centre to the same line of the
// reference; the offset on the other axis stays 0.
Result<void> align(Context const& context, Plan& plan)
{
    auto const reference = TRY(align_reference(context));
    if (!context.request.alignment)
        return Error("Choose an alignment");
    auto const& alignment = *context.request.alignment;
    auto const [X0, Y0, X1, Y1] = reference;
    for (auto const* item : context.selected) {
        // With a reference from 0 to 100 and an element from 10 to 30, "center" gives (0 + 100 -
        // 10 - 30) * 0.5 = 30, so the element lands at 40 to 60.
        auto const [x0, y0, x1, y1] = bounds(*item);
        double dx = 0;
        double dy = 0;
        if (alignment == "left")
            dx = X0 - x0;
        else if (alignment == "center")
            dx = (X0 + X1 - x0 - x1) * 0.5;
        else if (alignment == "right")
            dx = X1 - x1;
        else if (alignment == "top")
            dy = Y0 - y0;
        else if (alignment == "middle")
            dy = (Y0 + Y1 - y0 - y1) * 0.5;
        else if (alignment == "bottom")
            dy = Y1 - y1;
        else
            return Error("Unknown alignment");
        plan.operations.push_back(TRY(translate(*item, context.geometry.items, dx, dy)));
    }
    return {};
}

Result<void> distribute(Context const& context, Plan& plan)
{
    // Two elements already sit at the ends of their span, and the count less one is a divisor
    // below.
    if (context.selected.size() < 3)
        return Error("Select at least three elements to distribute");
    auto const axis = context.request.axis ? axis_of(*context.request.axis) : std::nullopt;
    if (!axis)
        return Error("Choose horizontal or vertical distribution");
    // Index k is the start of a box on the axis and k + 2 its end.
    size_t const k = *axis == Axis::Horizontal ? 0 : 1;

    struct Placed {
        Item const* item;
        Box box;
    };
    std::vector<Placed> order;
    order.reserve(context.selected.size());
    for (auto const* item : context.selected)
        order.push_back({ item, bounds(*item) });
    // Elements with equal starts keep their selection order.
    std::stable_sort(order.begin(), order.end(),
        [&](Placed const& a, Placed const& b) { return numbers::total_less(a.box[k], b.box[k]); });

    auto const span = union_of(context.selected);
    double total = 0;
    for (auto const& placed : order)
        total += placed.box[k + 2] - placed.box[k];
    // Boxes at 0 to 10, 20 to 40 and 90 to 100 span 100 and fill 40, so the gap is 60 / 2 = 30 and
    // the starts become 0, 40 and 90. When the lengths add up to more than the span, the gap is
    // negative and the elements overlap evenly.
    double const gap = (span[k + 2] - span[k] - total) / static_cast<double>(order.size() - 1);

    double position = span[k];
    for (auto const& placed : order) {
        double const offset = position - placed.box[k];
        double const dx = k == 0 ? offset : 0;
        double const dy = k == 1 ? offset : 0;
        plan.operations.push_back(TRY(translate(*placed.item, context.geometry.items, dx, dy)));
        position += gap + (placed.box[k + 2] - placed.box[k]);
    }
    return {};
}

Result<void> duplicate(Context const& context, Plan& plan)
{
    // The qualified name reaches the module's function, which this wrapper hides from an
    // unqualified lookup.
    return selection::duplicate(context.document, context.request, context.geometry, context.selected, plan);
}

Result<void> remove(Context const& context, Plan& plan)
{
    return selection::remove(context.selected, plan);
}

Result<void> group(Context const& context, Plan& plan)
{
    return selection::group(context.request, context.geometry, context.selected, plan);
}

Result<void> component(Context const& context, Plan& plan)
{
    return selection::component(context.request, context.geometry, context.selected, plan);
}

Result<void> ungroup(Context const& context, Plan& plan)
{
    return selection::ungroup(context.document, context.geometry, context.selected, plan);
}

// The planner of every action, in the order of Action.
constexpr std::array<ActionPlanner, 9> k_actions = {
    move,
    align,
    distribute,
    duplicate,
    remove,
    group,
    component,
    ungroup,
    // A cut removes what a delete removes; the caller fills the clipboard.
    remove,
};

}

Result<Plan> plan(Document const& document, Request const& request, Layout const& layout)
{
    if (!valid_offset(request.dx) || !valid_offset(request.dy))
        return invalid_movement();
    auto const geometry = TRY(selection::geometry(document, request.node_ids, layout));
    auto const locked = TRY(workflow::are_locked(document, geometry.ids));
    for (size_t i = 0; i < locked.size(); ++i) {
        if (locked[i])
            return Error(fmt::format("Layer {} is locked; unlock it before editing", geometry.ids[i]));
    }

    // The Context borrows the local geometry, so it must not outlive this call.
    Context context { document, request, geometry, {} };
    context.selected.reserve(geometry.ids.size());
    for (auto const& id : geometry.ids)
        context.selected.push_back(&geometry.item(id));

    Plan plan;
    plan.selected = geometry.ids;
    // Align and distribute leave the requested offset here, while move replaces it with the
    // snapped one.
    plan.delta = { request.dx, request.dy };
    TRY(k_actions[static_cast<size_t>(request.action)](context, plan));
    // Exactly 512 operations pass. The message spells the number out, so it has to change together
    // with MAX_PLAN_OPERATIONS.
    if (plan.operations.size() > MAX_PLAN_OPERATIONS)
        return Error("This selection needs more than 512 edits; use a smaller selection");
    return plan;
}

}
