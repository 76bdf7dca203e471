/*
 * Keeps decoded images by key and evicts the least recently used ones. get() and insert() keep
 * m_map and m_order holding the same keys, and m_bytes equal to the sum over the map.
 */
#include "render/images/image_cache.h"

#include <algorithm>

namespace render {

size_t ImageKeyHash::operator()(ImageKey const& key) const
{
    auto hash = std::filesystem::hash_value(key.path);
    auto const mix = [&](uint64_t value) {
        hash ^= std::hash<uint64_t> {}(value) + 0x9e3779b97f4a7c15 + (hash << 6) + (hash >> 2);
    };
    auto const& r = key.revision;
    mix(r.device);
    mix(r.inode);
    mix(r.size);
    mix(uint64_t(r.modified.first));
    mix(uint64_t(r.modified.second));
    mix(uint64_t(r.changed.first));
    mix(uint64_t(r.changed.second));
    return hash;
}

ImageCache::ImageCache(size_t max_entries, uint64_t max_bytes)
    : m_max_entries(max_entries)
    , m_max_bytes(max_bytes)
{
}

ImageHandle ImageCache::get(ImageKey const& key)
{
    auto const found = m_map.find(key);
    if (found == m_map.end())
        return nullptr;
    // Moves the key to the back; the search through the order is linear in the number of entries.
    std::erase(m_order, key);
    m_order.push_back(key);
    return found->second;
}

void ImageCache::insert(ImageKey key, ImageHandle image)
{
    // Removing the old image first keeps its bytes from counting against its replacement.
    if (auto const existing = m_map.find(key); existing != m_map.end()) {
        m_bytes -= existing->second->counted_bytes();
        m_map.erase(existing);
        std::erase(m_order, key);
    }
    auto const bytes = image->counted_bytes();
    // The empty check ends the loop for an image larger than the whole budget.
    while ((m_map.size() >= m_max_entries || m_bytes + bytes > m_max_bytes) && !m_order.empty()) {
        auto const oldest = m_map.find(m_order.front());
        m_order.pop_front();
        if (oldest != m_map.end()) {
            m_bytes -= oldest->second->counted_bytes();
            m_map.erase(oldest);
        }
    }
    m_bytes += bytes;
    // The key is copied here before the next line moves it.
    m_order.push_back(key);
    m_map.insert_or_assign(std::move(key), std::move(image));
}

std::shared_ptr<ImageCache> thread_image_cache()
{
    thread_local auto const cache = std::make_shared<ImageCache>();
    return cache;
}

}
