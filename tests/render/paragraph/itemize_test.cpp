// Grapheme clusters found without ICU for plain text against ICU's own for the same text.
#include "render/paragraph/itemize.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <unicode/utf8.h>
#include <vector>

namespace {

using render::Utf16Text;

// Encodes one code point as UTF-8. The macro doesn't check for room, but a code point never needs
// more than four bytes, and the returned length makes a terminator unnecessary.
std::string utf8(char32_t c)
{
    char bytes[4] {};
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(c));
    return std::string(bytes, static_cast<size_t>(length));
}

// No boundaries are written out in this file: the general function and the one that works by rules
// must simply agree. Both receive the length in UTF-8 bytes along with the UTF-16 text.
void expect_as_icu(std::string const& text)
{
    auto const utf16 = Utf16Text::from(text);
    EXPECT_EQ(render::grapheme_boundaries(utf16, text.size()), render::grapheme_boundaries_by_rules(utf16, text.size()))
        << text;
}

TEST(GraphemeBoundaries, SameAsIcuForEveryKindOfText)
{
    // The texts mix plain runs with clusters of several code points: joined emoji, a flag, a skin
    // tone, Hangul jamo. CR LF is one cluster, so the last text has four: CR, CR LF, LF, CR.
    std::string_view const texts[] = {
        "",
        "plain ASCII, with CR LF\r\nand LF\n",
        "\u2022 bullets \u2014 dashes \u201cquotes\u201d \u2026 \u2030 \u203c",
        "caf\u00e9 na\u00efve \u00c5ngstr\u00f6m \u0141\u00f3d\u017a",
        "cafe\u0301 with a combining accent",
        "soft\u00adhyphen no\u00a0break",
        "\U0001F468\u200D\U0001F469\u200D\U0001F467 family \U0001F1EB\U0001F1F7 flag \U0001F44D\U0001F3FD",
        "\u2764\uFE0F heart \u203c\uFE0F",
        "\u65e5\u672c\u8a9e \u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22 \ud55c\uad6d\uc5b4 \u1100\u1161\u11a8",
        "\u0915\u094d\u0937 \u0627\u0644\u0639\u0631\u0628\u064a\u0629",
        "zero\u200bwidth\u200cjoiners\u200d and \u202aembedding\u202c \u2028\u2029",
        "\r\r\n\n\r",
    };
    for (auto const text : texts) {
        SCOPED_TRACE(text);
        expect_as_icu(std::string(text));
    }
}

// Each character of the ranges the short path takes, and those just outside them, alone, between
// letters, doubled and before a combining mark and a joiner.
TEST(GraphemeBoundaries, SameAsIcuAroundEveryCharacterOfThePlainRanges)
{
    // The first range runs past U+0300, where the combining marks begin. Both ends are included.
    std::pair<char32_t, char32_t> const ranges[] = { { 0x01, 0x0310 }, { 0x2000, 0x2070 } };
    for (auto const& [first, last] : ranges) {
        for (char32_t c = first; c <= last; ++c) {
            auto const one = utf8(c);
            SCOPED_TRACE(fmt::format("U+{:04X}", uint32_t(c)));
            // The texts with "\r" before and "\n" after also form CR LF when the character is LF
            // or CR itself.
            for (auto const& text : { one, "a" + one + "b", one + one, "\r" + one, one + "\n", one + "\u0301",
                     one + "\u200d" + one, "\u00e9" + one })
                expect_as_icu(text);
        }
    }
}

}
