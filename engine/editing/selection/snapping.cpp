/*
 * Adjusts a move so that the selection's box lands on a nearby line. snap_delta gathers the
 * candidate boxes and studio guides once, then for each axis offers their lines, and the grid's,
 * to a new Nearest, which keeps the closest. The correction of a hit is added to the offset and
 * its line is recorded for drawing. The order of the offers matters, because the first of two
 * equal distances stays.
 */
#include "editing/selection/snapping.h"

#include "editing/studio.h"
#include "foundation/numbers.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace selection {

namespace {

// The distance by which a line counts as nearer than the tolerance itself.
constexpr double k_tolerance_margin = 1e-9;

enum class Kind : uint8_t { Object, Guide, Grid };

std::string_view kind_name(Kind kind)
{
    switch (kind) {
    case Kind::Object:
        return "object";
    case Kind::Guide:
        return "guide";
    case Kind::Grid:
        return "grid";
    }
    VERIFY_NOT_REACHED();
}

// Both upper limits are included. A grid of 0 is valid and means no grid; a tolerance of 0 still
// catches a line the selection already touches.
bool valid(Snap const& snap)
{
    return std::isfinite(snap.grid) && snap.grid >= 0 && snap.grid <= MAX_GRID && std::isfinite(snap.tolerance)
        && snap.tolerance >= 0 && snap.tolerance <= MAX_TOLERANCE;
}

// The nearest line met on one axis: the first of equal distances wins.
class Nearest {
public:
    // The margin lets a line at exactly the tolerance pass the strict comparison in offer: with a
    // tolerance of 6, a distance of 6 is a hit.
    explicit Nearest(double tolerance)
        : m_best(tolerance + k_tolerance_margin)
    {
    }

    void offer(double line, double moving, Kind kind)
    {
        double const distance = std::fabs(line - moving);
        // Written as a negation so that a NaN distance is turned away as well.
        if (!(distance < m_best))
            return;
        m_best = distance;
        // The correction is signed: a line at 100 and a moving edge at 97 give +3.
        m_hit = Hit { line - moving, line, kind };
        m_found = true;
    }

    void offer_all(double line, std::array<double, 3> const& moving, Kind kind)
    {
        for (double const m : moving)
            offer(line, m, kind);
    }

    struct Hit {
        double correction { 0 };
        double line { 0 };
        Kind kind { Kind::Object };
    };
    // The hit, when a line was near enough.
    Hit const* hit() const { return m_found ? &m_hit : nullptr; }

private:
    // Begins as the limit and shrinks to the distance of each hit, so later lines have to be
    // strictly nearer.
    double m_best;
    Hit m_hit;
    bool m_found { false };
};

// A root box from its stored "x", "y", "width", "height" and "rotation" (degrees).
std::optional<Box> stored_root_box(json::Value const& root)
{
    auto const width = root["width"].get_number();
    auto const height = root["height"].get_number();
    // Without a stored number for both sizes the root has no box and offers no lines.
    if (!width || !height)
        return std::nullopt;
    double const x = root["x"].get_number().value_or(0.0);
    double const y = root["y"].get_number().value_or(0.0);
    double const theta = root["rotation"].get_number().value_or(0.0) * std::numbers::pi / 180.0;
    double const cosine = std::cos(theta);
    double const sine = std::sin(theta);
    // Starts inside out, so the first corner sets all four sides.
    Box box = { std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() };
    double const corners[4][2] = { { 0, 0 }, { *width, 0 }, { 0, *height }, { *width, *height } };
    for (auto const& [px, py] : corners) {
        // The root turns about its own (x, y), not its centre. At (0, 0) with width 100, height 50
        // and a rotation of 90, the corners span 0 to 50 in x and -100 to 0 in y.
        double const cx = x + px * cosine + py * sine;
        double const cy = y - px * sine + py * cosine;
        box[0] = numbers::min_ignoring_nan(box[0], cx);
        box[1] = numbers::min_ignoring_nan(box[1], cy);
        box[2] = numbers::max_ignoring_nan(box[2], cx);
        box[3] = numbers::max_ignoring_nan(box[3], cy);
    }
    return box;
}

// The boxes the selection may snap to, sorted by x0, y0, x1, y1 in the total order.
std::vector<Box> candidate_boxes(Document const& document, Geometry const& geometry, bool objects)
{
    std::unordered_set<std::string_view> selected(geometry.ids.begin(), geometry.ids.end());
    // The parents of the selected elements; a selected root stands for "no parent".
    std::unordered_set<std::string_view> parents;
    bool root_selected = false;
    for (auto const& id : geometry.ids) {
        auto const& item = geometry.item(id);
        if (item.parent)
            parents.insert(*item.parent);
        else
            root_selected = true;
    }

    std::vector<Box> boxes;
    for (auto const& [path, item] : geometry.items) {
        // A root counts as beside the selection when a root is selected, and any other element
        // when it shares a parent with a selected one.
        bool beside = item.parent ? parents.contains(*item.parent) : root_selected;
        if (!beside && !parents.contains(path))
            continue;
        bool inside_selection = false;
        // Climbs the parents to leave out selected elements and all they contain, since those move
        // along with the selection. This matters when an element and its child are both selected:
        // the child's siblings are beside it but travel too.
        for (auto const* current = &item;;) {
            if (selected.contains(current->path)) {
                inside_selection = true;
                break;
            }
            if (!current->parent)
                break;
            current = geometry.find(*current->parent);
            if (!current)
                break;
        }
        if (!inside_selection)
            boxes.push_back(bounds(item));
    }

    // Roots outside the geometry have no item, so their boxes come from the stored document. Those
    // found in the geometry were handled above, and a root without "enabled" counts as enabled.
    if (objects && root_selected) {
        auto const& roots = document.value()["children"];
        if (roots.is_array()) {
            for (auto const& root : roots.as_array()) {
                auto const id = root["id"].get_string();
                if (!id || selected.contains(*id) || geometry.find(*id) || root["enabled"] == json::Value(false))
                    continue;
                if (auto const box = stored_root_box(root))
                    boxes.push_back(*box);
            }
        }
    }

    // The items come from an unordered map and the first of equal distances wins, so sorting keeps
    // the answer from depending on the map's order.
    std::sort(boxes.begin(), boxes.end(), [](Box const& a, Box const& b) {
        for (size_t i = 0; i < 4; ++i) {
            if (int const order = numbers::total_compare(a[i], b[i]))
                return order < 0;
        }
        return false;
    });
    return boxes;
}

}

Result<Snapped> snap_delta(
    Document const& document, Geometry const& geometry, std::array<double, 2> offset, Snap const& snap)
{
    if (!valid(snap))
        return Error("Invalid snap spacing or tolerance");

    std::vector<Item const*> selected;
    selected.reserve(geometry.ids.size());
    std::unordered_set<std::string_view> selected_roots;
    for (auto const& id : geometry.ids) {
        selected.push_back(&geometry.item(id));
        selected_roots.insert(selected.back()->root);
    }
    auto const box = union_of(selected);
    auto const boxes = candidate_boxes(document, geometry, snap.objects);
    auto const guides = snap.objects ? studio::read(document.value())["guides"] : json::Value::empty_array();

    Snapped snapped { offset, {} };
    for (size_t axis = 0; axis < 2; ++axis) {
        std::string_view const axis_name = axis == 0 ? "x" : "y";
        double const delta = offset[axis];
        double const low = box[axis];
        double const high = box[axis + 2];
        // Start, centre and end of the selection after the requested offset: a box from 10 to 30
        // moved by 5 gives 15, 25 and 35.
        std::array<double, 3> const moving = { low + delta, delta + (low + high) * 0.5, high + delta };

        Nearest nearest(snap.tolerance);
        if (snap.objects) {
            // Objects are offered before guides and the grid last, so at equal distances an object
            // wins over a guide and a guide over the grid.
            for (auto const& candidate : boxes) {
                double const start = candidate[axis];
                double const end = candidate[axis + 2];
                nearest.offer_all(start, moving, Kind::Object);
                nearest.offer_all((start + end) * 0.5, moving, Kind::Object);
                nearest.offer_all(end, moving, Kind::Object);
            }
            for (auto const& guide : guides.as_array()) {
                if (guide["axis"].get_string() != axis_name)
                    continue;
                double origin = 0;
                if (auto const root = guide["rootId"].get_string()) {
                    if (!selected_roots.contains(*root))
                        continue;
                    if (auto const* node = document.raw_node(*root))
                        origin = (*node)[axis_name].get_number().value_or(0.0);
                }
                nearest.offer_all(guide["position"].get_number().value_or(0.0) + origin, moving, Kind::Guide);
            }
        }
        if (snap.grid > 0) {
            // Only the start edge meets the grid. With spacing 8 and a start at 21, 21 / 8 = 2.625
            // rounds to 3, so the line is 24 and the correction +3.
            double const line = snap.grid * numbers::round_half_away(moving[0] / snap.grid);
            nearest.offer(line, moving[0], Kind::Grid);
        }
        // Without a hit the axis keeps its requested offset and adds no line. A hit with a
        // correction of 0 is still reported.
        if (auto const* hit = nearest.hit()) {
            snapped.offset[axis] += hit->correction;
            snapped.guides.push_back(json::Value::object({
                { "axis", json::Value(axis_name) },
                { "kind", json::Value(kind_name(hit->kind)) },
                { "position", numbers::number_value(hit->line) },
            }));
        }
    }
    return snapped;
}

}
