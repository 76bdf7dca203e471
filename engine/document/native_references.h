// Node references inside annotations. A node's semantic reading order and the cells of its table
// name other nodes by id; when nodes are given new ids (a copy with fresh ids, an instance turned
// into independent nodes, a document made independent of its libraries), those references must
// follow. remap_references rewrites them through a mapping; mapped_reference is the mapping used
// when the new ids are keyed by expanded node paths.
#pragma once

#include "foundation/json.h"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace native {

// Gives the replacement of one referenced id (the id itself when it has none).
using ReferenceMapping = std::function<std::string(std::string_view id)>;

// Expanded node path to the new id given to the node at that path.
using PathIds = std::unordered_map<std::string, std::string>;

// Rewrites, inside this one node object, every string element of "semantic"."readingOrder" and
// the string "nodeId" of every cell of every row of "table"."rows". Elements, rows and cells of
// any other shape stay as they are, and so does everything else in the node; children are not
// visited. A node whose references all map to themselves keeps its shared value.
void remap_references(json::Value& node, ReferenceMapping const& mapping);

// The new id for a reference `id` made from inside the node at path `prefix`: the entry for
// "{prefix}/{id}" (a node under that node), else, when the prefix holds a "/", the entry for the
// prefix's parent path followed by "/{id}" (a sibling inside the same instance), else the entry
// for the bare id; the id unchanged when none exists.
std::string mapped_reference(std::string_view prefix, std::string_view id, PathIds const& map);

}
