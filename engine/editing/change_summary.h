// Change summaries: what changed between two states of a document, as one bounded JSON object.
//
// The workspace appends a summary to a session's change log after every request that moved the
// revision and after a reload from disk, compares a checkpoint with the current document through
// one, and batch previews describe a proposed change with one. A summary names each inserted,
// updated and deleted node (components' instances seen node by node, inside them too), the
// fields of each that differ with short previews of their old and new values, the document's
// collections and top-level fields that changed, and who made the change with which request at
// which revision and when. Its size is bounded whatever the documents: MAX_NODE_CHANGES node
// changes, previews of PREVIEW_CHARACTERS characters, MAX_VALUE_BYTES of value entries.
//
// The summary object (keys in ascending byte order):
//   "action"          the request's "method", whatever its type; null when absent
//   "actor"           the request's "actor" when a string, else "mcp"
//   "documentChanges" which of "exportNames", "exportSelections", "decks", "notes", "comments",
//                     "guides", "templates" under "metadata"."tessary" differ
//   "documentFields"  which of "variables", "themes", "metadata" at the root differ
//   "label"           the request's "label", else its "method" when a string, else "Edit"
//   "nodeChanges"     [{"fields", "id", "kind", "name", "slide", "values", "valuesOmitted"}], by id
//   "revision"        the revision the change produced
//   "time"            milliseconds since the Unix epoch when the summary was made
// A value entry is {"after", "afterPresent", "before", "beforePresent", "field", "truncated"}.
#pragma once

#include "document/document.h"
#include "foundation/json.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace review {

// The most node changes one summary lists; later ones (in id order) are dropped.
inline constexpr size_t MAX_NODE_CHANGES = 1000;
// A preview keeps this many characters (Unicode scalar values) of a string or of JSON text.
inline constexpr size_t PREVIEW_CHARACTERS = 512;
// A value other than a string is shown whole while its compact JSON text is at most this long.
inline constexpr size_t MAX_PREVIEW_JSON_BYTES = 1024;
// The compact JSON text of all value entries of one summary may take this many bytes.
inline constexpr size_t MAX_VALUE_BYTES = 65'536;

// The comparable state of every node of one document, by node path in ascending byte order.
using NodeTable = std::map<std::string, json::Value>;
// The display label of the top-level node that holds each node id.
using SlideLabels = std::unordered_map<std::string, std::string>;

// The summary of the change from `before` to `after` made by `request` (only its "actor",
// "method" and "label" are read), which produced `revision`. Never fails: an instance that does
// not expand is compared as stored.
json::Value change(Document const& before, Document const& after, json::Value const& request, uint64_t revision);

// The steps of change(), for callers that compare tables of their own.

// Adds every node object below `value` (and `value` itself) that has a string "id", reached
// through "children" arrays but not below a component instance ("type" "ref"). Each is entered
// under its id with its "children" replaced by its children's ids (null for a child without
// one), so that a change inside a child is not a change of its parent while an insert, a removal
// or a reordering of its children is.
void nodes(json::Value const& value, NodeTable& table);

// Replaces the entry of every component instance in the table by its expansion: the instance
// and each expanded descendant under its node path (flatten_instance). An instance that does not
// expand keeps its stored entry.
void instances(Document const& document, NodeTable& table);

// Enters an expanded node's data, without "children", "descendants" and "ref", under its path,
// and then its expanded children the same way.
void flatten_instance(Node const& node, NodeTable& table);

// Gives each top-level node's display label to its id and to the ids of every node below it
// (mark_slide), replacing labels already there for the same ids.
void label_slides(Document const& document, SlideLabels& labels);

// Gives `label` to the node's id (when it has a string one) and to those of every node below it
// through "children" arrays, component instances' own children included.
void mark_slide(json::Value const& value, std::string const& label, SlideLabels& labels);

}
