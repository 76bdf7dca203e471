// The editor's layers panel: every element of the document's slides and pages as one flat list
// in tree order (parents before children, children in order), each with its name, kind, depth,
// visibility and lock state.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"

#include <cstddef>
#include <optional>
#include <string_view>

class Document;

namespace workflow {

inline constexpr size_t MAX_LAYERS = 10'000;
// What the panel lists when the caller names no limit.
inline constexpr size_t DEFAULT_LAYERS = 2'000;

// {"nodes": [entry, ...], "truncated"} for the top-level node `root_id`, or for every top-level
// node in document order without one, at most `limit` entries ("truncated" true exactly when a
// node was left out). Entries are {"ancestorLocked", "childCount", "depth", "enabled", "kind",
// "locked", "name", "parent", "path", "rootId", "selfLocked", "visible"}. Fails with "Layer limit
// must be 1–10,000", "Choose a root frame" (no top-level node has that id) or the expansion's
// error.
Result<json::Value> layers(Document const& document, std::optional<std::string_view> root_id, size_t limit);

}
