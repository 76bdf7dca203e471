// Batch apply: the one path by which the content of a document changes.
//
// apply() runs a batch of 1 to 512 operations, in order, on a copy of the document's tree (the
// executor, editing/executor.h), then brings the edited tree into a consistent state: the slides
// of each deck keep their arrangement on the canvas after deletions and deck changes, slide names
// that carry their heading or their deck's name follow them, and a native document declares the
// features its content uses. It checks the tree's integrity, writes the tree back into the
// document's own text so that layout and comments survive, reads that text as the new document
// and checks that every top-level root still expands (a root that failed before the batch may
// still fail, in exactly the same way). The document passed in is never changed: a batch that
// fails at any step leaves no trace.
//
// The same seed, document and operations always create the same node ids. The service forms the
// seed from the request ("{documentId}:{revision}:{idempotencyKey}"); the viewport preview uses
// "viewport-preview".
#pragma once

#include "document/document.h"
#include "editing/ids.h"
#include "editing/operation.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace editing {

// The most operations one batch may hold.
inline constexpr size_t MAX_BATCH_OPERATIONS = 512;

// A batch that succeeded.
struct Edited {
    // The new document, read from the new text, with its libraries loaded afresh.
    Document document;
    // One {"id", "name", "type"} record per node the batch created, in creation order.
    std::vector<json::Value> created;
    // Batch handle name to the id (or node path) registered for it.
    Handles handles;
};

Result<Edited> apply(Document const& document, std::span<Operation const> operations, std::string_view seed);

// The document apply() would give, for drawing it only: the same value, libraries and checks, or
// the same error, without the text. Nothing is written back, read or hashed, and the libraries are
// the document's own while the edit leaves its "imports" as they were. The result has no source
// (its text and SHA-256 are empty), so it is never stored, saved or edited further. The one
// refusal it cannot foresee is a written text past the size limit whose compact text is within
// it. A debug build also runs apply() and stops when the two differ otherwise.
Result<Document> apply_unwritten(
    Document const& document, std::span<Operation const> operations, std::string_view seed);

// The text of `source` (which reads as `old_value`) brought in line with `new_value`, its layout
// and comments kept: the write-back of an edited value outside a batch, as a save or a portable
// copy makes it.
Result<std::string> reconcile(std::string_view source, json::Value const& old_value, json::Value const& new_value);

}
