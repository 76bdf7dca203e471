#include "document/node_index.h"

#include "foundation/error.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

namespace document {

size_t NodeIndex::home(std::string_view id) const
{
    size_t const size = id.size();
    if (size > 16)
        return std::hash<std::string_view> {}(id) & (m_slots.size() - 1);
    // Ids are short ("text-2", "frame-1234"): their bytes as two words, mixed by multiplication.
    uint64_t const low = json::detail::load_short(id.data(), std::min<size_t>(size, 8));
    uint64_t const high = size > 8 ? json::detail::load_short(id.data() + 8, size - 8) : 0;
    uint64_t hash = (low * 0x9E3779B97F4A7C15ull) ^ (high * 0xC2B2AE3D27D4EB4Full) ^ size;
    hash ^= hash >> 32;
    hash *= 0xD6E8FEB86659FD93ull;
    hash ^= hash >> 32;
    return hash & (m_slots.size() - 1);
}

size_t NodeIndex::slot_of(std::string_view id) const
{
    size_t const mask = m_slots.size() - 1;
    size_t at = home(id);
    while (!m_slots[at].id.empty() && m_slots[at].id != id)
        at = (at + 1) & mask;
    return at;
}

NodeIndex::Entry const* NodeIndex::find(std::string_view id) const
{
    if (m_size == 0 || id.empty())
        return nullptr;
    auto const& slot = m_slots[slot_of(id)];
    return slot.id.empty() ? nullptr : &slot;
}

bool NodeIndex::try_emplace(std::string_view id, json::Value const& node)
{
    VERIFY(!id.empty());
    if ((m_size + 1) * 4 > m_slots.size() * 3)
        rehash(m_slots.empty() ? 16 : m_slots.size() * 2);
    auto& slot = m_slots[slot_of(id)];
    if (!slot.id.empty())
        return false;
    slot = { id, node };
    ++m_size;
    return true;
}

void NodeIndex::erase(std::string_view id)
{
    if (m_size == 0 || id.empty())
        return;
    size_t at = slot_of(id);
    if (m_slots[at].id.empty())
        return;
    size_t const mask = m_slots.size() - 1;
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

void NodeIndex::reserve(size_t count)
{
    size_t slots = std::max<size_t>(m_slots.size(), 16);
    while (count * 4 > slots * 3)
        slots *= 2;
    if (slots != m_slots.size())
        rehash(slots);
}

void NodeIndex::rehash(size_t slots)
{
    auto old = std::exchange(m_slots, std::vector<Entry>(slots));
    for (auto& entry : old) {
        if (!entry.id.empty())
            m_slots[slot_of(entry.id)] = std::move(entry);
    }
}

}
