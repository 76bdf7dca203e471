// EXIF orientation: how a camera says its pixels are to be turned or mirrored before they are
// seen. A phone that was held upright writes its sensor's landscape pixels with orientation 6
// (turn a quarter clockwise). Images are shown as browsers show them: turned as the file says.
//
// The orientation is read from the EXIF block of a JPEG (APP1 "Exif"), a PNG (eXIf chunk) or a
// WebP file (EXIF chunk). Embedded colour profiles are not read: pixels are taken as sRGB, as
// every output of the renderer is.
#pragma once

#include "images/image_codecs.h"

#include <cstdint>
#include <string_view>

namespace render {

// 1–8 as EXIF numbers them; 1 (as stored) when the file has no EXIF orientation or a damaged or
// unknown one.
int exif_orientation(std::string_view bytes);

// The image turned and mirrored as the orientation says; orientations 5–8 swap width and
// height. The pixels are 4 bytes each, in any of the codecs' layouts.
image_codecs::Image oriented(image_codecs::Image image, int orientation);

}
