// The operation executor: carries out one operation of a batch on the batch's working state.
//
// A batch (editing/apply.h) copies the document's root value once and runs its operations in
// order against that copy, the batch handles, the id registry, the source ids of copied and
// pasted nodes and the texts pasted nodes arrived with. Each operation either completes or
// fails; a failure abandons the whole batch, so an operation that fails halfway leaves its
// changes in a copy that is dropped and needs no undo of its own.
//
// The operations find, take and rebuild nodes with the tree functions (editing/tree.h), through
// the batch's Locations so that a long batch does not search the whole tree once per operation,
// and read the edited tree as a document through the batch's TreeReader (editing/tree_reader.h).
// Inserts (which below a component instance are recorded on the instance) and the replacement of
// references to removed variables by their last values (keep_values) live here.
#pragma once

#include "document/document.h"
#include "document/syntax.h"
#include "editing/ids.h"
#include "editing/operation.h"
#include "editing/tree.h"
#include "editing/tree_reader.h"
#include "foundation/error.h"
#include "foundation/json.h"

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

// Puts `node`, which has its id, among the children of `parent` ("document" for the root) at
// `index` or at the end, and gives the new node's id; below a component instance the insert is
// recorded on the instance and the new node's path is given instead. `path` and `scope` are those
// of the document being edited.
Result<std::string> insert(json::Value& root, std::filesystem::path const& path, std::filesystem::path const& scope,
    std::string_view parent, json::Value node, std::optional<uint64_t> index);

// Variable name to the definition a batch removed.
using RemovedVariables = std::map<std::string, json::Value, std::less<>>;

// Replaces every "$name" string that names a removed variable, in the root's "children" and in
// the values of the variables left, by the value that variable had under the theme in force
// there (a chain of removed variables is followed at most 8 steps).
void keep_values(json::Value& root, RemovedVariables const& removed);

}
