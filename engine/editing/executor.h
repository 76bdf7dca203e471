// The operation executor: carries out one operation of a batch on the batch's working state.
//
// A batch (editing/apply.h) copies the document's root value once and runs its operations in
// order against that copy, the batch handles, the id registry, the source ids of copied and
// pasted nodes and the texts pasted nodes arrived with. Each operation either completes or
// fails; a failure abandons the whole batch, so an operation that fails halfway leaves its
// changes in a copy that is dropped and needs no undo of its own.
//
// The tree functions the operations share live here too: find, take and insert of nodes by id,
// the rewrite of references inside a copied subtree (remap) and the replacement of references to
// removed variables by their last values (keep_values). Values are immutable and share their
// subtrees, so "changing a node in place" means rebuilding the path from the root down to it;
// locate() names that path and replace_at() rebuilds it. Within a batch the operations find
// their nodes through the batch's Locations, so that a long batch does not search the whole tree
// once per operation.
//
// Some operations need the edited tree read as a document (to expand an element inside a
// component instance, or to see a text element as it is drawn): the TreeReader gives each of
// them what a full re-read of the tree would give, without parsing the whole tree again when
// only a few slides changed since the last read.
#pragma once

#include "document.h"
#include "editing/ids.h"
#include "editing/operation.h"
#include "foundation/error.h"
#include "foundation/json.h"
#include "syntax.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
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

// Reads the edited tree of a batch as a document under the path and scope of the document the
// batch started from, with that document's component libraries loaded for it.
//
// Every answer is exactly what parsing the compact text of the tree would give. The reader keeps
// the last tree it knows to be a valid document; when the next tree differs from it only inside
// some top-level roots (their ids and their nodes' ids unchanged), only those roots are checked:
// a change of plain values in a node's own members (a text's content, a position, a colour) needs
// no parse at all, any other change a parse of its root. The element asked for is expanded in a
// document of the header and the few roots its expansion can reach, and that root's expansion is
// kept: later plain changes are carried into it node by node instead of expanding it again.
// Whenever that cannot be shown to give the full read's answer, the whole tree is read. The
// libraries are loaded on the first read of a batch and kept while the tree's "imports" stays the
// same.
class TreeReader {
public:
    explicit TreeReader(Document const& original);
    ~TreeReader();
    TreeReader(TreeReader&&) noexcept;
    TreeReader& operator=(TreeReader&&) = delete;

    // The tree read as a document, whole.
    Result<Document> read(json::Value const& root);
    // document::expanded_node of `path` in the tree read as a document, or the read's error.
    Result<Node> expanded_node(json::Value const& root, std::string_view path);

    // How the answers were reached, for measurements: whole reads, reads of a few roots, and
    // answers from a kept expansion.
    struct Counts {
        size_t full_reads { 0 };
        size_t partial_reads { 0 };
        size_t kept_answers { 0 };
    };
    Counts counts() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Where the stored nodes of an edited tree are, by id, so that a batch of many operations does not
// search the whole tree for each one. Every answer is locate()'s: a remembered location counts
// only while the node there still has the id and no instance lies on the way to it, and a stored
// id names one node throughout a batch (the document's index holds each once, every new node gets
// a fresh id, and no operation changes the id of a node in place); when a location no longer
// holds, the tree is searched again, remembering every node's location on the way. An id the
// whole tree lacks stays missing: a batch goes on after a missing node only for the parent
// "document", and new nodes take ids of the registry's own form.
class Locations {
public:
    std::optional<Location> find(json::Value const& root, std::string_view id);

private:
    void remember(json::Value const& node, Location& location);

    std::unordered_map<std::string, Location, TextHash, std::equal_to<>> m_locations;
    TextSet m_missing;
    json::Value m_searched;
    bool m_searched_once { false };
};

// The working state of one batch. The batch owns it; every operation changes it in place.
struct BatchState {
    BatchState(Document const& original, std::string seed);

    // The document the batch started from: read only.
    Document const& document;
    // The edited root: the document's root value, changed by every operation in turn.
    json::Value root;
    Handles handles;
    Ids ids;
    // Id of a node copied or pasted in this batch to the id of the node it first came from.
    syntax::SourceIds source_ids;
    // Id of a pasted node to the text it arrived with.
    syntax::NodeTemplates templates;
    TreeReader reader;
    Locations locations;
};

// Carries out one operation on the batch state.
Result<void> execute(Operation const& operation, BatchState& state);

// The node whose "id" is the string `id`: `node` itself, else, unless it is a component
// instance, the first match depth first among its "children". Nothing when there is none.
json::Value const* find(json::Value const& node, std::string_view id);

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

// Puts `node`, which has its id, among the children of `parent` ("document" for the root) at
// `index` or at the end, and gives the new node's id; below a component instance the insert is
// recorded on the instance and the new node's path is given instead. `path` and `scope` are those
// of the document being edited.
Result<std::string> insert(json::Value& root, std::filesystem::path const& path, std::filesystem::path const& scope,
    std::string_view parent, json::Value node, std::optional<uint64_t> index);

// Makes the references inside a copied subtree follow the copy's new ids: annotation
// references, component references ("ref") and the id paths of instance overrides, in the node
// and every node below it (instance children included).
void remap(json::Value& node, Renames const& renames);

// Variable name to the definition a batch removed.
using RemovedVariables = std::map<std::string, json::Value, std::less<>>;

// Replaces every "$name" string that names a removed variable, in the root's "children" and in
// the values of the variables left, by the value that variable had under the theme in force
// there (a chain of removed variables is followed at most 8 steps).
void keep_values(json::Value& root, RemovedVariables const& removed);

}
