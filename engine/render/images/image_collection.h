// Collecting the images of a root before it is drawn: every image fill of the root's enabled
// nodes is resolved to a local file, checked, decoded (or taken from the thread's image cache)
// and put into the page's image map under the reference as the document writes it.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "render/images/image_cache.h"

#include <map>
#include <string>

namespace render {

// Reference text → decoded image, for one page. The first resolution of a reference wins for
// the whole root.
using ImageMap = std::map<std::string, ImageHandle, std::less<>>;

// An image file may hold at most 32 MiB, and decode to at most 64 megapixels.
inline constexpr uint64_t MAX_IMAGE_FILE_BYTES = 33'554'432;
inline constexpr uint64_t MAX_IMAGE_PIXELS = 64'000'000;

// Walks the node and its enabled descendants (a node before its children) and collects each
// enabled image fill: the reference is resolved through the file that owns it (the document or
// a component library), its pin in the per-user image cache, or the owner's folder; the file
// must be a regular file of at most 32 MiB; a file with a recorded SHA-256 is read and checked
// every time; an image is decoded at most once per file revision on the thread.
//
// A failing image does not stop the walk: every other image of the root is still collected, so
// the cache holds them when the root is drawn again, and the first failure is returned.
// Messages: "Image URL missing", "Image source has no parent", "Invalid or oversized image asset
// {url}", "Cached image hash mismatch: {url}", "Decode image {url}" (no image format could read
// the file's header), "Image exceeds 64 megapixels: {url}", "Decode image pixels {url}"; errors of
// the file system and of the resolvers pass through unchanged.
Result<void> collect_images(Node const& node, Document const& document, ImageMap& images, ImageCache& cache);

// What the collection of one reference did, for the harness and tests: the file it read and
// whether the image came from the cache.
struct CollectedImage {
    std::string url;
    std::filesystem::path path;
    uint32_t width { 0 };
    uint32_t height { 0 };
    bool cache_hit { false };
};
Result<void> collect_images(Node const& node, Document const& document, ImageMap& images, ImageCache& cache,
    std::vector<CollectedImage>& trace);

}
