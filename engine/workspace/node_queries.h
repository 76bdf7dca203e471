// Node queries: a client reads stored or expanded node trees of an open document without taking
// the whole document ("query_nodes", answered by Workspace::query). The answer is bounded three
// ways so that one reply stays small: at most MAX_QUERY_LIMIT nodes, at most MAX_QUERY_DEPTH
// levels below each, at most MAX_QUERY_BYTES of compact JSON.
#pragma once

#include "document/document.h"
#include "foundation/json.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace workspace::query {

inline constexpr uint64_t DEFAULT_QUERY_DEPTH = 2;
inline constexpr uint64_t MAX_QUERY_DEPTH = 6;
inline constexpr uint64_t DEFAULT_QUERY_LIMIT = 50;
inline constexpr uint64_t MAX_QUERY_LIMIT = 200;
inline constexpr size_t MAX_QUERY_BYTES = 2'097'152;

// Appends the ids of the stored nodes below `value` (itself included, depth first in pre-order,
// through "children" arrays only) that have a string "id" and a string "name" whose Unicode
// lower-case form contains `needle` (already lower-cased).
void walk(json::Value const& value, std::string_view needle, std::vector<std::string>& found);

// A stored node cut to `depth` levels of children: at the cut "children" becomes [] and
// "childrenOmitted" counts what it held. A node without "children" is left as it is.
json::Value bounded(json::Value const& value, uint64_t depth);

// An expanded node as {"children", "childrenOmitted", "data", "path"}, cut to `depth` levels.
json::Value bounded_expanded(Node const& node, uint64_t depth);

// The Unicode lower-case form of UTF-8 text (locale-independent full mapping).
std::string lower(std::string_view text);

}
