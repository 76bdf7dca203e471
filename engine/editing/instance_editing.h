// Inserting a node under a frame or group that lives inside a component instance.
//
// The nodes a user sees inside an instance are not stored in the document's own tree: they are
// the component's nodes, changed by the instance's overrides. A node added there is therefore
// recorded on the instance itself: in the instance's own "children" when the parent is the
// instance's top node, and otherwise in the instance's "descendants" override for the parent's
// path (the node path without the instance's id and its "/").
//
// A node path names a node inside an instance: the instance's path, "/" and the node's id. All
// nodes of one instance share its path as prefix however deeply the component nests them; a
// nested instance starts a new level.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Document;

namespace instance_editing {

// The most nodes one insert visits while it looks for the parent.
inline constexpr size_t MAX_VISITED_NODES = 50'000;
// The most components being expanded at once on the way down to the parent.
inline constexpr size_t MAX_COMPONENT_CHAIN = 96;

// Inserts `node` (which already has its id) among the children of the node at `parent`, a node
// path whose first segment is a component instance of the edited tree `root`, at `index` or at
// the end. The search reads the tree as it stands, with its component libraries, as a document
// at `path` within `scope`. Returns the new node's path: the parent's path, "/" and the new id.
// `root` is changed only when the insert succeeds.
Result<std::string> insert(json::Value& root, std::filesystem::path const& path, std::filesystem::path const& scope,
    std::string_view parent, json::Value const& node, std::optional<uint64_t> index);

// Full node path to the override object that applies to the node at that path, collected from
// the "descendants" of the instances above it.
using Overrides = std::map<std::string, json::Value, std::less<>>;

// The node a search found.
struct Found {
    std::string path;
    // The node as expanded: overrides applied and, for an instance, its component in its place.
    json::Value node;
    // For a node stored as an instance: that instance with its overrides applied, before its
    // component replaced it.
    std::optional<json::Value> instance;
};

namespace node {

// Searches `node` and its subtree, in pre-order and children in order, for the node whose path
// is `target`, expanding instances on the way with the components of `document`. `prefix` is the
// path of the instance `node` belongs to, if any; `overrides` and `chain` (the components already
// being expanded) are those in force at `node`. Every visited node takes one from `budget`.
// Nothing when no node has the path.
Result<std::optional<Found>> visit(Document const& document, json::Value const& node,
    std::optional<std::string_view> prefix, std::string_view target, Overrides const& overrides,
    std::vector<std::string> const& chain, size_t& budget);

}

}
