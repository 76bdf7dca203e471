/*
 * Compares two documents root by root and turns the differences into what a preview has to show.
 * affected_roots gathers the ids of both documents and asks root_changed about them, which expands
 * the root on both sides. The set from changed_nodes selects the geometry records that focus_box
 * measures, and merge_focus joins the boxes of the two sides into one close-up. Separately, basis
 * records old values before a batch is applied, and basis_holds later checks them against a
 * document. The functions share no state.
 */
#include "editing/preview_plan.h"

#include "document/expansion.h"
#include "document/layers.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <utility>

namespace batch_preview {

namespace {

// A JSON integer that is not negative.
std::optional<uint64_t> count(json::Value const& value)
{
    if (value.is_unsigned())
        return value.as_unsigned();
    if (value.is_signed() && value.as_signed() >= 0)
        return uint64_t(value.as_signed());
    return std::nullopt;
}

void add_child_ids(json::Value const& root, std::set<std::string, std::less<>>& ids)
{
    auto const& children = root["children"];
    if (!children.is_array())
        return;
    for (auto const& child : children.as_array()) {
        if (auto const id = child["id"].get_string())
            ids.emplace(*id);
    }
}

json::Value const* top_level_child(json::Value const& root, std::string_view id)
{
    auto const& children = root["children"];
    if (!children.is_array())
        return nullptr;
    for (auto const& child : children.as_array()) {
        // A child without a text id gives an empty optional, which equals no id, not even an empty
        // one. Of two children with the same id the first is returned.
        if (child["id"].get_string() == id)
            return &child;
    }
    return nullptr;
}

bool only_structure(json::Value const& fields)
{
    // An entry that is not text matches neither name and makes the result false. The caller must
    // have checked that the value is an array.
    return std::ranges::all_of(fields.as_array(), [](json::Value const& field) {
        auto const name = field.get_string();
        return name == "children" || name == "descendants";
    });
}

double clamp_fraction(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

}

Window window(json::Value const& request)
{
    Window window;
    // The offset is not bounded here, as the request does not tell how many roots are affected; it
    // may lie past the last one.
    window.offset = size_t(count(request["rootOffset"]).value_or(0));
    if (auto const limit = count(request["rootLimit"]))
        window.limit = size_t(std::clamp<uint64_t>(*limit, 1, MAX_WINDOW_ROOTS));
    return window;
}

bool root_changed(Document const& before, Document const& after, std::string_view id)
{
    auto const old_root = document::expand(before, id);
    auto const new_root = document::expand(after, id);
    // Two failures compare equal and give false, whatever the errors say. This has to come before
    // the calls to value() below.
    if (old_root.is_error() || new_root.is_error())
        return old_root.is_error() != new_root.is_error();
    // The root's own data is compared first, so an edit to the root itself is found without
    // building JSON for both trees.
    if (old_root.value().data != new_root.value().data)
        return true;
    return old_root.value().to_json() != new_root.value().to_json();
}

std::vector<std::string> affected_roots(Document const& before, Document const& after)
{
    std::set<std::string, std::less<>> ids;
    // With roots a and b before and b and c after, the set holds a, b and c, so removed and added
    // roots are tested as well as shared ones.
    add_child_ids(before.value(), ids);
    add_child_ids(after.value(), ids);
    std::vector<std::string> affected;
    for (auto const& id : ids) {
        if (root_changed(before, after, id))
            affected.push_back(id);
    }
    return affected;
}

std::string root_label(Document const& before, Document const& after, std::string_view id)
{
    // A renamed root is listed under its new name. A child found in `after` without a text name
    // falls through to the id, even if `before` had a name for it.
    auto const* child = top_level_child(after.value(), id);
    if (!child)
        child = top_level_child(before.value(), id);
    if (child) {
        if (auto const name = (*child)["name"].get_string())
            return std::string(*name);
    }
    return std::string(id);
}

std::set<std::string, std::less<>> changed_nodes(json::Value const& summary)
{
    std::set<std::string, std::less<>> changed;
    auto const& changes = summary["nodeChanges"];
    if (!changes.is_array())
        return changed;
    for (auto const& change : changes.as_array()) {
        auto const& fields = change["fields"];
        // One other name is enough to count: "children" with "name" is kept, "children" alone is
        // not. A parent whose list of children alone changed thus does not widen the focus to its
        // whole area.
        if (fields.is_array() && only_structure(fields))
            continue;
        if (auto const id = change["id"].get_string())
            changed.emplace(*id);
    }
    return changed;
}

json::Value focus_box(std::span<json::Value const> geometry, std::set<std::string, std::less<>> const& changed,
    double width, double height)
{
    constexpr double k_infinity = std::numeric_limits<double>::infinity();
    // The bounds start inverted, so the first corner replaces all four. Starting from 0 would
    // stretch the box to the page's origin.
    double left = k_infinity, top = k_infinity, right = -k_infinity, bottom = -k_infinity;
    bool counted = false;
    for (auto const& record : geometry) {
        auto const path = record["path"].get_string();
        if (!path || !changed.contains(*path))
            continue;
        auto const& matrix = record["matrix"];
        if (!matrix.is_array() || matrix.size() != 6)
            continue;
        std::array<double, 6> m {};
        bool numeric = true;
        for (size_t i = 0; i < 6; ++i) {
            auto const number = matrix[i].get_number();
            numeric = numeric && number;
            m[i] = number.value_or(0);
        }
        if (!numeric)
            continue;
        double const w = record["width"].get_number().value_or(0);
        double const h = record["height"].get_number().value_or(0);
        // A rotation or flip can make any corner the outermost. The matrix 0, 1, -1, 0, 100, 50
        // with a size of 40 by 20 maps them to (100, 50), (100, 90), (80, 50) and (80, 90), so the
        // bounds are 80 to 100 across and 50 to 90 down.
        for (auto const& [x, y] :
            std::array<std::pair<double, double>, 4> { { { 0, 0 }, { w, 0 }, { 0, h }, { w, h } } }) {
            double const page_x = m[0] * x + m[2] * y + m[4];
            double const page_y = m[1] * x + m[3] * y + m[5];
            left = std::min(left, page_x);
            right = std::max(right, page_x);
            top = std::min(top, page_y);
            bottom = std::max(bottom, page_y);
        }
        counted = true;
    }
    if (!counted)
        return json::Value();
    // On a page 400 wide, bounds of 80 to 100 give x = 56 / 400 = 0.14 and right = 124 / 400 =
    // 0.31. The page size must not be zero.
    return json::Value::object({
        { "bottom", json::Value(clamp_fraction((bottom + FOCUS_MARGIN) / height)) },
        { "right", json::Value(clamp_fraction((right + FOCUS_MARGIN) / width)) },
        { "x", json::Value(clamp_fraction((left - FOCUS_MARGIN) / width)) },
        { "y", json::Value(clamp_fraction((top - FOCUS_MARGIN) / height)) },
    });
}

json::Value merge_focus(json::Value const& before, json::Value const& after)
{
    // The start values are the far ends of the 0 to 1 range, so the first box replaces them. A
    // missing "right" or "bottom" on both sides leaves 0 and ends in null below.
    double x = 1, y = 1, right = 0, bottom = 0;
    bool contributed = false;
    for (auto const* side : { &before, &after }) {
        auto const& focus = (*side)["focus"];
        if (!focus.is_object())
            continue;
        contributed = true;
        if (auto const n = focus["x"].get_number())
            x = std::min(x, *n);
        if (auto const n = focus["y"].get_number())
            y = std::min(y, *n);
        if (auto const n = focus["right"].get_number())
            right = std::max(right, *n);
        if (auto const n = focus["bottom"].get_number())
            bottom = std::max(bottom, *n);
    }
    // Clamping can flatten a box: nodes further than the margin beyond the right edge give x =
    // right = 1, a width of 0 and so null.
    if (!contributed || !(right - x > 0) || !(bottom - y > 0))
        return json::Value();
    return json::Value::object({
        { "height", json::Value(bottom - y) },
        { "width", json::Value(right - x) },
        { "x", json::Value(x) },
        { "y", json::Value(y) },
    });
}

std::optional<json::Value> basis(Document const& document, std::span<editing::Operation const> batch)
{
    // Target path to the recorded keys, kept apart until the end so that the first value recorded
    // for a key stays.
    std::map<std::string, std::map<std::string, json::Value, std::less<>>, std::less<>> recorded;
    for (auto const& operation : batch) {
        auto const* update = operation.get_if<editing::Operation::Update>();
        if (!update)
            return std::nullopt;
        auto node = document::expanded_node(document, update->target);
        if (node.is_error())
            return std::nullopt;
        auto const& data = node.value().data;
        // The entry is created even when the update names no key, so basis_holds still checks that
        // this target exists and is not locked.
        auto& entry = recorded[update->target];
        auto record = [&](std::string_view key) {
            // The values come from the unchanged document, so a key set by one update and unset by
            // a later one is recorded as it was before both.
            if (!entry.contains(key))
                entry.emplace(std::string(key), data[key]);
        };
        if (update->patch.is_object()) {
            for (auto const& member : update->patch.as_object())
                record(member.key);
        }
        for (auto const& key : update->unset)
            record(key);
    }
    // The maps give targets and keys in ascending order, independent of the order of the batch.
    std::vector<json::Member> targets;
    for (auto& [path, keys] : recorded) {
        std::vector<json::Member> members;
        for (auto& [key, value] : keys)
            members.push_back({ key, std::move(value) });
        targets.push_back({ path, json::Value::object(std::move(members)) });
    }
    return json::Value::object(std::move(targets));
}

bool basis_holds(Document const& document, json::Value const& basis)
{
    if (!basis.is_object())
        return false;
    for (auto const& target : basis.as_object()) {
        auto node = document::expanded_node(document, target.key);
        if (node.is_error() || !target.value.is_object())
            return false;
        auto const& data = node.value().data;
        for (auto const& member : target.value.as_object()) {
            // A key that was absent is recorded as null, so it matches as long as it stays absent
            // and fails once it is given a value.
            if (data[member.key] != member.value)
                return false;
        }
        // Failing to find out whether the target is locked counts as locked.
        auto const locked = workflow::is_locked(document, target.key);
        if (locked.is_error() || locked.value())
            return false;
    }
    return true;
}

}
