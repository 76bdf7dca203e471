// The JPEG encoder of PDF pages: an opaque image is embedded as a baseline JPEG (libjpeg, 4:2:0
// chroma, optimised Huffman tables) instead of its lossless pixels.
#pragma once

#include "foundation/error.h"
#include "render/output/png.h"

#include <string>

namespace render {

// The JPEG file of opaque pixels (Cairo's ARGB32; alpha is ignored) at a quality of 1–100.
// Fails with libjpeg's message.
Result<std::string> encode_jpeg(PixelView pixels, int quality);

}
