/*
 * Builds the canvas geometry of a selection from the document and the records a layout callback
 * returns. The selected paths are first reduced to the distinct roots that hold them, each root is
 * laid out, and its records become items in canvas coordinates, keyed by path. Only then are the
 * selected paths checked against those items and thinned to the outermost ones. The box functions
 * work on the finished items alone.
 */
#include "editing/selection/geometry.h"

#include "editing/tree.h"
#include "foundation/numbers.h"
#include "foundation/record.h"

#include <limits>
#include <unordered_set>

namespace selection {

namespace {

constexpr double k_infinity = std::numeric_limits<double>::infinity();

std::string_view head_of(std::string_view path)
{
    // Without a slash, find gives npos and the whole path is returned. The result is a view into
    // the argument, which must outlive it.
    return path.substr(0, path.find('/'));
}

double number_or_zero(json::Value const& value)
{
    return value.get_number().value_or(0.0);
}

// Only an unreadable matrix makes a record fail; other missing or mistyped fields fall back to an
// empty, zero or false value.
Result<Item> read_item(json::Value const& record, std::string const& root, double x, double y)
{
    Item item;
    item.matrix = TRY(read_matrix(record["matrix"]));
    // Entries 4 and 5 are the translation, so adding the root's position moves the element from
    // root to canvas coordinates: 30 within a root at x 100 becomes 130.
    item.matrix[4] += x;
    item.matrix[5] += y;
    item.path = std::string(record["path"].get_string().value_or(""));
    item.root = root;
    if (auto const parent = record["parent"].get_string())
        item.parent = std::string(*parent);
    item.properties = record["properties"];
    item.width = number_or_zero(record["width"]);
    item.height = number_or_zero(record["height"]);
    item.index = record["index"].is_unsigned() ? record["index"].as_unsigned() : 0;
    item.free = record["positionMode"] == json::Value("free");
    return item;
}

// Whether an ancestor of the item, followed through `parent` as far as the items reach, is in
// the set.
bool inside_any(Geometry const& geometry, Item const& item, std::unordered_set<std::string_view> const& paths)
{
    // The climb tests parents only, so an item that is itself in the set does not count as inside
    // it. It relies on parent links leading up to a root.
    auto const* current = &item;
    while (current->parent) {
        if (paths.contains(*current->parent))
            return true;
        current = geometry.find(*current->parent);
        if (!current)
            return false;
    }
    return false;
}

}

Box bounds(Item const& item)
{
    auto const& m = item.matrix;
    // Starts inside out, so the first corner with real coordinates sets all four sides.
    Box box = { k_infinity, k_infinity, -k_infinity, -k_infinity };
    // All four corners are needed because a rotation can make any of them the outermost. A 10 by
    // 20 item under the matrix 0, 1, -1, 0, 0, 0 gives the box -20, 0, 0, 10.
    double const corners[4][2] = { { 0, 0 }, { item.width, 0 }, { 0, item.height }, { item.width, item.height } };
    for (auto const& [px, py] : corners) {
        double const x = m[0] * px + m[2] * py + m[4];
        double const y = m[1] * px + m[3] * py + m[5];
        box[0] = numbers::min_ignoring_nan(box[0], x);
        box[1] = numbers::min_ignoring_nan(box[1], y);
        box[2] = numbers::max_ignoring_nan(box[2], x);
        box[3] = numbers::max_ignoring_nan(box[3], y);
    }
    return box;
}

Box union_of(std::span<Item const* const> items)
{
    Box box = { k_infinity, k_infinity, -k_infinity, -k_infinity };
    for (auto const* item : items) {
        auto const own = bounds(*item);
        box[0] = numbers::min_ignoring_nan(box[0], own[0]);
        box[1] = numbers::min_ignoring_nan(box[1], own[1]);
        box[2] = numbers::max_ignoring_nan(box[2], own[2]);
        box[3] = numbers::max_ignoring_nan(box[3], own[3]);
    }
    return box;
}

// The path must be present; use find where it may not be.
Item const& Geometry::item(std::string_view path) const
{
    auto const* found = find(path);
    VERIFY(found);
    return *found;
}

Item const* Geometry::find(std::string_view path) const
{
    // The pointer survives later insertions, since unordered_map does not move its elements, but
    // not the removal of the item.
    auto const found = items.find(std::string(path));
    return found == items.end() ? nullptr : &found->second;
}

json::Value const* root_of(json::Value const& document_root, std::string_view path)
{
    auto const& roots = document_root["children"];
    if (!roots.is_array())
        return nullptr;
    // Deeper segments name layers inside an instance, which the stored tree does not hold, so only
    // the first is searched for.
    auto const id = head_of(path);
    for (auto const& root : roots.as_array()) {
        if (editing::holds(root, id))
            return &root;
    }
    return nullptr;
}

Result<Geometry> geometry(Document const& document, std::span<std::string const> paths, Layout const& layout)
{
    if (paths.empty() || paths.size() > MAX_SELECTED)
        return Error("Select 1–512 elements");

    // The roots by first segment, each searched for once.
    std::vector<std::string> roots;
    // Two first segments can lie in the same root, so roots are also told apart by id; otherwise
    // that root would be laid out twice.
    std::unordered_set<std::string> seen_roots;
    std::unordered_map<std::string_view, std::string> root_of_head;
    for (auto const& path : paths) {
        auto const head = head_of(path);
        if (root_of_head.contains(head))
            continue;
        auto const* root = root_of(document.value(), path);
        if (!root || !(*root)["id"].is_string())
            return Error("Selected element is missing");
        auto id = std::string((*root)["id"].as_string());
        root_of_head.emplace(head, id);
        if (seen_roots.insert(id).second)
            roots.push_back(std::move(id));
    }

    Geometry geometry;
    for (auto const& root_id : roots) {
        auto const* stored = document.raw_node(root_id);
        double const x = stored ? number_or_zero((*stored)["x"]) : 0.0;
        double const y = stored ? number_or_zero((*stored)["y"]) : 0.0;
        auto const records = TRY(layout(root_id));
        for (auto const& record : records) {
            auto item = TRY(read_item(record, root_id, x, y));
            // Copied first because the item is moved into the map in the same call. When a path
            // repeats, the last record wins.
            auto key = item.path;
            geometry.items.insert_or_assign(std::move(key), std::move(item));
        }
    }

    // Must run before the loop below, whose call to item requires every path to be present.
    for (auto const& path : paths) {
        if (!geometry.items.contains(path))
            return Error("Selected element " + path + " is missing or hidden");
    }

    std::unordered_set<std::string_view> requested(paths.begin(), paths.end());
    std::unordered_set<std::string_view> kept;
    // For b, a, b, c with c inside a, the result is b, a: the second b is a repeat and c moves
    // with its ancestor.
    for (auto const& path : paths) {
        if (!kept.insert(path).second)
            continue;
        if (inside_any(geometry, geometry.item(path), requested))
            continue;
        geometry.ids.push_back(path);
    }
    return geometry;
}

}
