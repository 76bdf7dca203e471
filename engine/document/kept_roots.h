// Facts kept root by root: what a document derives from each of its top-level nodes (the fonts a
// slide asks for, the images it shows) is kept per root, and a document edited from another takes
// the facts of every root the edit left shared (json::Value::same_as) instead of walking it again.
// A one-node edit replaces one root and shares all the others, and most edits keep the order of
// the roots, so the roots of the two documents are lined up by position first and looked up by id
// only where the order differs: what this costs follows the roots the edit changed, not the
// document.
#pragma once

#include "foundation/json.h"

#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace document {

// How the roots of an edited document line up with the roots of the one it was edited from.
struct RootMatches {
    static constexpr size_t NONE = std::numeric_limits<size_t>::max();
    // For each root, in order: the index of the earlier root it is the same value as, or NONE.
    std::vector<size_t> from;
    // The indexes of the earlier roots that no root is, in ascending order.
    std::vector<size_t> dropped;
};

// Lines up `roots` with `earlier`: root i is earlier root j exactly when both are the same value
// (json::Value::same_as) and no other root took j before it. Every root may be any value; roots
// that are objects with a string "id" are also found by that id when they moved.
RootMatches match_roots(std::span<json::Value const> roots, std::span<json::Value const> earlier);

}
