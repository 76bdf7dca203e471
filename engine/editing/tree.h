// Tree functions over a document's stored nodes: find, locate, take and rebuild nodes by id, and
// the rewrite of references inside a copied subtree.
//
// Values are immutable and share their subtrees, so "changing a node in place" means rebuilding
// the path from the root down to it; locate() names that path and replace_at() rebuilds it.
// Locations remembers where nodes are, so that a batch of many operations does not search the
// whole tree for each one.
#pragma once

#include "document/id_table.h"
#include "editing/ids.h"
#include "foundation/json.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace editing {

// Where a node sits below another: the index in the "children" array at each level, outermost
// first; empty for the node itself.
using Location = std::vector<size_t>;

// The node whose "id" is the string `id`: `node` itself, else, unless it is a component
// instance, the first match depth first among its "children". Nothing when there is none.
json::Value const* find(json::Value const& node, std::string_view id);

// Whether the stored node or any node below it through "children" (instance children included)
// has the id: how expansion finds the top-level root that holds a node path.
bool holds(json::Value const& node, std::string_view id);

// The location of the node find() gives.
std::optional<Location> locate(json::Value const& node, std::string_view id);
// The node at a location, which must exist.
json::Value const& node_at(json::Value const& node, std::span<size_t const> location);
// `node` with the node at `location` (which must exist) replaced by `value`.
void replace_at(json::Value& node, std::span<size_t const> location, json::Value value);

// Detaches the first node below `node` whose "id" is the string `id`: the elements of its
// "children" are compared first, then each element is searched the same way in order. A
// component instance gives nothing, and `node` itself is never taken.
std::optional<json::Value> take(json::Value& node, std::string_view id);

// Makes the references inside a copied subtree follow the copy's new ids: annotation
// references, component references ("ref") and the id paths of instance overrides, in the node
// and every node below it (instance children included).
void remap(json::Value& node, Renames const& renames);

// The key with every "/"-separated segment that the renames know replaced by its new id.
std::string renamed_path(std::string_view key, Renames const& renames);

// Where the stored nodes of an edited tree are, by id, so that a batch of many operations does not
// search the whole tree for each one. Every answer is locate()'s: a remembered location counts
// only while the node there still has the id and no instance lies on the way to it, and a stored
// id names one node throughout a batch (the document's index holds each once, every new node gets
// a fresh id, and no operation changes the id of a node in place); when a location no longer
// holds, the tree is searched again, remembering every node's location on the way. The first
// search goes no further than its node and remembers only that one: a batch of one operation
// then walks no more of the tree than it must. An id the whole tree lacks stays missing: a batch
// goes on after a missing node only for the parent "document", and new nodes take ids of the
// registry's own form.
class Locations {
public:
    std::optional<Location> find(json::Value const& root, std::string_view id);

private:
    // A remembered node: its id, viewing the tree it was found in, and its location, the
    // `depth` positions of `m_paths` from `first`.
    struct Place {
        std::string_view id;
        size_t first;
        size_t depth;
    };

    void remember(json::Value const& node, Location& location);
    void place(std::string_view id, Location const& location);
    Location location_of(Place const& place) const;

    document::IdTable<Place> m_places;
    std::vector<size_t> m_paths;
    TextSet m_missing;
    // The tree searched whole, and the tree of the first search: the ids of m_places view them.
    json::Value m_searched;
    json::Value m_sought;
    bool m_searched_once { false };
    bool m_sought_one { false };
};

}
