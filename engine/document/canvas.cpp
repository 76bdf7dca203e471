#include "document/canvas.h"

#include "document/document.h"
#include "document/expansion.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace authoring {

namespace {

double number_or(json::Value const& node, std::string_view key, double fallback)
{
    return node[key].get_number().value_or(fallback);
}

// The IEEE total order of doubles as a signed integer key: -NaN < -inf < … < -0 < +0 < … < +inf
// < NaN, so that sorting and picking the furthest offer are defined for every value.
int64_t total_key(double value)
{
    auto const bits = std::bit_cast<int64_t>(value);
    return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}

bool total_less(double a, double b)
{
    return total_key(a) < total_key(b);
}

// The larger of two values, a NaN on either side ignored.
double larger(double a, double b)
{
    if (std::isnan(a))
        return b;
    if (std::isnan(b))
        return a;
    return std::max(a, b);
}

// Both corners of the box are finite numbers.
bool finite(Box const& box)
{
    return std::isfinite(box.x) && std::isfinite(box.y) && std::isfinite(box.x + box.width)
        && std::isfinite(box.y + box.height);
}

// Whether the stored node is the node `id` or holds it below, through "children" arrays.
bool holds(json::Value const& node, std::string_view id)
{
    if (node["id"].get_string() == id)
        return true;
    auto const& children = node["children"];
    if (!children.is_array())
        return false;
    for (auto const& child : children.as_array()) {
        if (holds(child, id))
            return true;
    }
    return false;
}

Box box_of(json::Value const& node)
{
    return { number_or(node, "x", 0), number_or(node, "y", 0), number_or(node, "width", DEFAULT_ROOT_WIDTH),
        number_or(node, "height", DEFAULT_ROOT_HEIGHT) };
}

}

Result<std::vector<Box>> root_bounds(Document const& document)
{
    std::vector<Box> boxes;
    auto const& roots = document.value()["children"];
    if (!roots.is_array())
        return boxes;
    boxes.reserve(roots.size());
    for (auto const& root : roots.as_array()) {
        auto const id = root["id"].get_string();
        if (!id)
            continue;
        auto const expanded = TRY(document::expand(document, *id));
        boxes.push_back(box_of(expanded.data));
    }
    return boxes;
}

Result<Node> roots(Document const& document, std::string_view id)
{
    auto const& children = document.value()["children"];
    if (children.is_array()) {
        for (auto const& root : children.as_array()) {
            if (!(root["id"].get_string() == id))
                continue;
            auto expanded = TRY(document::expand(document, id));
            if (!(expanded.data["type"] == json::Value("frame")))
                break;
            return expanded;
        }
    }
    return Error("Choose a root frame");
}

json::Value const* root_of(Document const& document, std::string_view path)
{
    auto const& children = document.value()["children"];
    if (!children.is_array())
        return nullptr;
    auto const head = path.substr(0, path.find('/'));
    for (auto const& root : children.as_array()) {
        if (holds(root, head))
            return &root;
    }
    return nullptr;
}

std::vector<Box> boxes_of(std::span<Placed const> placed)
{
    std::vector<Box> boxes;
    boxes.reserve(placed.size());
    for (auto const& root : placed)
        boxes.push_back(root.box);
    return boxes;
}

std::unordered_set<std::string_view> ids_of(std::span<Placed const> placed)
{
    std::unordered_set<std::string_view> ids;
    for (auto const& root : placed)
        ids.insert(root.id);
    return ids;
}

bool overlaps(Box const& a, Box const& b)
{
    if (!finite(a) || !finite(b))
        return false;
    return a.x + a.width > b.x && a.x < b.x + b.width && a.y + a.height > b.y && a.y < b.y + b.height;
}

std::vector<Placed> places(json::Value const& node)
{
    std::vector<Placed> placed;
    auto const* children = node.find("children");
    if (!children || !children->is_array())
        return placed;
    placed.reserve(children->size());
    for (auto const& child : children->as_array()) {
        auto const id = child["id"].get_string();
        if (!id)
            continue;
        placed.push_back({ *id, box_of(child) });
    }
    return placed;
}

PlaceIndex index(std::span<Placed const> placed)
{
    PlaceIndex lookup;
    lookup.reserve(placed.size());
    for (auto const& root : placed)
        lookup.insert_or_assign(root.id, root.box);
    return lookup;
}

std::vector<Placed> members(std::span<std::string const> ids, PlaceIndex const& index)
{
    std::vector<Placed> found;
    for (auto const& id : ids) {
        if (auto const entry = index.find(id); entry != index.end())
            found.push_back({ entry->first, entry->second });
    }
    return found;
}

std::vector<Box> outside(std::span<Placed const> placed, std::span<Placed const> members)
{
    auto const member_ids = ids_of(members);
    std::vector<Box> boxes;
    for (auto const& root : placed) {
        if (!member_ids.contains(root.id))
            boxes.push_back(root.box);
    }
    return boxes;
}

double free_x(std::span<Box const> roots, Box const& box)
{
    Box moved = box;
    // Each pass leaves every root it overlapped behind, so n + 1 passes always end clear.
    for (size_t pass = 0; pass <= roots.size(); ++pass) {
        std::optional<double> next;
        for (auto const& root : roots) {
            if (!overlaps(moved, root))
                continue;
            double const offer = root.x + root.width + CANVAS_GAP;
            if (!std::isfinite(offer))
                continue;
            if (!next || total_less(*next, offer))
                next = offer;
        }
        if (!next)
            break;
        moved.x = *next;
    }
    return moved.x;
}

std::vector<Row> rows(std::vector<Box> boxes)
{
    std::stable_sort(boxes.begin(), boxes.end(), [](Box const& a, Box const& b) {
        if (total_key(a.y) != total_key(b.y))
            return total_less(a.y, b.y);
        return total_less(a.x, b.x);
    });
    std::vector<Row> reading;
    for (auto const& box : boxes) {
        // Judged against the row's first box, not its latest.
        if (!reading.empty()) {
            auto const& first = reading.back().front();
            if (box.y < first.y + first.height / 2) {
                reading.back().push_back(box);
                continue;
            }
        }
        reading.push_back({ box });
    }
    for (auto& row : reading)
        std::stable_sort(row.begin(), row.end(), [](Box const& a, Box const& b) { return total_less(a.x, b.x); });
    return reading;
}

std::vector<Move> fill(std::vector<Box> slots, std::span<Placed const> slides, std::vector<Box> others)
{
    std::vector<Move> moves;
    size_t next = 0;
    for (auto const& row : rows(std::move(slots))) {
        double cursor = -std::numeric_limits<double>::infinity();
        for (auto const& slot : row) {
            if (next == slides.size())
                return moves;
            auto const& slide = slides[next++];
            Box placed { larger(slot.x, cursor), slot.y, slide.box.width, slide.box.height };
            placed.x = free_x(others, placed);
            cursor = placed.x;
            others.push_back(placed);
            if (!(placed.x == slide.box.x && placed.y == slide.box.y))
                moves.push_back({ std::string(slide.id), placed.x, placed.y });
        }
    }
    return moves;
}

std::vector<Move> arrangement(std::span<Placed const> placed, std::span<std::string const> order)
{
    auto const deck = members(order, index(placed));
    if (deck.size() < 2)
        return {};
    return fill(boxes_of(deck), deck, outside(placed, deck));
}

}
