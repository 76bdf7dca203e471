// How an image fill sits in its node: the crop ("transform") that picks a part of the image, the
// fit ("mode") that scales that part into the node's box, and the placement both give at draw
// time.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"

#include <cstdint>
#include <string_view>

namespace render {

enum class ImageFit : uint8_t { Stretch, Contain, Cover };

// "stretch", "contain" or "cover".
std::string_view image_fit_name(ImageFit fit);

// The fill's "mode": missing or not a string is cover; "fit" is contain and "fill" is cover.
// Any other text fails with "Unsupported image fit mode {mode}".
Result<ImageFit> image_fit(json::Value const& fill);

// A part of an image as fractions of its width and height: 0 ≤ x, 0 ≤ y, 0 < w ≤ 1, 0 < h ≤ 1,
// x + w ≤ 1, y + h ≤ 1.
struct ImageCrop {
    float x { 0 };
    float y { 0 };
    float w { 1 };
    float h { 1 };
    bool operator==(ImageCrop const&) const = default;
};

// The fill's "transform" [a, b, c, d, e, f], the map of the image's unit square into the box (a
// and d the zoom, e and f the offsets): missing or null is the whole image. Fails with "Invalid
// image crop" when it is not an array, "Image crop needs six numbers" unless it holds exactly six
// numbers that are finite as 32-bit floats, and "Rotated, skewed, or flipped image crops are not
// implemented" unless a > 0, d > 0 and b = c = 0.
Result<ImageCrop> image_crop(json::Value const& fill);

struct Rect {
    float x { 0 };
    float y { 0 };
    float width { 0 };
    float height { 0 };
    bool operator==(Rect const&) const = default;
};

// Where a cropped image is drawn in a box of `box_width` × `box_height`: the source rectangle in
// the image's pixels, and the destination in the box. Stretch fills the box; contain and cover
// scale the source evenly (by the smaller or the larger of the two ratios) and centre it, so
// cover overflows the box, which the node's shape clips.
struct ImagePlacement {
    Rect source;
    Rect destination;
    bool operator==(ImagePlacement const&) const = default;
};
ImagePlacement place_image(
    ImageCrop crop, ImageFit fit, uint32_t image_width, uint32_t image_height, float box_width, float box_height);

}
