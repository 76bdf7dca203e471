/*
 * Checks the Base64 and percent-escape codecs with tables of cases, each row run under a
 * SCOPED_TRACE so that a failure names its row. Encoders give text directly, while decoders give a
 * result that is tested with IsOk before it is dereferenced, or matched with FailsWith against a
 * whole message. Those messages carry zero-based byte offsets into the input, so the tables also
 * pin where decoding stops and which check comes first. Standard Base64 demands padding and the
 * URL-safe form refuses it, hence a separate table of bad input for each.
 */
#include "foundation/encoding.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

using encoding::Malformed;

TEST(Base64, EncodesTheStandardTestVectors)
{
    struct Case {
        std::string_view bytes;
        std::string_view standard;
        std::string_view url;
    };
    // The rows from "f" to "foobar" go through the tail lengths twice. For "f", 0x66 is 01100110:
    // the first six bits give 25, 'Z', and the remaining 10 is filled with zeros to 100000, 32,
    // 'g'. The last row's bits split into 62, 63, 62, 63.
    static constexpr Case cases[] = {
        { "", "", "" },
        { "f", "Zg==", "Zg" },
        { "fo", "Zm8=", "Zm8" },
        { "foo", "Zm9v", "Zm9v" },
        { "foob", "Zm9vYg==", "Zm9vYg" },
        { "fooba", "Zm9vYmE=", "Zm9vYmE" },
        { "foobar", "Zm9vYmFy", "Zm9vYmFy" },
        // The two alphabets differ only in 62 and 63.
        { "\xfb\xff\xbf", "+/+/", "-_-_" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.standard);
        EXPECT_EQ(encoding::base64(c.bytes), c.standard);
        EXPECT_EQ(encoding::base64url(c.bytes), c.url);
        auto const standard = encoding::base64_decode(c.standard);
        // An ASSERT returns from the test, so the dereference below never meets an error; the
        // remaining rows are then not run.
        ASSERT_THAT(standard, IsOk());
        EXPECT_EQ(*standard, c.bytes);
        auto const url = encoding::base64url_decode(c.url);
        ASSERT_THAT(url, IsOk());
        EXPECT_EQ(*url, c.bytes);
    }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryTailLength)
{
    std::string all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    // Divided by 3 these lengths leave 1, 2, 0 and 1 bytes over, which covers each tail form. Only
    // the last length includes the byte 0xff.
    for (size_t length = 253; length <= 256; ++length) {
        SCOPED_TRACE(length);
        auto const bytes = all.substr(0, length);
        auto const standard = encoding::base64_decode(encoding::base64(bytes));
        ASSERT_THAT(standard, IsOk());
        EXPECT_EQ(*standard, bytes);
        auto const url = encoding::base64url_decode(encoding::base64url(bytes));
        ASSERT_THAT(url, IsOk());
        EXPECT_EQ(*url, bytes);
    }
}

TEST(Base64, UrlSafeDecodingRefusesPaddingAndForeignCharacters)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view error;
    };
    // Offsets count bytes, so the two-byte character is reported at its first byte, 2. A lone
    // fifth character holds six bits, too few for a byte. In "Zh" the 'h' is 33, 100001, whose low
    // four bits belong to no byte and must be zero; in "Zm9" the '9' is 61, 111101, with its low
    // two bits unused.
    static constexpr Case cases[] = {
        { "padding", "Zg==", "invalid Base64 character at byte 2" },
        { "single padding", "Zm8=", "invalid Base64 character at byte 3" },
        { "standard alphabet plus", "ab+c", "invalid Base64 character at byte 2" },
        { "standard alphabet slash", "ab/c", "invalid Base64 character at byte 2" },
        { "white space", "Zm 9", "invalid Base64 character at byte 2" },
        { "non-ASCII", "Zm\xc3\xa9", "invalid Base64 character at byte 2" },
        { "one character past a group", "Zm9vY", "invalid Base64 length" },
        { "unused bits set after one byte", "Zh", "invalid last Base64 character at byte 1" },
        { "unused bits set after two bytes", "Zm9", "invalid last Base64 character at byte 2" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(encoding::base64url_decode(c.text), FailsWith(c.error));
    }
}

TEST(Base64, StandardDecodingRequiresPaddedGroups)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view error;
    };
    // The length is checked before the characters: "Zg=" is refused for its three characters,
    // while the line break row has eight and gets as far as byte 3. An '=' counts as padding only
    // at the very end of the text, so "Zg=x" is reported at the '=' and not at the 'x'.
    static constexpr Case cases[] = {
        { "missing padding", "Zg", "invalid Base64 length" },
        { "short padding", "Zg=", "invalid Base64 length" },
        { "padding in the middle", "Zg==Zm9v", "invalid Base64 character at byte 2" },
        { "character after padding", "Zg=x", "invalid Base64 character at byte 2" },
        { "three padding characters", "Z===", "invalid Base64 character at byte 1" },
        { "padding only", "====", "invalid Base64 character at byte 0" },
        { "url-safe alphabet", "-_-_", "invalid Base64 character at byte 0" },
        { "line break", "Zm9\nYg==", "invalid Base64 character at byte 3" },
        { "unused bits set", "Zh==", "invalid last Base64 character at byte 1" },
        { "unused bits set before one padding", "Zm9=", "invalid last Base64 character at byte 2" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(encoding::base64_decode(c.text), FailsWith(c.error));
    }
}

TEST(PercentDecoding, DecodesEscapesOfEitherCase)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view decoded;
    };
    // Decoding is a single pass: "100%25" becomes "100%" and the new percent is not looked at
    // again. The NUL row gives its length because a view made from a plain literal would end at
    // the NUL.
    static constexpr Case cases[] = {
        { "no escapes", "images/a.png", "images/a.png" },
        { "space", "my%20image.png", "my image.png" },
        { "either case", "%2f%2F", "//" },
        { "UTF-8 bytes", "caf%C3%A9", "caf\xc3\xa9" },
        { "bytes that are not UTF-8", "%FF%fe", "\xff\xfe" },
        { "NUL", "a%00b", std::string_view("a\0b", 3) },
        { "escaped percent", "100%25", "100%" },
        { "escape at the end", "a%41", "aA" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Well-formed text must decode alike in both modes; the choice matters only for malformed
        // escapes.
        for (auto malformed : { Malformed::Refuse, Malformed::Keep }) {
            auto const decoded = encoding::percent_decode(c.text, malformed);
            ASSERT_THAT(decoded, IsOk());
            EXPECT_EQ(*decoded, c.decoded);
        }
    }
}

TEST(PercentDecoding, MalformedEscapesAreRefusedOrKept)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view error;
        std::string_view kept;
    };
    // Keeping a bad escape copies just its percent and resumes at the next byte, so in "%%41" the
    // second percent still starts an escape and the result is "%A". Offsets refer to the input: in
    // "%41%" the bad percent is at byte 3, though only one byte has been decoded by then.
    static constexpr Case cases[] = {
        { "percent at the end", "100%", "invalid percent escape at byte 3", "100%" },
        { "one digit", "%2", "invalid percent escape at byte 0", "%2" },
        { "non-hex digits", "a%zz", "invalid percent escape at byte 1", "a%zz" },
        { "second digit not hex", "%4g", "invalid percent escape at byte 0", "%4g" },
        { "percent before an escape", "%%41", "invalid percent escape at byte 0", "%A" },
        { "good escape before a bad one", "%41%", "invalid percent escape at byte 3", "A%" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a second argument percent_decode refuses malformed escapes.
        EXPECT_THAT(encoding::percent_decode(c.text), FailsWith(c.error));
        auto const kept = encoding::percent_decode(c.text, Malformed::Keep);
        ASSERT_THAT(kept, IsOk());
        EXPECT_EQ(*kept, c.kept);
    }
}
