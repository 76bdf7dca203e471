#pragma once

// A flat table of stored nodes by id: the table a document's index is built into, shared by the
// documents edited from it (see document/layered_index.h), and the index of a library's nodes.

#include "document/id_table.h"
#include "foundation/json.h"

#include <string_view>

namespace document {

// A stored node id and the node object as the document holds it, "children" included. The id
// views the "id" string inside the node itself, so it lives as long as the entry.
struct NodeEntry {
    std::string_view id;
    json::Value node;
};

class NodeIndex : public IdTable<NodeEntry> {
public:
    using Entry = NodeEntry;

    // Adds the node under `id` (never empty) unless the id is already present; true when added.
    bool try_emplace(std::string_view id, json::Value const& node) { return IdTable::try_emplace({ id, node }); }
    bool try_emplace(std::string_view id, json::Value const& node, size_t hash)
    {
        return IdTable::try_emplace({ id, node }, hash);
    }
};

}
