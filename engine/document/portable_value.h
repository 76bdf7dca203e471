// The portable form of a document that imports component libraries: a root value that needs no
// library. Every top-level node is replaced by its fully expanded form, each instance flattened
// into ordinary nodes with fresh ids, and "imports" and "variables" are dropped; the layer locks
// and comments that named inherited layers follow them to their new ids. The packaging step
// builds the portable copy of a document from this value.
#pragma once

#include "document/document.h"
#include "document/native_references.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <string>
#include <string_view>
#include <unordered_set>

namespace component_imports {

// The portable root value of the document. A document without "imports" is answered unchanged,
// its instances and variables kept. Fails with the message of the first top-level node that does
// not expand. The document itself is not changed.
Result<json::Value> portable_value(Document const& document);

namespace portable {

// Gives an expanded node and its descendants (depth first, each node before its children) their
// ids in the portable value: a top-level node keeps its path; every other node takes the first
// "ts_" + 16 hex digits of the SHA-256 of "{seed}:{path}:{k}", for k = 0, 1, …, not yet in `used`.
// Records path → id in `ids`.
void identities(
    Node const& node, bool is_root, std::string_view seed, native::PathIds& ids, std::unordered_set<std::string>& used);

// An expanded node as a plain stored node under the ids of `ids`: its data with its references
// following the new ids, without "ref", "descendants" and "children", its own id, and its
// children made the same way (none when it has none).
json::Value materialize(Node const& node, native::PathIds const& ids);

}

}
