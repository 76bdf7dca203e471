// The portable package: a copy of an open document that depends on nothing outside itself and
// its own asset folder. Component instances of imported libraries become plain nodes, every image
// the copy uses is copied into "{stem}.assets" beside the new file as "{sha256}.image" (equal
// bytes share one file) and the copy's image URLs point there; a native copy becomes a new
// document whose lineage names its source. The source document and its file are only read.
//
// On disk a package is nothing, an asset folder being filled, or complete: the folder is made
// first (it must not exist), every file is published with the no-replace atomic write (mode
// 0600, never over an existing file), the document last. When a write fails, the folder this
// package made (the same inode, still a real folder) is removed with everything in it, so a
// failure leaves nothing; a file that appeared at a target meanwhile is never touched.
//
// Result, keys in ascending byte order: {"assetDirectory", "assets" (files written),
// "flattenedLibraries" (imported components offered), "originalUnchanged": true, "path"}.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace preflight {

// The largest image file a package copies, and the most image bytes it reads in all (a file
// reached through two URLs counts twice).
inline constexpr uint64_t MAX_PACKAGE_ASSET_BYTES = 33'554'432;
inline constexpr uint64_t MAX_PACKAGE_BYTES = 134'217'728;

// Image URL to its URL in the package.
using UrlMap = std::map<std::string, std::string, std::less<>>;

// Writes the portable copy of `document` (with its current, possibly unsaved, content) at `path`
// (relative to `workspace_root`, which is canonical, unless absolute).
Result<json::Value> package(
    Document const& document, std::string_view path, std::filesystem::path const& workspace_root);

// The value with the "url" of every image object the map holds replaced, visiting it as the
// image URLs are collected: a clipboard payload is left as it is.
json::Value rewrite(json::Value const& value, UrlMap const& map);

}
