// A cache bounded by how many entries it holds and how many bytes they count, which makes room by
// dropping the entry used least recently. The caller says what each entry counts; the cache only
// adds it up. Not safe for threads: the caches that use it are each kept by one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

namespace cache {

template<typename Key, typename Value, typename Hash = std::hash<Key>> class Recent {
public:
    Recent(size_t max_entries, size_t max_bytes)
        : m_max_entries(max_entries)
        , m_max_bytes(max_bytes)
    {
    }

    // The kept value, or an empty one (Value {}); a hit makes it the most recently used.
    Value get(Key const& key)
    {
        auto const found = m_map.find(key);
        if (found == m_map.end())
            return Value {};
        m_order.splice(m_order.begin(), m_order, found->second);
        return found->second->value;
    }

    // Keeps the value under the key as the most recently used, in place of one kept there before,
    // first dropping the least recently used ones until there is room for its bytes. A value that
    // counts more than the whole budget is not kept (and one kept under its key is dropped).
    void insert(Key key, Value value, size_t bytes)
    {
        if (auto const existing = m_map.find(key); existing != m_map.end()) {
            m_bytes -= existing->second->bytes;
            m_order.erase(existing->second);
            m_map.erase(existing);
        }
        if (bytes > m_max_bytes || m_max_entries == 0)
            return;
        while (!m_order.empty() && (m_map.size() >= m_max_entries || m_bytes + bytes > m_max_bytes)) {
            m_bytes -= m_order.back().bytes;
            m_map.erase(m_order.back().key);
            m_order.pop_back();
        }
        m_order.push_front({ key, std::move(value), bytes });
        m_map.emplace(std::move(key), m_order.begin());
        m_bytes += bytes;
    }

    size_t size() const { return m_map.size(); }
    size_t bytes() const { return m_bytes; }

private:
    struct Entry {
        Key key;
        Value value;
        size_t bytes;
    };

    size_t m_max_entries;
    size_t m_max_bytes;
    size_t m_bytes { 0 };
    // Most recently used first.
    std::list<Entry> m_order;
    std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> m_map;
};

}
