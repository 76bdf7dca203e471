// The per-user image cache: content-addressed copies of the image files imported into documents,
// and one asset index per document that pins each image URL to one stored copy.
//
// Layout under the cache folder (root()):
//   objects/{sha256}.image     the bytes of one imported image file, named by their SHA-256
//   {key}.json                 the asset index of one document, {key} = key(document path):
//                              {"assets": {url: {"sha256", "sourcePath"}}, "version": n}
//   {key}.lock                 the lock file of that index (empty)
// Every folder is private to the user (mode 0700) and every file mode 0600. The index's version
// rises with every change to it, and feeds the document's asset revision.
//
// import() and copy_index() hold the exclusive lock of the target document's lock file, waiting
// for another process that holds it, from before reading the index until the new one is in
// place, and release it on every way out; index() and lookup() read without locking. Files are
// always replaced by rename, so a reader sees the old file or the new one, never a mixture.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace asset_store {

// An imported image file may hold at most 32 MiB, and a stored object that is reused or copied.
inline constexpr uint64_t MAX_IMAGE_BYTES = 33'554'432;
// An imported image may have at most 64 megapixels (width × height).
inline constexpr uint64_t MAX_IMAGE_PIXELS = 64'000'000;
// The largest index file accepted.
inline constexpr uint64_t MAX_INDEX_BYTES = 1'999'999;

// The cache folder: $TESSARY_ASSET_CACHE as given when set, else $HOME/.tessary/asset-cache.
// Fails with "HOME unavailable" when neither variable is set; the readers below then see a cache
// without pins, and writers fail with that error.
Result<std::filesystem::path> root();

// The key of a document's index: 64 lowercase hex digits of the SHA-256 of the path's text, each
// sequence of bytes that is not UTF-8 replaced by U+FFFD first.
std::string key(std::filesystem::path const& document);

// The document's asset index. A missing index, or one whose path cannot be examined at all,
// reads as {"assets": {}, "version": 0}. An index that is not a regular file of at most
// MAX_INDEX_BYTES, owned by the user, without group or other permissions, fails with "Invalid
// private asset index"; read and JSON errors pass through.
Result<json::Value> index(std::filesystem::path const& document);

// Whether an import may move a URL's pin to a different image.
enum class Replace { No, Yes };

// Stores the image file at `source` in the cache and pins it for `url` in the document's index.
// The answer is {"assetRevision": the new version, "bytes", "sha256"} after a change, or
// {"assetRevision": the current version, "replayed": true, "sha256"} when the URL was already
// pinned to the same intact object (nothing is written then). An object that exists with the
// right bytes is never rewritten; objects are never deleted.
Result<json::Value> import(
    std::filesystem::path const& document, std::string_view url, std::filesystem::path const& source, Replace replace);

// Where a pinned image lies: the canonical path of its object and the digest text of the pin.
struct Pinned {
    std::filesystem::path object;
    std::string sha256;
    bool operator==(Pinned const&) const = default;
};

// The pin of `url` in the document's index, nothing when the URL has none. The object is
// resolved but neither read nor hashed.
Result<std::optional<Pinned>> lookup(std::filesystem::path const& document, std::string_view url);

// Makes the index of `to` a copy of the index of `from` (every pinned object checked against its
// digest first) with a version above both, so that the asset revision of `to` changes. Nothing
// is written when `from` has no pins and the cache folder does not exist yet.
Result<void> copy_index(std::filesystem::path const& from, std::filesystem::path const& to);

}
