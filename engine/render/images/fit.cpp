/*
 * Reads an image fill's fit and crop from JSON and computes from them which pixels are drawn
 * where. image_fit() and image_crop() reject what the renderer cannot draw, so place_image() is
 * plain arithmetic on their results. Nothing is kept between calls.
 */
#include "render/images/fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

namespace render {

std::string_view image_fit_name(ImageFit fit)
{
    switch (fit) {
    case ImageFit::Stretch:
        return "stretch";
    case ImageFit::Contain:
        return "contain";
    case ImageFit::Cover:
        return "cover";
    }
    VERIFY_NOT_REACHED();
}

Result<ImageFit> image_fit(json::Value const& fill)
{
    auto const mode = fill["mode"].get_string();
    if (!mode || *mode == "cover" || *mode == "fill")
        return ImageFit::Cover;
    if (*mode == "contain" || *mode == "fit")
        return ImageFit::Contain;
    if (*mode == "stretch")
        return ImageFit::Stretch;
    return Error(fmt::format("Unsupported image fit mode {}", *mode));
}

Result<ImageCrop> image_crop(json::Value const& fill)
{
    auto const& transform = fill["transform"];
    if (transform.is_null())
        return ImageCrop {};
    if (!transform.is_array())
        return Error("Invalid image crop");
    if (transform.size() != 6)
        return Error("Image crop needs six numbers");
    std::array<float, 6> m {};
    for (size_t i = 0; i < 6; ++i) {
        auto const number = transform[i].get_number();
        // A zoom or offset beyond the float range would give an empty or undefined crop.
        if (!number || !std::isfinite(float(*number)))
            return Error("Image crop needs six numbers");
        m[i] = float(*number);
    }
    auto const [a, b, c, d, e, f] = m;
    if (!(a > 0) || !(d > 0) || b != 0 || c != 0)
        return Error("Rotated, skewed, or flipped image crops are not implemented");
    ImageCrop crop;
    // The transform maps image position u to box position a * u + e, so the box's span from 0 to 1
    // shows u from -e / a over a length of 1 / a. With a = 2 and e = -0.5 that is x = 0.25, w =
    // 0.5. A zoom below 1 is cut to the whole image, and the clamp keeps the crop inside it.
    crop.w = std::min(1 / a, 1.0f);
    crop.h = std::min(1 / d, 1.0f);
    crop.x = std::clamp(-e / a, 0.0f, 1 - crop.w);
    crop.y = std::clamp(-f / d, 0.0f, 1 - crop.h);
    return crop;
}

ImagePlacement place_image(
    ImageCrop crop, ImageFit fit, uint32_t image_width, uint32_t image_height, float box_width, float box_height)
{
    auto const iw = float(image_width);
    auto const ih = float(image_height);
    Rect const source { crop.x * iw, crop.y * ih, crop.w * iw, crop.h * ih };
    if (fit == ImageFit::Stretch)
        return { source, { 0, 0, box_width, box_height } };
    // The source must have sides above zero here. A 200 × 100 source in a 100 × 100 box has ratios
    // 0.5 and 1: contain draws 100 × 50 at (0, 25), cover 200 × 100 at (-50, 0).
    auto const sx = box_width / source.width;
    auto const sy = box_height / source.height;
    auto const scale = fit == ImageFit::Contain ? std::min(sx, sy) : std::max(sx, sy);
    auto const width = scale * source.width;
    auto const height = scale * source.height;
    return { source, { (box_width - width) / 2, (box_height - height) / 2, width, height } };
}

}
