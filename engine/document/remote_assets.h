// The per-document image folder: resolving image paths inside a document's folder, and the cache
// of web images beside the document.
//
// A document's web images are cached in ".tessary-assets" in its folder, filled by a component
// outside the engine, which only reads it:
//   .tessary-assets/remote/{sha256 of the URL}.json   the manifest of one image: a Record, at most
//                                                      MAX_MANIFEST_BYTES
//   .tessary-assets/objects/{sha256}.image            the image bytes, named by their digest
// An "https://" image is usable only once its manifest and bytes are there; nothing here
// downloads anything.
#pragma once

#include "foundation/error.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace remote_assets {

// The largest manifest accepted.
inline constexpr size_t MAX_MANIFEST_BYTES = 8192;

// The manifest of one cached web image: {"url": string, "sha256": string}, or the two strings as
// an array in that order. Both keys are required, each once ("missing field `url`", "duplicate
// field `sha256`"); other keys are ignored; anything but white space after the value is refused.
struct Record {
    std::string url;
    std::string sha256;
    bool operator==(Record const&) const = default;
};
Result<Record> read_record(std::string_view text);

// A resolved image file: its canonical path and, for an image from the web-image cache, the
// digest its bytes must have (the caller checks them).
struct ImageFile {
    std::filesystem::path path;
    std::optional<std::string> sha256;
    bool operator==(ImageFile const&) const = default;
};

// The file of an image URL used by a document in `folder` (canonical). An "https://" URL (these
// exact lower-case bytes) is served from the web-image cache and fails with "Image is not cached
// locally: {url}. Cache a local copy before exporting" when its manifest is absent, "Invalid
// cached image manifest", "Cached image URL mismatch", "Invalid cached image hash" or "Missing
// cached image bytes". Any other URL is a path relative to the folder, tried as written and then
// percent-decoded; it fails with "Missing image asset {url}" carrying the second failure.
Result<ImageFile> image_path(std::filesystem::path const& folder, std::string_view url);

// Percent-decodes a path as a web client writes it: each "%" followed by two hexadecimal digits
// (either case) becomes the byte they spell; every other byte, a malformed escape included, is
// kept. When the decoded bytes are not UTF-8 the text is returned unchanged.
std::string decode_path(std::string_view text);

// The canonical path of `path` joined onto `folder` (an absolute path replaces the folder). A
// missing file fails with the system's error; a result outside the folder, compared component by
// component, fails with "Image asset escapes the document directory".
Result<std::filesystem::path> within(std::filesystem::path const& folder, std::filesystem::path const& path);

}
