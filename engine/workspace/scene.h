// The scene overview: what a window needs to draw the canvas of a document. One entry per enabled
// top-level node (slide, page or component) with its place, size and a small PNG thumbnail, the
// document's description and revision, and on request one overview image of the whole canvas.
//
// Windows ask for the scene after every change, so thumbnails are kept between calls in the
// workspace's ThumbnailCache under a key that changes whenever anything that could change the
// picture changes: the root's expanded content (without its place and name), the document's
// path, the thumbnail size, the identity of every local image file it shows and the installed
// fonts the document uses. A slide that was only moved or renamed keeps its thumbnail.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "workspace/call.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace workspace {

class Workspace;

// Thumbnail sizes: the pixels of a thumbnail's longer side.
inline constexpr uint64_t MIN_THUMBNAIL_SIZE = 96;
inline constexpr uint64_t MAX_THUMBNAIL_SIZE = 512;
inline constexpr uint64_t DEFAULT_THUMBNAIL_SIZE = 320;
// Top-level nodes a scene accepts, disabled ones included.
inline constexpr size_t MAX_SCENE_ROOTS = 256;
// PNG bytes of the thumbnails of one answer, drawn or taken from the cache.
inline constexpr size_t MAX_SCENE_THUMBNAIL_BYTES = 20'971'520;
// The overview image.
inline constexpr uint32_t OVERVIEW_WIDTH = 1600;
inline constexpr uint32_t OVERVIEW_HEIGHT = 1000;

// "get_scene": Workspace::scene.
Result<json::Value> get_scene(Workspace& workspace, Call const& call);

// The overview of scene entries: a 1600 × 1000 image on the canvas colour, the entries' boxes
// ("x", "y", "width", "height") scaled to fit 1520 × 920 and centred, each painted white (or in
// the error colour when it has "error") with its thumbnail "data" drawn over it, later entries
// over earlier ones. An entry without a drawable box (not numbers, a side not above 0, a corner
// beyond ±1e9) is left out, and its index is listed in `skipped`, so that one broken root never
// costs the overview of the others. Fails with "Decode scene thumbnail" for a thumbnail that is
// not a PNG, the Base64 decoder's message, or "Encode overview".
struct Overview {
    std::string png;
    std::vector<size_t> skipped;
};
Result<Overview> scene_overview(std::span<json::Value const> entries);

}
