// The methods that bring image files into a document: "insert_image" places a new rectangle
// filled with the image inside a frame, sized to fit and selected afterwards; "update_image"
// changes the image, fit mode or crop of an existing image fill. The image's bytes are stored
// beside the document under their SHA-256 by the mutation pipeline.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "workspace/call.h"

#include <cstddef>
#include <cstdint>

namespace workspace {

class Workspace;

// The largest image file or decoded image, the longest Base64 text of pasted image data, and
// the most pixels an image may have.
inline constexpr size_t MAX_IMAGE_BYTES = 33'554'432;
inline constexpr size_t MAX_PASTED_IMAGE_TEXT = 7'340'032;
inline constexpr uint64_t MAX_IMAGE_PIXELS = 64'000'000;
// The share of its frame's width and height a new image takes at most.
inline constexpr double IMAGE_FRAME_SHARE = 0.8;

Result<json::Value> insert_image(Workspace& workspace, Call const& call);
Result<json::Value> update_image(Workspace& workspace, Call const& call);

}
