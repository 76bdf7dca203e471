// Colours as documents write them, and as paints and gradients carry them.
//
// A colour is 32 bits, not premultiplied: alpha in the top byte, then red, green and blue
// (written AARRGGBB). Gradients take their stops as four floats, each channel byte / 255.
//
// The colour grammar accepts, after white space at both ends is removed: the names white, black
// and transparent in any ASCII case; rgb(…) and rgba(…) with three or four pieces (channels as
// numbers 0–255 or percentages, alpha 0–1); and #RGB, #RGBA, #RRGGBB and #RRGGBBAA.
#pragma once

#include "foundation/error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace render {

struct Color {
    uint32_t argb { 0 };

    static constexpr Color from_argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b)
    {
        return { uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b) };
    }
    constexpr uint8_t alpha() const { return uint8_t(argb >> 24); }
    constexpr uint8_t red() const { return uint8_t(argb >> 16); }
    constexpr uint8_t green() const { return uint8_t(argb >> 8); }
    constexpr uint8_t blue() const { return uint8_t(argb); }

    // Eight upper-case hex digits, AARRGGBB.
    std::string to_hex() const;

    bool operator==(Color const&) const = default;
};

// A colour as four floats in 0–1, not premultiplied.
struct ColorF {
    float r { 0 };
    float g { 0 };
    float b { 0 };
    float a { 0 };

    static ColorF from(Color color);
    bool operator==(ColorF const&) const = default;
};

// Reads a colour. Fails with "Unsupported color "{text}". Use a hex color such as #0E2A33, rgb(),
// rgba(), white, black, or transparent" for text of no form above; "Invalid RGB color" for a
// functional form without three or four pieces; "Alpha is outside 0–1"; "RGB channel is outside
// 0–255"; the number reader's "invalid float literal" or "cannot parse float from empty string";
// "Invalid hex color {text}" for a hex form of the wrong length; and "Invalid hex color" caused by
// "invalid digit found in string".
Result<Color> parse_color(std::string_view text);

// Reads a decimal number as a 32-bit float, correctly rounded: an optional sign, then digits with
// an optional fraction and exponent (at least one digit before or after the point), or "inf",
// "infinity" or "nan" in any ASCII case. Values too large become infinite, too small zero. Fails
// with "cannot parse float from empty string" or "invalid float literal".
Result<float> parse_float(std::string_view text);

}
