// The application's own clipboard for document elements. A copy turns 1–512 selected elements
// into one self-contained payload that pastes into the same or another document: each element as
// stored ("raw"), as written in the file ("source"), and resolved ("resolved": instances,
// overrides and variables applied, every node's id its expanded path), with its canvas
// transform, its parent's transform and its size; and the bytes of every image the resolved
// elements show, in Base64, so a paste needs nothing of the source document's files.
//
// The payload's compact text writes its keys in the declared order below; it is what the size
// limit measures and what names the workspace clipboard. As a JSON value (a reply) its keys
// follow the ascending order of every value.
#pragma once

#include "document/document.h"
#include "editing/selection/geometry.h"
#include "editing/selection/request.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace selection {

inline constexpr std::string_view CLIPBOARD_FORMAT = "tessary-clipboard";
inline constexpr uint32_t CLIPBOARD_VERSION = 1;
// Each image file, and all images of one copy together.
inline constexpr size_t MAX_CLIPBOARD_IMAGE_BYTES = 5'242'880;
// The payload's compact text.
inline constexpr size_t MAX_CLIPBOARD_BYTES = 7'340'032;

struct ClipboardEntry {
    // The stored node; null for a layer inherited from a component.
    json::Value raw;
    // The node's exact text in the document file, when the file holds it.
    std::optional<std::string> source;
    json::Value resolved;
    Matrix matrix { k_identity };
    Matrix parent_matrix { k_identity };
    std::optional<std::string> parent;
    double width { 0 };
    double height { 0 };

    bool operator==(ClipboardEntry const&) const = default;
};

struct Clipboard {
    std::string format { CLIPBOARD_FORMAT };
    uint32_t version { CLIPBOARD_VERSION };
    std::string source_document_id;
    uint64_t source_revision { 0 };
    std::vector<ClipboardEntry> nodes;
    // Image URL, as the nodes write it, to the Base64 of the file's bytes.
    std::map<std::string, std::string> assets;

    bool operator==(Clipboard const&) const = default;

    // "format", "version", "sourceDocumentId", "sourceRevision", "nodes", "assets" in that order;
    // in each entry "raw" (null when none), "source" (left out when none), "resolved", "matrix",
    // "parentMatrix", "parent", "width", "height".
    std::string compact_text() const;
    json::Value to_json() const;
};

// A payload read strictly: every key of the record required but "raw", "source" and "parent"
// of an entry (which may be null), nothing undeclared, each record also as an array of its values
// in the declared order. Shape and types only; what the values mean is the paste's to check.
Result<Clipboard> read_clipboard(json::Value const& value);

// The local file behind an image URL of the document, with the SHA-256 its bytes must have when
// it comes from a content-addressed cache.
struct ImageFile {
    std::filesystem::path path;
    std::optional<std::string> sha256;
};
using ImageFiles = std::function<Result<ImageFile>(std::string_view url)>;

// The payload of the elements at `paths` of the document known as `document_id` at `revision`,
// the roots laid out by `layout` and image URLs resolved by `images`. Fails with the geometry's
// and expansion's messages, "Clipboard images are limited to 5 MiB", "Clipboard images exceed
// 5 MiB; copy fewer elements", "Cached image hash does not match", "Clipboard content is too
// large; copy fewer elements", or a file's own error.
Result<Clipboard> copy(Document const& document, std::string_view document_id, uint64_t revision,
    std::span<std::string const> paths, Layout const& layout, ImageFiles const& images);

// "clipboard_" and the first 24 hex digits of the SHA-256 of the payload's compact text.
std::string clipboard_id(Clipboard const& clipboard);

// Adds the "url" of every object at any depth of `value` whose "type" is "image" and whose
// "url" is a string.
void image_urls(json::Value const& value, std::set<std::string>& urls);

// `value` with the "url" of every such image object replaced by its entry in `map`, when it
// has one.
json::Value replace_images(json::Value const& value, std::unordered_map<std::string, std::string> const& map);

namespace materialize {

using Paths = std::unordered_map<std::string, std::string>;

// Adds the paths of the node and of all its descendants, each mapped to itself.
void collect(Node const& node, Paths& paths);

// The node as a plain tree: its data with references to other nodes pointing at their expanded
// paths, without "ref", "descendants" and "reusable", "id" set to its path, and its children
// built the same way.
json::Value build(Node const& node, Paths const& paths);

}

}
