// Variables and themes. A document defines named variables in its root "variables" object (and
// imported libraries bring their own, named "alias:name"); node properties refer to them by
// strings of the form "$name". A definition's "value" is either a plain value or an array of
// variants, each for a combination of theme dimensions ({"mode": "dark"}); a node selects a
// theme for itself and its subtree with its "theme" object, and selections nest.
//
// Resolution replaces every reference in an expanded node tree by its value under the theme
// selected at that node, gives images that come from libraries library-scoped URLs, and projects
// rich text into "content". Values that hold no reference come back as the very same shared
// value, so resolving a large tree copies only what changes.
//
// Resolution is bounded: a reference chain holds at most 64 names, a resolved value nests at
// most as deep as the reader allows, and one resolution performs at most MAX_SUBSTITUTIONS
// substitutions in all, counted as if every reference were resolved afresh, so a small document
// whose variables each name the next one twice cannot make an exponential amount of work.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace variables {

// The most names one reference chain may hold.
inline constexpr size_t MAX_REFERENCE_CHAIN = 64;
// The most substitutions of "$name" references that one resolution may perform; a reference
// reached again through another reference counts each time.
inline constexpr uint64_t MAX_SUBSTITUTIONS = 1'000'000;

// A selected theme: theme dimension name to the value selected for it.
using Theme = std::map<std::string, json::Value, std::less<>>;

// Resolves every property of every node of an expanded tree, each under the theme selected at
// its node: the inherited theme with the node's own "theme" entries set over it.
Result<Node> resolve_node(Document const& document, Node node, Theme const& inherited = {});

// Resolves one value under a selected theme, with its own substitution budget.
Result<json::Value> resolve(Document const& document, json::Value const& value, Theme const& theme = {});

// Paint values ("fill", "stroke", "effect") may write a reference as "\$name": every string
// within the value that starts with a backslash and "$" loses the backslash.
json::Value unescape(json::Value const& value);

}
