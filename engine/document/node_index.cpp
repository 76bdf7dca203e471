#include "document/node_index.h"

#include "foundation/error.h"

#include <functional>
#include <utility>

namespace document {

size_t NodeIndex::home(std::string_view id) const
{
    return std::hash<std::string_view> {}(id) & (m_slots.size() - 1);
}

NodeIndex::Entry const* NodeIndex::find(std::string_view id) const
{
    if (m_size == 0 || id.empty())
        return nullptr;
    size_t const mask = m_slots.size() - 1;
    for (size_t at = home(id);; at = (at + 1) & mask) {
        auto const& slot = m_slots[at];
        if (slot.id.empty())
            return nullptr;
        if (slot.id == id)
            return &slot;
    }
}

bool NodeIndex::try_emplace(std::string_view id, json::Value const& node)
{
    VERIFY(!id.empty());
    if ((m_size + 1) * 4 > m_slots.size() * 3)
        grow();
    size_t const mask = m_slots.size() - 1;
    for (size_t at = home(id);; at = (at + 1) & mask) {
        auto& slot = m_slots[at];
        if (slot.id.empty()) {
            slot.id = id;
            slot.node = node;
            ++m_size;
            return true;
        }
        if (slot.id == id)
            return false;
    }
}

void NodeIndex::erase(std::string_view id)
{
    if (m_size == 0 || id.empty())
        return;
    size_t const mask = m_slots.size() - 1;
    size_t at = home(id);
    while (m_slots[at].id != id) {
        if (m_slots[at].id.empty())
            return;
        at = (at + 1) & mask;
    }
    // Entries after the freed slot in its run move back into it when their home allows, so that
    // every entry stays reachable from its home without markers for removed ones.
    for (size_t next = (at + 1) & mask; !m_slots[next].id.empty(); next = (next + 1) & mask) {
        size_t const wanted = home(m_slots[next].id);
        // The entry may move back when the freed slot lies in its probe path: from its home
        // (inclusive), going forward, the freed slot comes before the entry's own slot.
        if (((at - wanted) & mask) < ((next - wanted) & mask)) {
            m_slots[at] = std::move(m_slots[next]);
            at = next;
        }
    }
    m_slots[at] = Entry {};
    --m_size;
}

void NodeIndex::grow()
{
    auto old = std::exchange(m_slots, std::vector<Entry>(m_slots.empty() ? 16 : m_slots.size() * 2));
    size_t const mask = m_slots.size() - 1;
    for (auto& entry : old) {
        if (entry.id.empty())
            continue;
        size_t at = home(entry.id);
        while (!m_slots[at].id.empty())
            at = (at + 1) & mask;
        m_slots[at] = std::move(entry);
    }
}

}
