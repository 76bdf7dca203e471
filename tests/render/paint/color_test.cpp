/*
 * Checks how colours are read from text, how the numbers inside them become floats, and how a
 * packed colour splits into four float channels. Packed colours hold alpha in the highest byte,
 * then red, green and blue, while the eight-digit text form puts alpha last, so the expected
 * values are reordered. The first two tests are tables whose failures are named by row.
 */
#include "render/paint/color.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

constexpr char k_unsupported_tail[]
    = "\". Use a hex color such as #0E2A33, rgb(), rgba(), white, black, or transparent";

// Builds the message for text that fits no form. The text goes in as the message quotes it,
// already trimmed: the row " red " expects "red".
std::string unsupported(std::string const& text)
{
    return "Unsupported color \"" + text + k_unsupported_tail;
}

TEST(Colors, ReadEveryFormOfTheGrammar)
{
    // A row holds either a colour or an error; the test looks at the error only when the colour is
    // unset.
    struct Case {
        std::string name;
        std::string text;
        std::optional<uint32_t> color;
        std::string error {};
    };
    std::vector<Case> const cases = {
        // Names, in any ASCII case.
        { "white", "white", 0xFFFFFFFF },
        { "upper-case white", "WHITE", 0xFFFFFFFF },
        { "mixed-case black", "BlAcK", 0xFF000000 },
        { "transparent", "Transparent", 0x00000000 },
        { "name with white space", "\u00a0 white\t", 0xFFFFFFFF },
        // Hex forms.
        { "six digits with white space", " #0E2A33 ", 0xFF0E2A33 },
        { "eight digits are RRGGBBAA", "#0e2a3380", 0x800E2A33 },
        { "three digits double", "#abc", 0xFFAABBCC },
        { "four digits double", "#abcd", 0xDDAABBCC },
        { "either case", "#AbCdEf", 0xFFABCDEF },
        { "five digits", "#12345", std::nullopt, "Invalid hex color #12345" },
        { "seven digits", "#1234567", std::nullopt, "Invalid hex color #1234567" },
        { "hash alone", "#", std::nullopt, "Invalid hex color #" },
        { "two digits", "#12", std::nullopt, "Invalid hex color #12" },
        { "length named after trimming", "  #12345 ", std::nullopt, "Invalid hex color #12345" },
        { "bad digit", "#12345g", std::nullopt, "Invalid hex color: invalid digit found in string" },
        { "bad digit when doubled", "#12g", std::nullopt, "Invalid hex color: invalid digit found in string" },
        { "a sign is no digit", "#+12345", std::nullopt, "Invalid hex color: invalid digit found in string" },
        { "non-ASCII character doubled whole", "#\u00e91", std::nullopt,
            "Invalid hex color: invalid digit found in string" },
        // Functional forms.
        { "rgb", "rgb(14, 42, 51)", 0xFF0E2A33 },
        { "rgb with alpha", "rgb(255, 0, 0, 0.5)", 0x80FF0000 },
        { "rgba without alpha", "rgba(255,0,0)", 0xFFFF0000 },
        { "percentages round half away from zero", "rgb(100%, 50%, 0%)", 0xFFFF8000 },
        { "every trailing percent sign goes", "rgb(50%%, 0, 0)", 0xFF800000 },
        { "fractions round half away from zero", "rgb(0.5, 1.49, 254.5)", 0xFF0101FF },
        { "alpha rounds half away from zero", "rgba(0,0,0,0.002)", 0x01000000 },
        { "alpha one", "rgba(0,0,0,1)", 0xFF000000 },
        { "a channel just above 255 is 255", "rgb(255.01,0,0)", 0xFFFF0000 },
        { "pieces trimmed of white space", "rgba( 1 ,\t2 , 3 , 0 )", 0x00010203 },
        { "exponent and sign", "rgb(+1e1, 2.5E1, .5e2)", 0xFF0A1932 },
        { "a channel past 255.01", "rgb(255.02,0,0)", std::nullopt, "RGB channel is outside 0–255" },
        { "a negative channel", "rgb(-1,0,0)", std::nullopt, "RGB channel is outside 0–255" },
        { "a percentage past 100.004", "rgb(101%,0,0)", std::nullopt, "RGB channel is outside 0–255" },
        { "infinity", "rgb(inf,0,0)", std::nullopt, "RGB channel is outside 0–255" },
        { "not a number", "rgb(NaN,0,0)", std::nullopt, "RGB channel is outside 0–255" },
        { "alpha above one", "rgba(0,0,0,1.5)", std::nullopt, "Alpha is outside 0–1" },
        { "alpha checked first", "rgb(300,0,0,2)", std::nullopt, "Alpha is outside 0–1" },
        { "alpha has no percent form", "rgba(0,0,0,50%)", std::nullopt, "invalid float literal" },
        { "red checked before green", "rgb(1,x,300)", std::nullopt, "invalid float literal" },
        { "empty piece", "rgb(1,,3)", std::nullopt, "cannot parse float from empty string" },
        { "percent sign alone", "rgb(%,0,0)", std::nullopt, "cannot parse float from empty string" },
        { "a hex number", "rgb(0x10,0,0)", std::nullopt, "invalid float literal" },
        { "exponent without digits", "rgb(1e,0,0)", std::nullopt, "invalid float literal" },
        { "point alone", "rgb(.,0,0)", std::nullopt, "invalid float literal" },
        { "sign alone", "rgb(-,0,0)", std::nullopt, "invalid float literal" },
        { "two pieces", "rgb(1,2)", std::nullopt, "Invalid RGB color" },
        { "five pieces", "rgba(1,2,3,0,0)", std::nullopt, "Invalid RGB color" },
        { "no pieces", "rgb()", std::nullopt, "Invalid RGB color" },
        // Anything else.
        { "prefix is case-sensitive", "RGB(1,2,3)", std::nullopt, unsupported("RGB(1,2,3)") },
        { "no closing bracket", "rgb(1,2,3", std::nullopt, unsupported("rgb(1,2,3") },
        { "prefix alone", "rgba(", std::nullopt, unsupported("rgba(") },
        { "a CSS name", " red ", std::nullopt, unsupported("red") },
        { "empty", "", std::nullopt, unsupported("") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const color = render::parse_color(c.text);
        if (c.color) {
            // Asserted because the next line reads the colour, which an error result does not
            // hold.
            ASSERT_THAT(color, IsOk());
            // Both sides are compared as hex text, which makes a mismatch readable.
            EXPECT_EQ(color->to_hex(), render::Color { *c.color }.to_hex());
        } else {
            EXPECT_THAT(color, FailsWith(c.error));
        }
    }
}

TEST(Colors, ReadNumbersAsCorrectlyRoundedFloats)
{
    struct Case {
        std::string name;
        std::string text;
        float value;
    };
    // Numbers out of a float's range are not errors: 1e50 is above the largest float, about
    // 3.4e38, and gives infinity, and 1e-50 is below the smallest and gives 0. The range rules for
    // channels are what refuse such values in a colour.
    std::vector<Case> const cases = {
        { "integer", "42", 42.0f },
        { "trailing point", "1.", 1.0f },
        { "leading point", ".25", 0.25f },
        { "negative", "-0.5", -0.5f },
        { "plus sign", "+3", 3.0f },
        { "infinity in any case", "-InFiNiTy", -std::numeric_limits<float>::infinity() },
        { "overflow is infinite", "1e50", std::numeric_limits<float>::infinity() },
        { "long overflow is infinite", "123456789012345678901234567890123456789012345",
            std::numeric_limits<float>::infinity() },
        { "underflow is zero", "1e-50", 0.0f },
        { "fraction underflow is zero", "0.00000000000000000000000000000000000000000000000001", 0.0f },
        { "nearest float", "255.01", 255.01f },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const value = render::parse_float(c.text);
        ASSERT_THAT(value, IsOk());
        // Compared exactly and not within a tolerance, since the nearest float is what the test
        // asks for.
        EXPECT_EQ(*value, c.value);
    }
    // Kept out of the table because NaN is not equal to itself and would fail the comparison
    // there.
    EXPECT_TRUE(std::isnan(*render::parse_float("nan")));
}

TEST(Colors, GiveFourFloatChannels)
{
    // The packed bytes are alpha 0x80, red 0xFF, green 0x33 and blue 0x00. Each is divided by 255,
    // and alpha moves from first place to last.
    auto const color = render::ColorF::from(render::Color { 0x80FF3300 });
    EXPECT_EQ(color, (render::ColorF { 1.0f, 0x33 / 255.0f, 0.0f, 0x80 / 255.0f }));
}

}
