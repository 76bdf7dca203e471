/*
 * Turns a stored component instance into plain nodes with no link to its component. `detach`
 * checks the target and expands it, then `independent` gathers the paths of the whole expanded
 * tree before `copy_of` rebuilds it from the top down. The paths come first because a node may
 * refer to one that is copied later. The result is a single Replace operation; the document itself
 * is only read.
 */
#include "editing/detach.h"

#include "document/expansion.h"
#include "document/layers.h"
#include "document/metadata.h"
#include "document/native_references.h"

#include <string>
#include <vector>

namespace authoring {

namespace {

void collect_paths(Node const& node, native::PathIds& paths)
{
    paths.emplace(node.path, node.path);
    for (auto const& child : node.children)
        collect_paths(child, paths);
}

// Whether the lock table or the node's own "locked" locks it.
bool locked_itself(json::Value const& locks, Node const& node)
{
    // A boolean in the table wins over the node's own field, even when it is false.
    if (auto const entry = locks[node.path]; entry.is_bool())
        return entry.as_bool();
    if (auto const own = node.data["locked"]; own.is_bool())
        return own.as_bool();
    return false;
}

json::Value copy_of(
    json::Value const& locks, native::PathIds const& paths, Node const& node, bool inherited_lock, bool root)
{
    auto data = node.data.without("id").without("ref").without("descendants").without("children");
    native::remap_references(data, [&](std::string_view id) { return native::mapped_reference(node.path, id, paths); });
    // Descendants take their full path as id, matching the remapped references; the root is left
    // without one.
    if (!root)
        data = data.with("id", json::Value(node.path));
    data = data.with("reusable", json::Value(false));
    // Locks pass downward, so a node under a locked ancestor is copied as locked even if its own
    // entry says false.
    bool const locked = inherited_lock || locked_itself(locks, node);
    // The outcome replaces the stored field: with false in the table and "locked" true on the
    // node, the copy gets false.
    if (locked)
        data = data.with("locked", json::Value(true));
    else if (node.data.contains("locked"))
        data = data.with("locked", json::Value(false));
    if (!node.children.empty()) {
        std::vector<json::Value> children;
        children.reserve(node.children.size());
        for (auto const& child : node.children)
            children.push_back(copy_of(locks, paths, child, locked, false));
        data = data.with("children", json::Value::array(std::move(children)));
    }
    return data;
}

json::Value lock_table(Document const& document)
{
    auto const* settings = metadata::settings(document.value());
    return settings ? (*settings)["layerLocks"] : json::Value();
}

}

json::Value independent(Document const& document, Node const& node, bool inherited_lock)
{
    native::PathIds paths;
    collect_paths(node, paths);
    return copy_of(lock_table(document), paths, node, inherited_lock, true);
}

Result<editing::Operation> detach(Document const& document, std::string_view target)
{
    // A slash marks a path inside an instance, not a stored node.
    if (target.find('/') != std::string_view::npos)
        return Error("Detach a physical component instance");
    auto const* stored = document.raw_node(target);
    if (!stored)
        return Error("Instance not found");
    if (!((*stored)["type"] == json::Value("ref")))
        return Error("Choose a component instance");
    if (TRY(workflow::is_locked(document, target)))
        return Error("Instance is locked; unlock it before detaching");
    auto const expanded = TRY(document::expanded_node(document, target));
    return editing::Operation { editing::Operation::Replace {
        std::string(target), independent(document, expanded, false), std::string("content") } };
}

}
