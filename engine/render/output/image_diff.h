// Image comparison for tests and visual checks: how many pixels of two images of one size differ
// by more than a tolerance in any channel, where they lie, and the mean and largest difference.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "images/image_codecs.h"

#include <cstdint>
#include <optional>

namespace render {

// The smallest rectangle of pixels holding every changed one; right and bottom are exclusive.
struct PixelBounds {
    uint32_t left { 0 };
    uint32_t top { 0 };
    uint32_t right { 0 };
    uint32_t bottom { 0 };
    bool operator==(PixelBounds const&) const = default;
};

struct ImageDifference {
    // Pixels with a channel that differs by more than the tolerance.
    uint64_t changed_pixels { 0 };
    // Nothing when no pixel changed.
    std::optional<PixelBounds> bounds;
    // The mean absolute difference over every channel of every pixel, 0–255.
    double mean_difference { 0 };
    // The largest absolute difference of any channel.
    uint32_t max_difference { 0 };

    // {"bounds": {"bottom", "left", "right", "top"} or null, "changedPixels", "maxDifference",
    // "meanDifference"}.
    json::Value to_json() const;
};

// Compares two images of the same size and pixel layout, channel by channel. Fails with "Images
// differ in size: {w}×{h} and {w}×{h}" and "Images differ in pixel layout".
Result<ImageDifference> compare_images(image_codecs::Image const& a, image_codecs::Image const& b, uint32_t tolerance);

}
