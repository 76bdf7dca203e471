// Blend modes: the names a document gives a paint's "blendMode", the drawing mode each one
// stands for, and the one mode no drawing backend names, linear burn, composited here pixel by
// pixel.
//
// Nineteen names give eighteen modes ("light" is "lighten"). Names are case-sensitive.
#pragma once

#include "foundation/error.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace render {

enum class BlendMode : uint8_t {
    Normal, // source over
    Darken,
    Multiply,
    ColorBurn,
    LinearBurn,
    Lighten,
    Screen,
    ColorDodge,
    Plus, // "linearDodge": the sum, clamped
    Overlay,
    SoftLight,
    HardLight,
    Difference,
    Exclusion,
    Hue,
    Saturation,
    Color,
    Luminosity,
};

// The mode's own name ("normal", "linearBurn", "plus" for linear dodge…), for dumps.
std::string_view blend_mode_name(BlendMode mode);

// A premultiplied colour as floats in 0–1 (each colour channel at most the alpha).
struct PremultipliedF {
    float r { 0 };
    float g { 0 };
    float b { 0 };
    float a { 0 };
};

// Linear burn of source `s` over destination `d`: both are unpremultiplied (zero where the alpha
// is 0), c = max(s + d − 1, 0) per channel, and the result is (1 − sa)·d + (1 − da)·s + sa·da·c
// premultiplied, with alpha sa + da − sa·da. Linear in the source's alpha, so a source already
// scaled by its coverage gives the coverage's blend of destination and result.
PremultipliedF linear_burn(PremultipliedF s, PremultipliedF d);

// One image plane of premultiplied 32-bit pixels, alpha in the top byte, then red, green, blue
// in native byte order (Cairo's ARGB32), with `stride` bytes between rows.
struct PixelPlane {
    uint8_t* data { nullptr };
    size_t width { 0 };
    size_t height { 0 };
    size_t stride { 0 };
};

// Composites `source` onto `destination` (same size) with linear burn, in place, rounding each
// channel to the nearest byte. Pixels where the source is fully transparent are left as they are.
void linear_burn(PixelPlane source, PixelPlane destination);

namespace graphics {

// The mode of a blend name; any other text fails with "Unsupported blend mode {name}".
Result<BlendMode> blend(std::string_view name);

// Whether the name is one of the nineteen.
bool is_blend_name(std::string_view name);

}

}
