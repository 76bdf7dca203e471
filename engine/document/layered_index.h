#pragma once

// The node index a document holds: a flat table of stored nodes shared by the documents edited
// from one another, and a small table of what the edits since that table was built added,
// replaced or removed. An edit copies the small table only, so it pays for what it changed
// rather than for the document; once the changes grow past a fraction of the shared table, the
// two are merged into a fresh shared table, which spreads that cost over the edits that made
// the changes. There is only ever the one level of changes over the shared table.

#include "document/node_index.h"
#include "foundation/json.h"

#include <cstddef>
#include <memory>
#include <string_view>

namespace document {

class LayeredIndex {
public:
    // Changes past this many entries, plus one in k_merge_share of the shared table's, are merged
    // into a fresh shared table.
    static constexpr size_t k_merge_floor = 64;
    static constexpr size_t k_merge_share = 32;

    class Iterator {
    public:
        NodeEntry const& operator*() const { return *m_position; }
        NodeEntry const* operator->() const { return &*m_position; }
        Iterator& operator++();
        bool operator==(Iterator const& other) const
        {
            return m_in_base == other.m_in_base && m_position == other.m_position;
        }

    private:
        friend class LayeredIndex;
        Iterator(LayeredIndex const& index, bool in_base, NodeIndex::Iterator at);
        // Moves past entries the iteration does not show: shared entries the changes replaced or
        // removed, and the marks of removals among the changes; from the shared table's end on to
        // the changes.
        void settle();

        LayeredIndex const* m_index;
        bool m_in_base;
        NodeIndex::Iterator m_position;
    };

    LayeredIndex();
    // The index of a freshly built table, which it holds as the shared table.
    explicit LayeredIndex(NodeIndex table);

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // The entry of `id`, or nullptr. The entry lives as long as this index.
    NodeEntry const* find(std::string_view id) const;
    bool contains(std::string_view id) const { return find(id) != nullptr; }

    // Removes the entry of `id`, when there is one.
    void erase(std::string_view id);
    // Adds the node under `id` (never empty, a view of the node's own "id" string) unless the id
    // is present; true when added.
    bool try_emplace(std::string_view id, json::Value const& node);
    // Merges the changes into a fresh shared table when they have grown past their share of it.
    // An editor calls it once its removals and additions are done.
    void settle();

    // Every entry once, in no particular order: the shared entries that stand, then the changes.
    Iterator begin() const;
    Iterator end() const;

    // How many entries the changes over the shared table hold, marks of removals included.
    size_t changes() const { return m_changes.size(); }
    // Whether two indexes share their table.
    bool shares_table_with(LayeredIndex const& other) const { return m_base == other.m_base; }

private:
    // A removal is held among the changes as an entry without a node (json::Value's null), its id
    // viewing the shared table's entry of it.
    static bool removal(NodeEntry const& entry) { return entry.node.is_null(); }

    std::shared_ptr<NodeIndex const> m_base;
    NodeIndex m_changes;
    size_t m_size { 0 };
};

}
