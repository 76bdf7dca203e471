/*
 * Turns blend mode names into BlendMode values and back, and computes the linear burn blend in
 * plain code. Both directions of the name lookup scan one table. The plane version of linear_burn
 * unpacks each pair of pixels into floats from 0 to 1, blends them with the single-pixel version,
 * and writes the result over the destination. Colours stay premultiplied by alpha, except inside
 * burn, which divides the alpha out for the blend itself.
 */
#include "render/paint/blend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <utility>

namespace render {

namespace {

struct Entry {
    std::string_view name;
    BlendMode mode;
};

// Order matters: blend_mode_name returns the first entry of a mode, so Lighten, read from
// "lighten" or "light", is written back as "lighten".
constexpr Entry k_blend_names[] = {
    { "normal", BlendMode::Normal },
    { "darken", BlendMode::Darken },
    { "multiply", BlendMode::Multiply },
    { "colorBurn", BlendMode::ColorBurn },
    { "linearBurn", BlendMode::LinearBurn },
    { "lighten", BlendMode::Lighten },
    { "light", BlendMode::Lighten },
    { "screen", BlendMode::Screen },
    { "colorDodge", BlendMode::ColorDodge },
    { "linearDodge", BlendMode::Plus },
    { "overlay", BlendMode::Overlay },
    { "softLight", BlendMode::SoftLight },
    { "hardLight", BlendMode::HardLight },
    { "difference", BlendMode::Difference },
    { "exclusion", BlendMode::Exclusion },
    { "hue", BlendMode::Hue },
    { "saturation", BlendMode::Saturation },
    { "color", BlendMode::Color },
    { "luminosity", BlendMode::Luminosity },
};

float unpremultiplied(float channel, float alpha)
{
    // A channel with zero alpha has no colour to recover, and the test avoids dividing by zero.
    return alpha > 0 ? std::min(channel / alpha, 1.0f) : 0.0f;
}

float burn(float s, float d, float sa, float da)
{
    // With s 0.3 at alpha 0.5 and d 0.8 at alpha 1, the plain colours are 0.6 and 0.8, so c is 0.4
    // and the result is 0.4 + 0 + 0.2 = 0.6.
    auto const c = std::max(unpremultiplied(s, sa) + unpremultiplied(d, da) - 1.0f, 0.0f);
    return (1 - sa) * d + (1 - da) * s + sa * da * c;
}

uint32_t to_byte(float value)
{
    // Clamping happens while the value is still signed, so a negative one becomes 0 instead of
    // wrapping. 0.5 gives 128.
    return uint32_t(std::clamp(std::lround(value * 255.0f), 0l, 255l));
}

}

std::string_view blend_mode_name(BlendMode mode)
{
    switch (mode) {
    case BlendMode::Normal:
        return "normal";
    // Plus needs its own case: the table would name it "linearDodge".
    case BlendMode::Plus:
        return "plus";
    case BlendMode::Lighten:
        return "lighten";
    default:
        break;
    }
    for (auto const& entry : k_blend_names) {
        if (entry.mode == mode)
            return entry.name;
    }
    VERIFY_NOT_REACHED();
}

PremultipliedF linear_burn(PremultipliedF s, PremultipliedF d)
{
    return {
        burn(s.r, d.r, s.a, d.a),
        burn(s.g, d.g, s.a, d.a),
        burn(s.b, d.b, s.a, d.a),
        s.a + d.a - s.a * d.a,
    };
}

void linear_burn(PixelPlane source, PixelPlane destination)
{
    // Only the sizes must match; each plane steps by its own stride, in bytes.
    VERIFY(source.width == destination.width && source.height == destination.height);
    auto const channel = [](uint32_t pixel, int shift) { return float(pixel >> shift & 0xFF) / 255.0f; };
    for (size_t y = 0; y < source.height; ++y) {
        auto const* source_row = source.data + y * source.stride;
        auto* destination_row = destination.data + y * destination.stride;
        for (size_t x = 0; x < source.width; ++x) {
            uint32_t s = 0;
            std::memcpy(&s, source_row + 4 * x, 4);
            // With a fully transparent source the formula gives back the destination, so the pixel
            // can be left alone.
            if ((s >> 24) == 0)
                continue;
            uint32_t d = 0;
            std::memcpy(&d, destination_row + 4 * x, 4);
            auto const result = linear_burn({ channel(s, 16), channel(s, 8), channel(s, 0), channel(s, 24) },
                { channel(d, 16), channel(d, 8), channel(d, 0), channel(d, 24) });
            auto const alpha = to_byte(result.a);
            // Rounding never lets a colour channel pass its alpha.
            uint32_t const pixel = alpha << 24 | std::min(to_byte(result.r), alpha) << 16
                | std::min(to_byte(result.g), alpha) << 8 | std::min(to_byte(result.b), alpha);
            std::memcpy(destination_row + 4 * x, &pixel, 4);
        }
    }
}

namespace graphics {

Result<BlendMode> blend(std::string_view name)
{
    for (auto const& entry : k_blend_names) {
        if (entry.name == name)
            return entry.mode;
    }
    return Error(fmt::format("Unsupported blend mode {}", name));
}

bool is_blend_name(std::string_view name)
{
    // Builds no error text, which suits callers such as check_effect that word their own.
    return std::any_of(
        std::begin(k_blend_names), std::end(k_blend_names), [&](Entry const& entry) { return entry.name == name; });
}

}

}
