/*
 * Reads colour text into 32-bit colours and number text into floats. parse_color trims its input,
 * then tries the three names, the functional forms and hex in that order. The functional form is
 * cut at its commas, and its pieces go through alpha and channel, which both rest on parse_float
 * for the number and add their own range check. A failure at the lowest level travels up unchanged
 * through TRY, so its message is what the caller of parse_color sees. No state is kept between
 * calls.
 */
#include "render/paint/color.h"

#include "foundation/encoding.h"
#include "foundation/utf.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <vector>

namespace render {

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Only `text` is folded, so `lower` must be passed in lower case already. The length check comes
// first because the loop indexes both strings with one counter.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (ascii_lower(text[i]) != lower[i])
            return false;
    }
    return true;
}

// Rounds half away from zero, as the colour grammar rounds channels and alpha.
float round_half_away(float value)
{
    return std::round(value);
}

Result<uint8_t> channel(std::string_view piece)
{
    float value = 0;
    if (!piece.empty() && piece.back() == '%') {
        // Each trailing percent sign is dropped, so "50%%" reads like "50%". A lone "%" leaves
        // nothing, and parse_float then reports an empty string.
        while (!piece.empty() && piece.back() == '%')
            piece.remove_suffix(1);
        // In 32-bit floats, as the grammar defines it: 50% is 127.5 and rounds to 128.
        value = TRY(parse_float(piece)) * 2.55f;
    } else {
        value = TRY(parse_float(piece));
    }
    // The test is written as a negation so that NaN, which fails both comparisons, is refused
    // along with infinity. Values up to 255.01 pass and still round to 255.
    if (!(value >= 0.0f && value <= 255.01f))
        return Error("RGB channel is outside 0–255");
    return uint8_t(std::clamp(round_half_away(value), 0.0f, 255.0f));
}

Result<uint8_t> alpha(std::string_view piece)
{
    auto const value = TRY(parse_float(piece));
    // Negated for the same reason as in channel: "nan" parses as a number but must not reach the
    // conversion to a byte. An alpha of 0.5 becomes 127.5 and rounds to 128.
    if (!(value >= 0.0f && value <= 1.0f))
        return Error("Alpha is outside 0–1");
    return uint8_t(std::min(round_half_away(value * 255.0f), 255.0f));
}

// `inner` is the text between the parentheses. Both rgb( and rgba( arrive here, so the number of
// pieces, not the name, decides whether there is an alpha.
Result<Color> functional(std::string_view inner)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        auto const comma = inner.find(',', start);
        // After the last comma `comma` is npos, and substr cuts the oversized count at the end of
        // the text. A trailing comma yields one more, empty piece: "1,2,3," has four, and fails
        // when the empty one is read as alpha.
        pieces.push_back(utf::trim_white_space(inner.substr(start, comma - start)));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    if (pieces.size() != 3 && pieces.size() != 4)
        return Error("Invalid RGB color");
    // Alpha is read before the channels, so when both are bad the alpha error is the one reported.
    uint8_t const a = pieces.size() == 4 ? TRY(alpha(pieces[3])) : uint8_t(255);
    auto const r = TRY(channel(pieces[0]));
    auto const g = TRY(channel(pieces[1]));
    auto const b = TRY(channel(pieces[2]));
    return Color::from_argb(a, r, g, b);
}

// The bytes of the UTF-8 character that starts with `lead` (1 for a byte that starts none).
size_t character_length(char lead)
{
    // The cast matters where char is signed: bytes from 0x80 up would be negative and fail the
    // comparisons below.
    auto const byte = static_cast<unsigned char>(lead);
    if (byte >= 0xF0 && byte < 0xF8)
        return 4;
    if (byte >= 0xE0)
        return byte < 0xF0 ? 3 : 1;
    if (byte >= 0xC0)
        return 2;
    return 1;
}

// Expects text that starts with '#', as parse_color has checked. Lengths here count bytes,
// including the '#'.
Result<Color> hex(std::string_view text)
{
    std::string digits;
    auto const after = text.substr(1);
    if (text.size() == 4 || text.size() == 5) {
        // Each character is doubled: #0e2 is 00ee22. A character of several bytes is doubled
        // whole (and then refused as a digit).
        size_t offset = 0;
        while (offset < after.size()) {
            // The length is at least 1, so the loop advances, and substr shortens a character cut
            // off by the end of the text, so `offset` cannot pass it.
            auto const character = after.substr(offset, character_length(after[offset]));
            offset += character.size();
            digits.append(character);
            digits.append(character);
        }
    } else {
        digits = after;
    }
    // Doubling has turned three digits into six and four into eight. Requiring one of these sizes
    // also makes the count even, which the read of digits[i + 1] below depends on.
    if (digits.size() != 6 && digits.size() != 8)
        return Error(fmt::format("Invalid hex color {}", text));
    // Held in the order red, green, blue, alpha. With six digits the loop fills only the first
    // three, and alpha stays 255.
    std::array<uint8_t, 4> bytes { 0, 0, 0, 255 };
    for (size_t i = 0; i < digits.size(); i += 2) {
        auto const high = encoding::hex_value(digits[i]);
        auto const low = encoding::hex_value(digits[i + 1]);
        if (high < 0 || low < 0)
            return Error("invalid digit found in string").with_context("Invalid hex color");
        bytes[i / 2] = uint8_t(high << 4 | low);
    }
    return Color::from_argb(bytes[3], bytes[0], bytes[1], bytes[2]);
}

}

std::string Color::to_hex() const
{
    return fmt::format("{:08X}", argb);
}

ColorF ColorF::from(Color color)
{
    return { color.red() / 255.0f, color.green() / 255.0f, color.blue() / 255.0f, color.alpha() / 255.0f };
}

// The syntax is checked by hand before std::from_chars runs, because that function takes no
// leading plus and stops quietly at trailing text. The sign is taken off first and multiplied back
// in at the end.
Result<float> parse_float(std::string_view text)
{
    if (text.empty())
        return Error("cannot parse float from empty string");
    auto const invalid = [] { return Error("invalid float literal"); };
    bool negative = false;
    auto body = text;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    auto const sign = negative ? -1.0f : 1.0f;
    if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity"))
        return sign * std::numeric_limits<float>::infinity();
    if (equals_ignoring_ascii_case(body, "nan"))
        return std::numeric_limits<float>::quiet_NaN();

    // digits [. digits] [e [sign] digits], with a digit before or after the point.
    size_t i = 0;
    // These counts of digits and of zeros before the first significant digit serve the
    // out-of-range case at the end, where from_chars gives no value.
    size_t integer_digits = 0;
    size_t leading_zeros = 0;
    bool seen_nonzero = false;
    for (; i < body.size() && is_digit(body[i]); ++i, ++integer_digits) {
        if (body[i] != '0')
            seen_nonzero = true;
        else if (!seen_nonzero)
            ++leading_zeros;
    }
    size_t fraction_digits = 0;
    size_t fraction_zeros = 0;
    if (i < body.size() && body[i] == '.') {
        for (++i; i < body.size() && is_digit(body[i]); ++i, ++fraction_digits) {
            if (body[i] != '0')
                seen_nonzero = true;
            else if (!seen_nonzero)
                ++fraction_zeros;
        }
    }
    // Refuses "." and "e5", as well as a sign alone; "5." and ".5" both pass.
    if (integer_digits + fraction_digits == 0)
        return invalid();
    int64_t exponent = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool exponent_negative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
            exponent_negative = body[i] == '-';
            ++i;
        }
        size_t exponent_digits = 0;
        // Capping at a billion keeps the next multiplication by ten far inside 64 bits, however
        // many exponent digits follow, and is still far beyond the float exponent range.
        for (; i < body.size() && is_digit(body[i]); ++i, ++exponent_digits)
            exponent = std::min<int64_t>(exponent * 10 + (body[i] - '0'), 1'000'000'000);
        if (exponent_digits == 0)
            return invalid();
        if (exponent_negative)
            exponent = -exponent;
    }
    if (i != body.size())
        return invalid();

    float value = 0;
    auto const parsed = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (parsed.ec == std::errc::result_out_of_range) {
        // Beyond the float range: the decimal order of the first significant digit tells an
        // overflow (infinity) from an underflow (zero).
        int64_t const order = integer_digits > leading_zeros ? int64_t(integer_digits - leading_zeros) + exponent
                                                             : -int64_t(fraction_zeros) + exponent;
        // "1e40" has order 1 + 40 = 41 and becomes infinite; "0.001e-50" has two fraction zeros,
        // so order −2 − 50 = −52, and becomes zero.
        value = order > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
    } else if (parsed.ec != std::errc() || parsed.ptr != body.data() + body.size()) {
        return invalid();
    }
    return sign * value;
}

Result<Color> parse_color(std::string_view input)
{
    auto const text = utf::trim_white_space(input);
    if (equals_ignoring_ascii_case(text, "white"))
        return Color { 0xFFFFFFFF };
    if (equals_ignoring_ascii_case(text, "black"))
        return Color { 0xFF000000 };
    if (equals_ignoring_ascii_case(text, "transparent"))
        return Color { 0x00000000 };
    // The closing parenthesis is checked first, so the lengths below can drop it with the prefix:
    // "rgb(0,0,0)" has 10 bytes, and 5 of them from offset 4 are "0,0,0". The prefixes match in
    // lower case only, unlike the names.
    if (!text.empty() && text.back() == ')') {
        if (text.starts_with("rgba("))
            return functional(text.substr(5, text.size() - 6));
        if (text.starts_with("rgb("))
            return functional(text.substr(4, text.size() - 5));
    }
    if (text.starts_with('#'))
        return hex(text);
    return Error(fmt::format(
        "Unsupported color \"{}\". Use a hex color such as #0E2A33, rgb(), rgba(), white, black, or transparent",
        text));
}

}
