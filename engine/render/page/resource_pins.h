// The check of a native document's resource pins against the files as they are now, which every
// layout runs first, and the digests it compares.
//
// Pins sit in the document's "resources" section (document/native.h checks their form):
//   "images": {"image-{…}": {"sha256", "url"}}
//   "fonts":  {"{built-in file name}": {"family", "file", "sha256", "source": "bundled"}}
// An image pin holds the SHA-256 of the file its URL resolves to; a font pin the SHA-256 of a
// font file built into the executable (render::font_catalog). The pins themselves are written by
// workspace/resources.h.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "render/fonts/fonts.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace native {

// An image file over this size is refused by pins, pin checks and dependency lists.
inline constexpr uint64_t MAX_PINNED_IMAGE_BYTES = 33'554'432;

// The lowercase hexadecimal SHA-256 of an image file. Fails with "Image exceeds 32 MiB" for a
// larger file, and with the file system's error for a file that cannot be opened as a regular file
// (a FIFO or a device in an image's place is refused without waiting on it).
Result<std::string> image_digest(std::filesystem::path const& path);

// The built-in font file of that name; nullptr when there is none.
render::CatalogFile const* catalog_file(std::string_view name);
// The digest the built-in table records for a catalog file.
std::string const& font_file_digest(render::CatalogFile const& entry);

// Checks the image and font pins of a native document against the current files; nothing for a
// document that is not native. Fails with "Pinned image changed: {url as JSON}", "Pinned font is
// not bundled", "Pinned font changed: {file as JSON}", or the error of resolving or reading an
// image.
Result<void> check_resource_pins(Document const& document);

}
