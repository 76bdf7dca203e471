/*
 * Checks the linear burn blend on single float colours and on rows of packed pixels, and then how
 * blend modes are read from and written as names. The pixel form must agree with the float formula
 * after rounding to bytes.
 */
#include "render/paint/blend.h"
#include "support/matchers.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(Blend, LinearBurnFollowsItsFormula)
{
    // Opaque: max(s + d − 1, 0) per channel.
    auto const opaque = render::linear_burn({ 0.75f, 0.25f, 1.0f, 1.0f }, { 0.5f, 0.5f, 0.0f, 1.0f });
    // Red is 0.75 + 0.5 − 1 = 0.25; green would be −0.25 and is held at 0.
    EXPECT_FLOAT_EQ(opaque.r, 0.25f);
    EXPECT_FLOAT_EQ(opaque.g, 0.0f);
    EXPECT_FLOAT_EQ(opaque.b, 0.0f);
    EXPECT_FLOAT_EQ(opaque.a, 1.0f);
    // Over nothing the source stays; nothing over a destination leaves it.
    auto const alone = render::linear_burn({ 0.3f, 0.2f, 0.1f, 0.5f }, { 0, 0, 0, 0 });
    EXPECT_FLOAT_EQ(alone.r, 0.3f);
    EXPECT_FLOAT_EQ(alone.a, 0.5f);
    auto const untouched = render::linear_burn({ 0, 0, 0, 0 }, { 0.3f, 0.2f, 0.1f, 0.5f });
    EXPECT_FLOAT_EQ(untouched.g, 0.2f);
    EXPECT_FLOAT_EQ(untouched.a, 0.5f);
}

TEST(Blend, LinearBurnOfPixelsRoundsAndSkipsTransparentSource)
{
    // Packs a pixel with alpha in the highest byte and blue in the lowest.
    auto const word = [](uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; };
    std::vector<uint32_t> source = { word(255, 191, 64, 255), 0 };
    std::vector<uint32_t> destination = { word(255, 128, 128, 0), word(128, 10, 20, 30) };
    // One row of two pixels, 8 bytes long at four bytes a pixel; the result is written over the
    // destination.
    render::linear_burn({ reinterpret_cast<uint8_t*>(source.data()), 2, 1, 8 },
        { reinterpret_cast<uint8_t*>(destination.data()), 2, 1, 8 });
    // 191/255 + 128/255 − 1 = 64/255.
    EXPECT_EQ(destination[0], word(255, 64, 0, 0));
    // The source pixel is fully transparent, so the destination keeps its bytes exactly, its
    // partial alpha included.
    EXPECT_EQ(destination[1], word(128, 10, 20, 30));
}

TEST(Blend, NamesAreCaseSensitive)
{
    // Reading and writing are not mirror images: "linearDodge" is read as Plus, which is written
    // as "plus".
    EXPECT_EQ(*render::graphics::blend("linearDodge"), render::BlendMode::Plus);
    EXPECT_EQ(render::blend_mode_name(render::BlendMode::Plus), "plus");
    EXPECT_EQ(render::blend_mode_name(render::BlendMode::ColorBurn), "colorBurn");
    EXPECT_THAT(render::graphics::blend("Screen"), FailsWith("Unsupported blend mode Screen"));
    EXPECT_THAT(render::graphics::blend(""), FailsWith("Unsupported blend mode "));
}

}
