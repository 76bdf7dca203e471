// Node ids, batch handles and the integrity check of an edited tree.
//
// Only the document service creates node ids. Every node a batch creates passes through
// Ids::assign, which checks the new subtree and gives each of its nodes an id derived from the
// batch's seed: "ts_" and the first 16 hex digits of SHA-256("{seed}:{counter}"), skipping any id
// already in use, so the same batch with the same seed on the same document always yields the
// same ids. A client that refers later in the batch to a node it creates names it by a batch
// handle ("$card", "$card/title"), which target() resolves. After the operations,
// validate_integrity re-reads the edited tree as a document and refuses dangling component
// references and cycles of containment and component use.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class Document;

namespace editing {

// The most nodes one batch creates.
inline constexpr size_t MAX_CREATED_NODES = 2000;
// The deepest level of a new subtree; its top is at level 0.
inline constexpr unsigned MAX_NEW_NODE_LEVEL = 95;
// The longest batch handle name, in bytes.
inline constexpr size_t MAX_HANDLE_BYTES = 64;
// Containment and component use nested this deep count as a cycle.
inline constexpr unsigned MAX_REFERENCE_DEPTH = 192;

// The node types a new node may have, and those among them that may hold "children".
inline constexpr std::string_view NEW_NODE_TYPES[] = {
    "frame",
    "group",
    "rectangle",
    "ellipse",
    "line",
    "polygon",
    "path",
    "text",
    "note",
    "icon",
    "icon_font",
    "ref",
    "script",
    "browser",
};
inline constexpr std::string_view CONTAINER_TYPES[] = { "frame", "group", "ref" };

// Hash and equality that let a std::string-keyed container be searched with a string_view.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Batch handle name to the node id (or node path inside an instance) registered for it.
using Handles = std::map<std::string, std::string, std::less<>>;
// Old id to new id, for the nodes of one copied or pasted subtree.
using Renames = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// Whether a new node may keep the ids it arrives with ("import", "copy": each is recorded in the
// renames against its new id) or must come without any ("insert", "replace").
enum class SourceIds { Refuse, Allow };

// The id registry of one batch.
class Ids {
public:
    // A registry for a batch with this seed, over a document whose tree already holds these ids.
    Ids(std::string seed, TextSet ids_in_use);
    // Collects the ids in use from the tree: the string "id" of the root and of every node
    // reached through "children" arrays, without entering component instances.
    static Ids for_tree(std::string seed, json::Value const& root);
    // for_tree of the document's value, answered from its node index (its stored nodes are the
    // nodes for_tree reaches) and its root's id, without copying them. The document must outlive
    // the registry.
    static Ids for_document(std::string seed, Document const& document);

    // Checks the new node and its subtree and gives each of its nodes a fresh id, in pre-order.
    // Callers pass level 0. The first failure ends the call, leaving `node` partly rewritten.
    Result<void> assign(
        json::Value& node, SourceIds source_ids, Handles const& handles, Renames& renames, unsigned level = 0);

    // One {"id", "name", "type"} record per node created, in creation order.
    std::vector<json::Value> const& created() const { return m_created; }
    // Replaces the id of a created-node record (a replacement node takes its target's id).
    void set_created_id(size_t record, std::string id);
    std::vector<json::Value> take_created() { return std::move(m_created); }

    bool in_use(std::string_view id) const;

private:
    std::string next_id();

    std::string m_seed;
    TextSet m_in_use;
    // The document whose stored nodes and root id are in use beside m_in_use, when there is one.
    Document const* m_document { nullptr };
    uint32_t m_counter { 0 };
    std::vector<json::Value> m_created;
};

// The id or path a text stands for: "$name" is the id registered for that batch handle, and
// "$name/rest" that id followed by "/rest" (a node inside the instance the handle names); any
// other text stands for itself.
Result<std::string> target(std::string_view text, Handles const& handles);

// Registers `id` under the handle name, when one is given. A name is 1 to 64 ASCII letters,
// digits, "-" and "_", and is registered at most once per batch.
Result<void> register_handle(std::optional<std::string_view> handle, std::string_view id, Handles& handles);

// Re-reads the edited tree as a document under the path and scope of the document the batch
// started from, so every rule of the document reader applies, then refuses instances whose
// "ref" resolves nowhere and cycles of containment and component use. Component references are
// looked up in the re-read tree and in the libraries the original document already loaded; no
// library file is read again and the process's working folder is never consulted.
Result<void> validate_integrity(json::Value const& root, Document const& original);
// validate_integrity, giving the document it re-read the tree as; that document has no source
// (Document::check_value_scoped) until with_source gives it the tree's written text.
Result<Document> validated_tree(json::Value const& root, Document const& original);

}
