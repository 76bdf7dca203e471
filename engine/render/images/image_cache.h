// Decoded images, and the image cache each rendering thread keeps of them.
//
// The cache keys an image by the file it was decoded from: the resolved path and the file's
// revision (device, inode, size, modified and changed times), so a changed file is decoded again
// under a new key and its old entry ages out. It holds at most 128 images and 256 MiB of pixels
// (width × height × 4 each), least recently used first out; a single image larger than the
// budget is still kept when it would be alone. The cache is never shared between threads: every
// renderer of a thread holds the thread's cache, and one collection borrows it at a time.
#pragma once

#include "persistence/image_identity.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <vector>

namespace render {

// The pixels of a decoded image, oriented as it is meant to be seen: premultiplied 32-bit words,
// alpha in the top byte, then red, green, blue, in native byte order (Cairo's ARGB32), rows top
// to bottom with a stride of width × 4.
struct DecodedImage {
    uint32_t width { 0 };
    uint32_t height { 0 };
    std::vector<uint8_t> pixels;

    // What the image counts against the cache's budget: width × height × 4.
    uint64_t counted_bytes() const { return uint64_t(width) * height * 4; }
};
using ImageHandle = std::shared_ptr<DecodedImage const>;

struct ImageKey {
    std::filesystem::path path;
    preflight::ImageRevision revision;
    // Paths compare component by component.
    bool operator==(ImageKey const&) const = default;
};

struct ImageKeyHash {
    size_t operator()(ImageKey const& key) const;
};

class ImageCache {
public:
    static constexpr size_t MAX_ENTRIES = 128;
    static constexpr uint64_t MAX_BYTES = 268'435'456;

    // Other limits are for tests of the eviction order.
    explicit ImageCache(size_t max_entries = MAX_ENTRIES, uint64_t max_bytes = MAX_BYTES);

    // The cached image, or nothing. A hit makes the key the most recently used.
    ImageHandle get(ImageKey const& key);

    // Stores a freshly decoded image as the most recently used, after evicting the least
    // recently used images until there is room for another entry and its pixels (or the cache is
    // empty). An image already under the key is replaced.
    void insert(ImageKey key, ImageHandle image);

    size_t size() const { return m_map.size(); }
    // The sum of counted_bytes() over the cached images.
    uint64_t bytes() const { return m_bytes; }
    bool contains(ImageKey const& key) const { return m_map.contains(key); }

private:
    size_t m_max_entries;
    uint64_t m_max_bytes;
    // Least recently used first.
    std::deque<ImageKey> m_order;
    std::unordered_map<ImageKey, ImageHandle, ImageKeyHash> m_map;
    uint64_t m_bytes { 0 };
};

// The calling thread's cache, made empty at the first call on the thread and kept for the
// thread's life.
std::shared_ptr<ImageCache> thread_image_cache();

}
