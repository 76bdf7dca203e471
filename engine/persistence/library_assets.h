// Library images made the document's own. Content that comes from a component library shows its
// images through library-scoped URLs ("__tessary_library_…"), which only resolve while the library
// is loaded. When such content becomes part of the document itself (an instance detached, a
// library's nodes pasted or imported by a batch), materialize_assets copies those images into the
// document's asset folder, named by their content, and points the URLs at the copies, so the
// document opens anywhere with its images.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace component_imports {

// What marks a library-scoped image URL.
inline constexpr std::string_view LIBRARY_URL_PREFIX = "__tessary_library_";
// One image file, and all the image bytes one call reads.
inline constexpr size_t MAX_IMPORTED_IMAGE_BYTES = 33'554'432;
inline constexpr size_t MAX_IMPORTED_IMAGES_BYTES = 67'108'864;

// An image to write beside the document: ".tessary-assets/pasted/{sha256}.image" (relative to
// the document's folder) and its bytes.
struct MaterializedFile {
    std::string path;
    std::string bytes;
};

// Copies the library images that `value` shows (the "url" of every image object, a clipboard
// payload left alone) into files named by their content, resolved through the libraries of
// `document`, in ascending URL order, and rewrites those URLs in `value` to the copies. Other
// URLs stay. Fails, leaving `value` as it was, with the resolver's message, the file system's,
// "Imported image exceeds 32 MiB", "Imported images exceed 64 MiB" or "Cached image hash
// mismatch".
Result<std::vector<MaterializedFile>> materialize_assets(Document const& document, json::Value& value);

}
