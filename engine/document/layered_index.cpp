/*
 * Lookups ask the changes first and the shared table only when the changes hold nothing for the
 * id. Erasing and adding write to the changes alone, so other indexes on the same table are
 * unaffected, and m_size stays the number of entries an iteration shows.
 */
#include "document/layered_index.h"

#include <utility>

namespace document {

namespace {

// Gives default-made indexes one common table, so find can read m_base without a null check.
std::shared_ptr<NodeIndex const> const& empty_table()
{
    static auto const table = std::make_shared<NodeIndex const>();
    return table;
}

}

LayeredIndex::Iterator::Iterator(LayeredIndex const& index, bool in_base, NodeIndex::Iterator at)
    : m_index(&index)
    , m_in_base(in_base)
    , m_position(at)
{
    settle();
}

LayeredIndex::Iterator& LayeredIndex::Iterator::operator++()
{
    ++m_position;
    settle();
    return *this;
}

void LayeredIndex::Iterator::settle()
{
    auto const& changes = m_index->m_changes;
    if (m_in_base) {
        auto const end = m_index->m_base->end();
        if (!changes.empty()) {
            while (m_position != end && changes.find(m_position->id) != nullptr)
                ++m_position;
        }
        if (m_position != end)
            return;
        // Clearing the flag also lets a finished iterator equal end(), which is made with it
        // false.
        m_in_base = false;
        m_position = changes.begin();
    }
    while (m_position != changes.end() && removal(*m_position))
        ++m_position;
}

LayeredIndex::LayeredIndex()
    : m_base(empty_table())
{
}

LayeredIndex::LayeredIndex(NodeIndex table)
    : m_base(std::make_shared<NodeIndex const>(std::move(table)))
    , m_size(m_base->size())
{
}

NodeEntry const* LayeredIndex::find(std::string_view id) const
{
    if (id.empty())
        return nullptr;
    size_t const hash = id_hash(id);
    if (auto const* changed = m_changes.find(id, hash))
        return removal(*changed) ? nullptr : changed;
    return m_base->find(id, hash);
}

void LayeredIndex::erase(std::string_view id)
{
    if (id.empty())
        return;
    size_t const hash = id_hash(id);
    auto const* shared = m_base->find(id, hash);
    if (auto const* changed = m_changes.find(id, hash)) {
        if (removal(*changed))
            return;
        --m_size;
        // An addition the shared table lacks simply goes. Otherwise a mark must stay, or the
        // shared entry would show again; its id views the shared entry, as the replaced node may
        // take its own string with it.
        if (shared == nullptr)
            m_changes.erase(id);
        else
            m_changes.insert_or_assign({ shared->id, json::Value() });
        return;
    }
    if (shared == nullptr)
        return;
    --m_size;
    m_changes.try_emplace(shared->id, json::Value(), hash);
}

bool LayeredIndex::try_emplace(std::string_view id, json::Value const& node)
{
    size_t const hash = id_hash(id);
    if (auto const* changed = m_changes.find(id, hash)) {
        if (!removal(*changed))
            return false;
        m_changes.insert_or_assign({ id, node });
        ++m_size;
        return true;
    }
    if (m_base->find(id, hash) != nullptr)
        return false;
    m_changes.try_emplace(id, node, hash);
    ++m_size;
    return true;
}

void LayeredIndex::settle()
{
    // With 3,200 shared entries the limit is 64 + 100, so the 165th change brings a merge.
    if (m_changes.size() <= k_merge_floor + m_base->size() / k_merge_share)
        return;
    // The merged table is filled before either member changes, because the loop reads both through
    // this index.
    NodeIndex merged;
    merged.reserve(m_size);
    for (auto const& entry : *this)
        merged.try_emplace(entry.id, entry.node);
    m_base = std::make_shared<NodeIndex const>(std::move(merged));
    m_changes = NodeIndex();
}

LayeredIndex::Iterator LayeredIndex::begin() const
{
    return { *this, true, m_base->begin() };
}

LayeredIndex::Iterator LayeredIndex::end() const
{
    return { *this, false, m_changes.end() };
}

}
