/*
 * Compares two images byte by byte in one pass, gathering the total, the largest difference and
 * the box of changed pixels together. The tolerance decides only which pixels count as changed and
 * widen the box; the mean and the maximum take in every difference, however small.
 */
#include "render/output/image_diff.h"

#include <algorithm>
#include <fmt/format.h>

namespace render {

json::Value ImageDifference::to_json() const
{
    json::Value box;
    if (bounds)
        box = json::Value::object({
            { "bottom", json::Value(bounds->bottom) },
            { "left", json::Value(bounds->left) },
            { "right", json::Value(bounds->right) },
            { "top", json::Value(bounds->top) },
        });
    return json::Value::object({
        { "bounds", box },
        { "changedPixels", json::Value(changed_pixels) },
        { "maxDifference", json::Value(max_difference) },
        { "meanDifference", json::Value(mean_difference) },
    });
}

Result<ImageDifference> compare_images(image_codecs::Image const& a, image_codecs::Image const& b, uint32_t tolerance)
{
    if (a.width != b.width || a.height != b.height)
        return Error(fmt::format("Images differ in size: {}×{} and {}×{}", a.width, a.height, b.width, b.height));
    if (a.format != b.format)
        return Error("Images differ in pixel layout");
    ImageDifference difference;
    // Starts inside out, so the first changed pixel sets all four sides through min and max. In a
    // 10×10 image where only pixel (3, 2) changed, the box becomes left 3, top 2, right 4, bottom
    // 3.
    PixelBounds box { a.width, a.height, 0, 0 };
    uint64_t total = 0;
    for (uint32_t y = 0; y < a.height; ++y) {
        auto const* row_a = a.pixels.data() + size_t(y) * a.stride();
        auto const* row_b = b.pixels.data() + size_t(y) * b.stride();
        for (uint32_t x = 0; x < a.width; ++x) {
            uint32_t largest = 0;
            // Pixels are read as four bytes each whatever the format says, and a fourth byte
            // counts like the others.
            for (size_t c = 0; c < 4; ++c) {
                auto const one = row_a[size_t(x) * 4 + c];
                auto const other = row_b[size_t(x) * 4 + c];
                uint32_t const d = one > other ? one - other : other - one;
                total += d;
                largest = std::max(largest, d);
            }
            difference.max_difference = std::max(difference.max_difference, largest);
            // With a tolerance of 2, a largest difference of 2 is passed over and 3 counts; a
            // tolerance of 0 counts any difference.
            if (largest <= tolerance)
                continue;
            ++difference.changed_pixels;
            box.left = std::min(box.left, x);
            box.top = std::min(box.top, y);
            box.right = std::max(box.right, x + 1);
            box.bottom = std::max(box.bottom, y + 1);
        }
    }
    if (difference.changed_pixels > 0)
        difference.bounds = box;
    // Widened before multiplying, so large images do not overflow 32 bits. A 2×1 image has 8
    // channels: one difference of 10 gives a mean of 1.25. An image without pixels gives 0 rather
    // than a division by zero.
    auto const channels = uint64_t(a.width) * a.height * 4;
    difference.mean_difference = channels ? double(total) / double(channels) : 0;
    return difference;
}

}
