/*
 * Checks the uuid functions against fixed texts and freshly generated values. Generated text goes
 * through parse, version and format and has to come back unchanged, while the tables of accepted
 * and refused spellings run both parse and parse_checked, so that the two agree on what they take.
 * The sample bytes are the value that every spelling in the accepted table stands for, so a change
 * to them has to be made in those texts too.
 */
#include "foundation/uuid.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <set>

namespace {

// The hex digits in reading order, two to a byte: 0x67, 0xe5, 0x50, 0x44 are the first group,
// 67e55044.
constexpr uuid::Bytes k_sample
    = { 0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f, 0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8 };

// Unlike std::isxdigit this turns down A to F, which the lowercase check depends on.
bool is_lower_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}

TEST(Uuid, V4IsLowercaseHyphenatedWithVersionAndVariantBits)
{
    // A repeated value would leave the set smaller than the 32 texts put in.
    std::set<std::string> seen;
    for (int i = 0; i < 32; ++i) {
        auto const text = uuid::v4();
        SCOPED_TRACE(text);
        // 32 digits and 4 hyphens; a wrong length ends the test, as the positions below would mean
        // nothing.
        ASSERT_EQ(text.size(), 36u);
        for (size_t p = 0; p < text.size(); ++p) {
            // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, then every 5 characters up
            // to 23.
            if (p == 8 || p == 13 || p == 18 || p == 23)
                EXPECT_EQ(text[p], '-');
            else
                EXPECT_TRUE(is_lower_hex(text[p])) << "at " << p;
        }
        auto const bytes = uuid::parse(text);
        // Fatal because the lines below dereference the result.
        ASSERT_TRUE(bytes);
        EXPECT_EQ(uuid::version(*bytes), 4);
        // The variant sits in the top two bits of byte 8, so 0x80 to 0xBF pass; 0x92 & 0xC0 gives
        // 0x80.
        EXPECT_EQ((*bytes)[8] & 0xC0, 0x80) << "variant bits 10";
        EXPECT_EQ(uuid::format(*bytes), text);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 32u);
}

TEST(Uuid, ParsesEveryAcceptedForm)
{
    struct Case {
        std::string_view name;
        std::string_view text;
    };
    static constexpr Case cases[] = {
        { "hyphenated", "67e55044-10b1-426f-9247-bb680e5fe0c8" },
        { "upper case", "67E55044-10B1-426F-9247-BB680E5FE0C8" },
        { "mixed case", "67e55044-10B1-426f-9247-bB680e5fE0c8" },
        { "plain", "67e5504410b1426f9247bb680e5fe0c8" },
        { "braced", "{67e55044-10b1-426f-9247-bb680e5fe0c8}" },
        { "urn", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(uuid::parse(c.text), k_sample);
        auto const checked = uuid::parse_checked(c.text);
        ASSERT_THAT(checked, IsOk());
        EXPECT_EQ(*checked, k_sample);
    }
    // Any version is accepted.
    EXPECT_EQ(uuid::version(*uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8")), 1);
    // The version is the first digit of the third group: 1 in 11d1 above, 0 here.
    EXPECT_EQ(uuid::version(*uuid::parse("00000000-0000-0000-0000-000000000000")), 0);
}

TEST(Uuid, RefusesOtherFormsWithAReason)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view error;
    };
    // Positions count bytes of the whole input: the bad urn digit follows 9 prefix bytes and 35
    // good characters, hence 44. The two-byte character keeps its text at 36 bytes, so it passes
    // the length check and is quoted whole.
    static constexpr Case cases[] = {
        { "empty", "", "invalid UUID length: expected 32 hex digits or 36 characters in the hyphenated form, found 0" },
        { "one digit short", "67e5504410b1426f9247bb680e5fe0c",
            "invalid UUID length: expected 32 hex digits or 36 characters in the hyphenated form, found 31" },
        { "non-hex digit", "67e5504410b1426f9247bb680e5fe0cg",
            "invalid UUID character `g` at byte 31, expected a hex digit" },
        { "hyphen in the plain form", "67e55044-10b1426f9247bb680e5fe0c8a",
            "invalid UUID length: expected 32 hex digits or 36 characters in the hyphenated form, found 34" },
        { "hyphens misplaced", "67e5504-410b1-426f-9247-bb680e5fe0c8",
            "invalid UUID character `-` at byte 7, expected a hex digit" },
        { "hyphen replaced", "67e55044_10b1-426f-9247-bb680e5fe0c8",
            "invalid UUID character `_` at byte 8, expected `-`" },
        { "non-ASCII character", "67e55044-10b1-426f-9247-bb680e5fe0\xc3\xa9",
            "invalid UUID character `\xc3\xa9` at byte 34, expected a hex digit" },
        { "unclosed brace", "{67e55044-10b1-426f-9247-bb680e5fe0c8",
            "invalid UUID: an opening `{` needs a closing `}`" },
        { "braced plain form", "{67e5504410b1426f9247bb680e5fe0c8}",
            "invalid UUID length: expected 36 characters in the hyphenated form, found 32" },
        { "urn with the plain form", "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
            "invalid UUID length: expected 36 characters in the hyphenated form, found 32" },
        { "urn in capitals", "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
            "invalid UUID length: expected 32 hex digits or 36 characters in the hyphenated form, found 45" },
        { "urn with a bad digit", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cz",
            "invalid UUID character `z` at byte 44, expected a hex digit" },
        { "surrounding space", " 67e55044-10b1-426f-9247-bb680e5fe0c8",
            "invalid UUID length: expected 32 hex digits or 36 characters in the hyphenated form, found 37" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(uuid::parse_checked(c.text), FailsWith(c.error));
        EXPECT_EQ(uuid::parse(c.text), std::nullopt);
    }
}

TEST(Uuid, FormatsLowercaseHyphenated)
{
    EXPECT_EQ(uuid::format(k_sample), "67e55044-10b1-426f-9247-bb680e5fe0c8");
    EXPECT_EQ(uuid::format(uuid::Bytes {}), "00000000-0000-0000-0000-000000000000");
    uuid::Bytes all_ones;
    // The array is declared without a value, so it has to be filled before format reads it.
    all_ones.fill(0xFF);
    EXPECT_EQ(uuid::format(all_ones), "ffffffff-ffff-ffff-ffff-ffffffffffff");
}
