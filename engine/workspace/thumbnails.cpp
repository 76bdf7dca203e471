#include "workspace/thumbnails.h"

#include <utility>

namespace workspace {

namespace {

size_t data_length(json::Value const& thumbnail)
{
    return thumbnail["data"].get_string().value_or("").size();
}

}

json::Value const* ThumbnailCache::find(std::string_view key) const
{
    auto const found = m_entries.find(key);
    return found == m_entries.end() ? nullptr : &found->second;
}

void ThumbnailCache::insert(std::string key, json::Value thumbnail)
{
    auto const length = data_length(thumbnail);
    // The entry this one replaces does not count against the room it needs.
    auto const replaced = m_entries.find(key);
    auto const kept_bytes = m_data_bytes - (replaced == m_entries.end() ? 0 : data_length(replaced->second));
    // What is remembered of documents stays: it is bounded by the open documents, not by pictures.
    if (m_entries.size() >= MAX_ENTRIES || kept_bytes + length > MAX_DATA_BYTES) {
        m_entries.clear();
        m_data_bytes = 0;
    }
    auto [slot, inserted] = m_entries.try_emplace(std::move(key), json::Value());
    if (!inserted)
        m_data_bytes -= data_length(slot->second);
    slot->second = std::move(thumbnail);
    m_data_bytes += length;
}

void ThumbnailCache::clear()
{
    m_entries.clear();
    m_contents.clear();
    m_data_bytes = 0;
}

}
