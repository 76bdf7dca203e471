/*
 * Flattens the expanded trees of a document's top-level nodes into one JSON list. The entry point
 * picks the root ids, expands one root at a time and hands each to a recursive walk, which pushes
 * a node's entry before those of its children. Entries and limit are shared by the roots through
 * the walk's state, so the limit counts across the whole answer, and a false from the walk also
 * ends the loop over roots.
 */
#include "document/layers_panel.h"

#include "document/document.h"
#include "document/expansion.h"
#include "document/layers.h"

#include <string>
#include <vector>

namespace workflow {

namespace {

struct Walk {
    Document const& document;
    std::string_view root_id;
    size_t limit;
    std::vector<json::Value>& entries;
};

// Appends the node and its subtree; false as soon as the limit left a node out.
bool walk(Walk& walk_state, Node const& node, uint64_t depth, json::Value const& parent, bool visible_so_far,
    bool ancestor_locked)
{
    // Tested before the push, so a limit of 2 with exactly 2 nodes passes twice and is not
    // truncated; a third node finds size 2 and returns false.
    if (walk_state.entries.size() >= walk_state.limit)
        return false;
    bool const self = self_locked(walk_state.document, node);
    bool const enabled = node.data["enabled"].get_bool().value_or(true);
    // Both states carry downwards: under a disabled ancestor a node is not visible even when its
    // own "enabled" is true.
    bool const visible = visible_so_far && enabled;
    bool const locked = ancestor_locked || self;
    json::Value const path(node.path);
    walk_state.entries.push_back(json::Value::object({
        { "ancestorLocked", json::Value(ancestor_locked) },
        { "childCount", json::Value(node.children.size()) },
        { "depth", json::Value(depth) },
        { "enabled", json::Value(enabled) },
        { "kind", json::Value(node.data["type"].get_string().value_or("")) },
        { "locked", json::Value(locked) },
        { "name", json::Value(element_label(node.data)) },
        { "parent", parent },
        { "path", path },
        { "rootId", json::Value(walk_state.root_id) },
        { "selfLocked", json::Value(self) },
        { "visible", json::Value(visible) },
    }));
    for (auto const& child : node.children) {
        if (!walk(walk_state, child, depth + 1, path, visible, locked))
            return false;
    }
    return true;
}

}

Result<json::Value> layers(Document const& document, std::optional<std::string_view> root_id, size_t limit)
{
    if (limit < 1 || limit > MAX_LAYERS)
        return Error("Layer limit must be 1–10,000");
    std::vector<std::string_view> roots;
    auto const& top_level = document.value()["children"];
    if (top_level.is_array()) {
        for (auto const& node : top_level.as_array()) {
            if (auto const id = node["id"].get_string(); id && (!root_id || *id == *root_id))
                roots.push_back(*id);
        }
    }
    if (root_id && roots.empty())
        return Error("Choose a root frame");
    // Several top-level nodes may share the id; the first in document order is listed.
    if (root_id)
        roots.resize(1);

    std::vector<json::Value> entries;
    bool truncated = false;
    for (auto const id : roots) {
        auto const expanded = TRY(document::expand(document, id));
        Walk state { document, id, limit, entries };
        if (!walk(state, expanded, 0, json::Value(), true, false)) {
            truncated = true;
            break;
        }
    }
    return json::Value::object({
        { "nodes", json::Value::array(std::move(entries)) },
        { "truncated", json::Value(truncated) },
    });
}

}
