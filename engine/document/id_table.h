#pragma once

// A table of entries by a text id, as one flat array: building it costs no allocation per entry,
// copying it is one pass over contiguous memory, and dropping it walks that memory in order. It
// holds the node index of a document and the parent map of the source-preserving writer.

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace document {

// The hash of an id, the same for every table.
size_t id_hash(std::string_view id);

// Whether two ids are the same text. Tables of values that share their unchanged parts mostly
// compare an id with a view of the very same bytes, which needs no read of them.
inline bool same_id(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && (a.data() == b.data() || a == b);
}

// `Entry` is an aggregate whose first member is `std::string_view id`, never empty in a taken
// slot; the entry's other members are its payload.
template<typename Entry> class IdTable {
public:
    class Iterator {
    public:
        Entry const& operator*() const { return *m_at; }
        Entry const* operator->() const { return m_at; }
        Iterator& operator++()
        {
            ++m_at;
            skip_free();
            return *this;
        }
        bool operator==(Iterator const& other) const { return m_at == other.m_at; }

    private:
        friend class IdTable;
        Iterator(Entry const* at, Entry const* end)
            : m_at(at)
            , m_end(end)
        {
            skip_free();
        }
        void skip_free()
        {
            while (m_at != m_end && m_at->id.empty())
                ++m_at;
        }
        Entry const* m_at;
        Entry const* m_end;
    };

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // The entry of `id`, or nullptr.
    Entry const* find(std::string_view id) const { return id.empty() ? nullptr : find(id, id_hash(id)); }
    // find of an id that hashes to `hash` (id_hash of the id).
    Entry const* find(std::string_view id, size_t hash) const
    {
        if (m_size == 0 || id.empty())
            return nullptr;
        auto const& slot = m_slots[slot_of(id, hash)];
        return slot.id.empty() ? nullptr : &slot;
    }
    bool contains(std::string_view id) const { return find(id) != nullptr; }

    // Adds the entry (its id never empty) unless its id is already present; true when added.
    bool try_emplace(Entry entry)
    {
        size_t const hash = id_hash(entry.id);
        return try_emplace(std::move(entry), hash);
    }
    // try_emplace of an entry whose id hashes to `hash` (id_hash of the id).
    bool try_emplace(Entry entry, size_t hash)
    {
        auto& slot = slot_for_adding(entry.id, hash);
        if (!slot.id.empty())
            return false;
        slot = std::move(entry);
        ++m_size;
        return true;
    }

    // Adds the entry, or puts it in place of the one its id has.
    void insert_or_assign(Entry entry)
    {
        auto& slot = slot_for_adding(entry.id, id_hash(entry.id));
        m_size += slot.id.empty() ? 1 : 0;
        slot = std::move(entry);
    }

    // Starts loading the first slot an id of hash `hash` is looked for in. A run of insertions
    // into a large table waits on each slot in turn; asking for slots a few insertions ahead
    // lets those waits overlap. Only a hint.
    void prefetch(size_t hash) const
    {
        if (!m_slots.empty())
            __builtin_prefetch(&m_slots[hash & (m_slots.size() - 1)], 1);
    }

    // Removes the entry of `id`, when there is one.
    void erase(std::string_view id)
    {
        if (m_size == 0 || id.empty())
            return;
        size_t at = slot_of(id);
        if (m_slots[at].id.empty())
            return;
        size_t const mask = m_slots.size() - 1;
        // Entries after the freed slot in its run move back into it when their home allows, so
        // that every entry stays reachable from its home without markers for removed ones.
        for (size_t next = (at + 1) & mask; !m_slots[next].id.empty(); next = (next + 1) & mask) {
            size_t const wanted = id_hash(m_slots[next].id) & mask;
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

    // Room for `count` entries in all, so that adding up to that many never grows the table.
    void reserve(size_t count)
    {
        size_t slots = m_slots.empty() ? 16 : m_slots.size();
        while (count * 4 > slots * 3)
            slots *= 2;
        if (slots != m_slots.size())
            rehash(slots);
    }

    // Every entry once, in no particular order.
    Iterator begin() const { return { m_slots.data(), m_slots.data() + m_slots.size() }; }
    Iterator end() const { return { m_slots.data() + m_slots.size(), m_slots.data() + m_slots.size() }; }

private:
    // The slot holding `id`, or the free slot that ends its probe run.
    size_t slot_of(std::string_view id) const { return slot_of(id, id_hash(id)); }
    size_t slot_of(std::string_view id, size_t hash) const
    {
        size_t const mask = m_slots.size() - 1;
        size_t at = hash & mask;
        while (!m_slots[at].id.empty() && !same_id(m_slots[at].id, id))
            at = (at + 1) & mask;
        return at;
    }

    // The slot of `id`, taken or free, in a table grown first when one more entry would fill it
    // past three quarters.
    Entry& slot_for_adding(std::string_view id, size_t hash)
    {
        if ((m_size + 1) * 4 > m_slots.size() * 3)
            rehash(m_slots.empty() ? 16 : m_slots.size() * 2);
        return m_slots[slot_of(id, hash)];
    }

    // Moves every entry into a table of `slots` slots.
    void rehash(size_t slots)
    {
        auto old = std::exchange(m_slots, std::vector<Entry>(slots));
        for (auto& entry : old) {
            if (!entry.id.empty())
                m_slots[slot_of(entry.id)] = std::move(entry);
        }
    }

    // Open addressing with linear probing; a free slot has an empty id. The slot count is zero or
    // a power of two, and at most three quarters of the slots are taken.
    std::vector<Entry> m_slots;
    size_t m_size { 0 };
};

}
