// Image identity: which file on disk an image URL of a document stands for, whether that file is
// still the same file, and which image URLs a document, an expanded node or any JSON value uses.
//
// An image URL is the text in the "url" key of an image object: any JSON object whose "type" is
// the string "image". A URL that the per-user image cache pins for the file containing it stands
// for the cached copy; otherwise an "https://" URL stands for a downloaded copy in the cache of
// that file's folder, and every other URL for a path relative to that folder (remote_assets.h).
// Every set of URLs is ordered: each URL once, in ascending byte order.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace preflight {

// A resolved image file: the canonical path to read and, when the file comes from a
// content-addressed cache (the per-user image cache or the document's cache of web images), the
// SHA-256 the cache records for its bytes.
struct AssetPath {
    std::filesystem::path path;
    std::optional<std::string> sha256;
    bool operator==(AssetPath const&) const = default;
};

// Resolves an image URL of the document: the file it belongs to (document::asset_source), then
// that file's pin in the per-user image cache, then the folder of that file.
Result<AssetPath> asset_path(Document const& document, std::string_view url);

// The identity of a local image file at one moment, from its status with links followed. Equal
// only when all five fields are equal.
struct ImageRevision {
    uint64_t device { 0 };
    uint64_t inode { 0 };
    uint64_t size { 0 };
    // Last change of the content, and of the file's status: seconds and nanoseconds since the
    // Unix epoch.
    std::pair<int64_t, int64_t> modified;
    std::pair<int64_t, int64_t> changed;

    bool operator==(ImageRevision const&) const = default;

    // {"changed": [s, ns], "device", "inode", "modified": [s, ns], "size"}.
    json::Value to_json() const;
    // Compact text in the order "device", "inode", "size", "modified", "changed", as the asset
    // revision digests it.
    std::string to_compact_text() const;
};

// The revision of the file an image URL resolves to; nothing when it does not resolve or is not
// a regular file.
std::optional<ImageRevision> image_revision(Document const& document, std::string_view url);

using UrlSet = std::set<std::string, std::less<>>;

// Adds the image URLs found in a JSON value (an empty one too). A clipboard payload (an object
// whose "format" is "tessary-clipboard", "version" the integer 1 and "assets" an object) and
// everything inside it contributes nothing.
void urls_walk(json::Value const& value, UrlSet& set);
UrlSet urls(json::Value const& value);

// Adds the image URLs of an expanded node and all its descendants, leaving out every URL that
// is not empty and begins with "$" (a variable reference that stayed unresolved).
void node_image_urls(Node const& node, UrlSet& set);

// The image URLs of a whole document, imported components included: those of the stored tree
// and those of every expanded top-level node (a root that fails to expand is passed over).
UrlSet document_image_urls(Document const& document);

}
