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

#include "document/document.h"
#include "foundation/json.h"
#include "render/fonts/fonts.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

    // Empties the cache and what it remembers of documents.
    void clear();
    size_t size() const { return m_entries.size(); }
    size_t data_bytes() const { return m_data_bytes; }

    // What the scene remembers of a root between calls: the compact text of its expanded content
    // as its key digests it (none when the root did not expand), the image URLs in it and the font
    // requests of its text.
    struct RootContent {
        std::optional<std::string> text;
        std::vector<std::string> urls;
        render::CollectedRequests requests;
    };
    // What the scene remembers of a document it drew: the document as it was then, and its roots'
    // content by id, so that a later scene works out again only the roots that changed since.
    struct Contents {
        Document document;
        std::map<std::string, RootContent, std::less<>> roots;
    };
    // By document path. The scene keeps only the contents of open documents.
    std::map<std::string, Contents, std::less<>>& contents() { return m_contents; }

private:
    std::map<std::string, json::Value, std::less<>> m_entries;
    std::map<std::string, Contents, std::less<>> m_contents;
    // The sum of the "data" lengths of m_entries.
    size_t m_data_bytes { 0 };
};

}
