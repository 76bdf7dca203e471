/*
 * Compares small generated images channel by channel and checks the count of changed pixels, their
 * bounds, the largest and mean difference, the JSON form and the errors for images that do not
 * match in size or layout.
 */
#include "foundation/json_writer.h"
#include "render/output/image_diff.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

namespace {

image_codecs::Image grey(uint32_t width, uint32_t height, uint8_t value)
{
    image_codecs::Image image { width, height, image_codecs::PixelFormat::Rgba8, {} };
    // All four channels get the same value, alpha included, so one changed byte is one known
    // difference.
    image.pixels.assign(size_t(width) * height * 4, value);
    return image;
}

TEST(ImageDiff, CountsPixelsBeyondTheToleranceAndBoundsThem)
{
    auto const base = grey(10, 8, 100);
    auto changed = base;
    // Pixel (2, 3) off by 30 in green; pixel (7, 5) off by 10 in alpha.
    changed.pixels[(3 * 10 + 2) * 4 + 1] = 130;
    changed.pixels[(5 * 10 + 7) * 4 + 3] = 90;
    struct Case {
        std::string_view name;
        uint32_t tolerance;
        uint64_t changed;
        std::optional<render::PixelBounds> bounds;
    };
    // A pixel counts only when a channel differs by more than the tolerance, so 30 does not count
    // at tolerance 30. The bounds' far edges are exclusive: pixels (2, 3) and (7, 5) give 2, 3 to
    // 8, 6.
    Case const cases[] = {
        { "both", 0, 2, render::PixelBounds { 2, 3, 8, 6 } },
        { "the larger", 24, 1, render::PixelBounds { 2, 3, 3, 4 } },
        { "neither", 30, 0, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const difference = render::compare_images(base, changed, c.tolerance);
        ASSERT_THAT(difference, IsOk());
        EXPECT_EQ(difference->changed_pixels, c.changed);
        EXPECT_EQ(difference->bounds, c.bounds);
        EXPECT_EQ(difference->max_difference, 30u);
        // The maximum and the mean ignore the tolerance: (30 + 10) over 320 channel values is
        // 0.125 in each case.
        EXPECT_DOUBLE_EQ(difference->mean_difference, 40.0 / (10 * 8 * 4));
    }
    auto const same = render::compare_images(base, base, 0);
    ASSERT_THAT(same, IsOk());
    EXPECT_EQ(json::write_compact(same->to_json()),
        R"({"bounds":null,"changedPixels":0,"maxDifference":0,"meanDifference":0.0})");
}

TEST(ImageDiff, RefusesImagesThatCannotBeCompared)
{
    // Both images hold 80 pixels, so comparing only the buffers' lengths would not tell them
    // apart.
    EXPECT_THAT(
        render::compare_images(grey(10, 8, 0), grey(8, 10, 0), 0), FailsWith("Images differ in size: 10×8 and 8×10"));
    auto premultiplied = grey(10, 8, 0);
    premultiplied.format = image_codecs::PixelFormat::Rgba8Premultiplied;
    EXPECT_THAT(render::compare_images(grey(10, 8, 0), premultiplied, 0), FailsWith("Images differ in pixel layout"));
}

}
