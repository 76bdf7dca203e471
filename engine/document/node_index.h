#pragma once

// The index of a document's stored nodes by id: one flat table of entries, so that building it
// costs no allocation per node, copying it (each edit starts from its document's index) is one
// pass over contiguous memory, and dropping it walks that memory in order.

#include "foundation/json.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace document {

class NodeIndex {
public:
    // A stored node id and the node object as the document holds it, "children" included. The
    // id views the "id" string inside the node itself, so it lives as long as the entry.
    struct Entry {
        std::string_view id;
        json::Value node;
    };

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
        friend class NodeIndex;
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
    Entry const* find(std::string_view id) const;
    bool contains(std::string_view id) const { return find(id) != nullptr; }
    // Adds the node under `id` (never empty) unless the id is already present; true when added.
    bool try_emplace(std::string_view id, json::Value const& node);
    // Removes the entry of `id`, when there is one.
    void erase(std::string_view id);
    // Room for `count` entries in all, so that adding up to that many never grows the table.
    void reserve(size_t count);

    // Every entry once, in no particular order.
    Iterator begin() const { return { m_slots.data(), m_slots.data() + m_slots.size() }; }
    Iterator end() const { return { m_slots.data() + m_slots.size(), m_slots.data() + m_slots.size() }; }

private:
    size_t home(std::string_view id) const;
    // The slot holding `id`, or the free slot that ends its probe run.
    size_t slot_of(std::string_view id) const;
    // Moves every entry into a table of `slots` slots.
    void rehash(size_t slots);

    // Open addressing with linear probing; a free slot has an empty id. The slot count is zero or
    // a power of two, and at most three quarters of the slots are taken.
    std::vector<Entry> m_slots;
    size_t m_size { 0 };
};

}
