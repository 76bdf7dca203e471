// The scene's thumbnail cache: slide thumbnails kept between "get_scene" calls, so that a window
// that asks for the scene after every change redraws only the slides whose picture can have
// changed.
//
// An entry is keyed by the digest of everything that decides the picture (workspace/scene.h) and
// holds {"data" (the PNG in Base64), "height", "warnings", "width"} of a rendered slide. The cache
// is shared by every document of the workspace and lives in memory for the life of the service.
// It is bounded by its number of entries and by the total length of their "data" texts: an
// insertion that would pass either bound empties the cache first, so the cache never holds more
// than the bounds allow and keeps no bookkeeping beyond its entries and their running total.
#pragma once

#include "foundation/json.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace workspace {

class ThumbnailCache {
public:
    static constexpr size_t MAX_ENTRIES = 512;
    // Bytes of "data" text of all entries together.
    static constexpr size_t MAX_DATA_BYTES = 67'108'864;

    // The entry under `key`, or nullptr.
    json::Value const* find(std::string_view key) const;

    // Stores `thumbnail` (an object whose "data" is a string) under `key`, replacing an entry
    // with the same key. When the cache holds MAX_ENTRIES entries, or the data of the entries it
    // keeps plus the new data would pass MAX_DATA_BYTES, it is emptied first.
    void insert(std::string key, json::Value thumbnail);

    void clear();
    size_t size() const { return m_entries.size(); }
    size_t data_bytes() const { return m_data_bytes; }

private:
    std::map<std::string, json::Value, std::less<>> m_entries;
    // The sum of the "data" lengths of m_entries.
    size_t m_data_bytes { 0 };
};

}
