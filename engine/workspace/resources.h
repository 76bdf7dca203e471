// The resources of a native document: the image URLs it uses, the pins that record the SHA-256
// of each image file and built-in font file it uses, the check of those pins against the files
// as they are now, the fonts it asks for, its dependency list, and the asset revision, one number
// that changes whenever an image file, an asset index, a component library or an installed font
// in use changes.
//
// Pins sit in the document's "resources" section (native.h checks their form; the check of pins
// against the files is render/page/resource_pins.h, which every layout runs):
//   "images": {"image-{first 16 hex digits of native::digest(url as a JSON string)}":
//                  {"sha256", "url"}}
//   "fonts":  {"{built-in file name}": {"family", "file", "sha256", "source": "bundled"}}
// Nothing here changes a document: `pins` and `migrate` return values that their callers store.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "foundation/json.h"
#include "persistence/image_identity.h"
#include "render/fonts/fonts.h"
#include "render/page/resource_pins.h"
#include "render/renderer.h"

#include <cstdint>
#include <set>
#include <span>
#include <string>

namespace native {

// The image URLs of the expanded top-level nodes ("children" in order): components resolved,
// variables applied. The first expansion error is returned.
Result<preflight::UrlSet> resource_urls(Document const& document);

// The new "resources" object {"fonts", "images"} of the document as its files are now.
Result<json::Value> pins(Document const& document);

// Every requested font available, then check_resource_pins (render/page/resource_pins.h);
// nothing for a document that is not native.
Result<void> check_pins(Document const& document);

// Fails for the first font request that neither a built-in face, the font library nor an
// installed face serves.
Result<void> ensure_installed_fonts(render::Renderer const& renderer, Document const& document);

namespace used_fonts {
// Adds the font families of the node's text and its styled runs (a text without "fontFamily" uses
// "Sora"), then those of its children; disabled nodes included.
Result<void> collect(Node const& node, std::set<std::string>& families);
}

// {"hash", "ready", "resources"}: the dependency entries (images, built-in font files,
// installed fonts, component libraries), whether none is missing, and native::digest of the
// entries.
Result<json::Value> dependencies(Document const& document);
// The same with the installed-font entries made from the given fonts, in the given order.
Result<json::Value> dependencies_with_installed_fonts(
    Document const& document, std::span<render::InstalledFont const> installed_fonts);

// Turns any document (compatibility, varnel or lumora) into a lumora document with a fresh
// "documentId", a "lineage" naming its source, pinned resources and declared features; the
// returned root is valid. The document itself is not changed.
Result<json::Value> migrate(Document const& document);

}

namespace document {

// The asset revision of the document with the installed-font records it uses
// (render::Renderer::installed_font_dependencies): the version of its asset index, plus, when it
// has images, libraries or installed fonts, 52 bits of a digest over their state. Stays below
// 2^52 plus the index version, so clients can hold it exactly in a double.
Result<uint64_t> asset_revision_with_fonts(Document const& document, std::span<json::Value const> installed_fonts);

}
