/*
 * Follows an image fill from its JSON to a place on the page. The mode gives a fit, the transform
 * gives a crop in fractions of the image, and crop and fit together place the picture in a box.
 * The two reading steps can fail, so their tables hold either a value or an error text; placing is
 * plain arithmetic, checked with worked sizes.
 */
#include "render/images/fit.h"
#include "support/json.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using test_json::parse;

TEST(ImageFit, ReadsTheModeAndItsAliases)
{
    struct Case {
        std::string fill;
        std::optional<render::ImageFit> fit;
        std::string error {};
    };
    // A missing mode and one that is not a string both fall back to Cover, but an unknown string
    // is an error. Matching is case-sensitive, so "Cover" is refused.
    std::vector<Case> const cases = {
        { R"({})", render::ImageFit::Cover },
        { R"({"mode": 3})", render::ImageFit::Cover },
        { R"({"mode": "cover"})", render::ImageFit::Cover },
        { R"({"mode": "fill"})", render::ImageFit::Cover },
        { R"({"mode": "contain"})", render::ImageFit::Contain },
        { R"({"mode": "fit"})", render::ImageFit::Contain },
        { R"({"mode": "stretch"})", render::ImageFit::Stretch },
        { R"({"mode": "tile"})", std::nullopt, "Unsupported image fit mode tile" },
        { R"({"mode": "Cover"})", std::nullopt, "Unsupported image fit mode Cover" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.fill);
        auto const fit = render::image_fit(parse(c.fill));
        if (c.fit)
            EXPECT_EQ(*fit, *c.fit);
        else
            EXPECT_THAT(fit, FailsWith(c.error));
    }
}

TEST(ImageCrop, TakesTheZoomedPartOfTheImage)
{
    struct Case {
        std::string name;
        std::string transform;
        std::optional<render::ImageCrop> crop;
        std::string error {};
    };
    constexpr char k_turned[] = "Rotated, skewed, or flipped image crops are not implemented";
    // The first and fourth numbers are zooms, the last two offsets: a side is 1 / zoom and starts
    // at -offset / zoom. Zoom 2 with offset -0.5 gives side 0.5 from 0.25. The start is held
    // between 0 and 1 - side, so zoom 4 with offset -100 starts at 0.75, not 25.
    std::vector<Case> const cases = {
        { "missing", "", render::ImageCrop { 0, 0, 1, 1 } },
        { "null", R"(, "transform": null)", render::ImageCrop { 0, 0, 1, 1 } },
        { "centre quarter", R"(, "transform": [2, 0, 0, 2, -0.5, -0.5])", render::ImageCrop { 0.25, 0.25, 0.5, 0.5 } },
        { "offsets clamp to the image", R"(, "transform": [2, 0, 0, 2, 5, 5])", render::ImageCrop { 0, 0, 0.5, 0.5 } },
        { "far offsets clamp to the end", R"(, "transform": [4, 0, 0, 2, -100, -1.5])",
            render::ImageCrop { 0.75, 0.5, 0.25, 0.5 } },
        { "zooming out is the whole image", R"(, "transform": [0.5, 0, 0, 0.5, 0, 0])",
            render::ImageCrop { 0, 0, 1, 1 } },
        { "not an array", R"(, "transform": {"a": 1})", std::nullopt, "Invalid image crop" },
        { "five numbers", R"(, "transform": [1, 0, 0, 1, 0])", std::nullopt, "Image crop needs six numbers" },
        { "a string among them", R"(, "transform": [1, 0, 0, 1, 0, "0"])", std::nullopt,
            "Image crop needs six numbers" },
        { "a zoom beyond the float range", R"(, "transform": [1e39, 0, 0, 1, 0, 0])", std::nullopt,
            "Image crop needs six numbers" },
        { "flipped", R"(, "transform": [-1, 0, 0, 1, 0, 0])", std::nullopt, k_turned },
        { "zero zoom", R"(, "transform": [1, 0, 0, 0, 0, 0])", std::nullopt, k_turned },
        { "skewed", R"(, "transform": [1, 0.5, 0, 1, 0, 0])", std::nullopt, k_turned },
        { "rotated", R"(, "transform": [0, 1, -1, 0, 0, 0])", std::nullopt, k_turned },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The opening text lacks its closing brace so that a case can add a member, comma first,
        // or nothing.
        auto const crop = render::image_crop(parse(R"({"type": "image")" + c.transform + "}"));
        if (c.crop) {
            ASSERT_THAT(crop, IsOk());
            EXPECT_EQ(*crop, *c.crop);
        } else {
            EXPECT_THAT(crop, FailsWith(c.error));
        }
    }
}

TEST(ImagePlacement, FitsTheCropIntoTheBox)
{
    using render::ImageFit;
    using render::Rect;
    // Contain takes the smaller scale, min(200 / 100, 100 / 100) = 1, and centres the picture:
    // (200 - 100) / 2 = 50.
    render::ImageCrop const whole;
    // A 100 × 100 image in a 200 × 100 box.
    EXPECT_EQ(render::place_image(whole, ImageFit::Contain, 100, 100, 200, 100),
        (render::ImagePlacement { Rect { 0, 0, 100, 100 }, Rect { 50, 0, 100, 100 } }));
    // Cover takes the larger scale, 2, so the picture is 200 high and starts at (100 - 200) / 2 =
    // -50, overhanging the box.
    EXPECT_EQ(render::place_image(whole, ImageFit::Cover, 100, 100, 200, 100),
        (render::ImagePlacement { Rect { 0, 0, 100, 100 }, Rect { 0, -50, 200, 200 } }));
    EXPECT_EQ(render::place_image(whole, ImageFit::Stretch, 100, 100, 200, 100),
        (render::ImagePlacement { Rect { 0, 0, 100, 100 }, Rect { 0, 0, 200, 100 } }));
    // The centre quarter of a 400 × 200 image is 200 × 100 pixels from (100, 50).
    EXPECT_EQ(render::place_image({ 0.25, 0.25, 0.5, 0.5 }, ImageFit::Contain, 400, 200, 100, 100),
        (render::ImagePlacement { Rect { 100, 50, 200, 100 }, Rect { 0, 25, 100, 50 } }));
}

}
