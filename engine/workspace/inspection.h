// What the service tells clients about a native document, and the review records people leave
// on it.
//
// The inspection reports the format facts, the content and dependency hashes, whether the pins
// still hold, the semantic and table annotations, and each stored review record with whether it
// is still current: a record is current while the content hash and the dependency hash it names
// are those of the document now and every dependency is available. Editing "reviews" or
// "exports" never makes a record stale, since the content hash leaves them out.
//
// A review record is made by `review` and stored by its caller, which appends it to the root's
// "reviews" array; nothing here changes the document.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <cstddef>

namespace native {

// The longest review author, in bytes.
inline constexpr size_t MAX_REVIEW_AUTHOR_BYTES = 200;

// {"contentHash", "dependenciesReady", "dependencyHash", "formatVersion", "native",
// "persistentDocumentId", "pinError", "resources", "reviews", "schema", "semantics",
// "supportedFeatures"}. Fails only when the dependency list or the content hash does; a pin
// failure is reported inside the answer.
Result<json::Value> inspection(Document const& document);

// The review record of the slides the request names ("nodeIds", "deckId" or "selectionId"), by
// its "author" and with its optional "statement": {"author", "contentHash" (the hash the
// document will have once the record is stored), "dependencyHash", "id", "nodeIds",
// "statement"}.
Result<json::Value> review(Document const& document, json::Value const& request);

}
