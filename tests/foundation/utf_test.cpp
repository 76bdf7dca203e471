/*
 * Tests the UTF-8 and UTF-16 helpers: validation, encoding and decoding, the index between byte
 * and UTF-16 offsets, white space trimming, lossy decoding and ASCII case folding. The fast
 * versions are checked in two ways, by tables of edge cases and by comparison with slow reference
 * walks written here, over seeded random text that is the same on each run. Inputs cluster around
 * word and block boundaries, where code that handles many bytes at once is most likely to report a
 * wrong offset. Misuse such as encoding a surrogate must end the process, so those cases are death
 * tests.
 */
#include "foundation/utf.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <random>

namespace {

// Encodes one code point as a string of its own. Surrogates and values above 0x10FFFF end the
// process inside append_utf8, which the death tests below rely on.
std::string utf8(char32_t code_point)
{
    std::string text;
    utf::append_utf8(text, code_point);
    return text;
}

// The offsets of a text computed the slow way, one character at a time.
struct Reference {
    std::vector<size_t> byte_of_utf16; // per UTF-16 offset; SIZE_MAX inside a surrogate pair
    std::vector<size_t> utf16_of_byte; // per byte offset; SIZE_MAX inside a character
};

// Walks the text once and fills both tables together. The text must be valid UTF-8, since it is
// decoded without a check. For "a" followed by U+1F600, five bytes in all, byte_of_utf16 becomes
// 0, 1, SIZE_MAX, 5 and utf16_of_byte becomes 0, 1, SIZE_MAX, SIZE_MAX, SIZE_MAX, 3.
Reference reference_offsets(std::string_view text)
{
    Reference reference;
    // One entry more than there are bytes, because the end of the text is a valid offset too.
    // Entries that the walk does not reach keep SIZE_MAX and so mark the inside of a character.
    reference.utf16_of_byte.assign(text.size() + 1, SIZE_MAX);
    size_t byte = 0;
    size_t units = 0;
    while (byte < text.size()) {
        reference.utf16_of_byte[byte] = units;
        reference.byte_of_utf16.push_back(byte);
        size_t next = byte;
        char32_t const c = utf::decode(text, next);
        // Characters above U+FFFF take two UTF-16 units. The second unit has no byte offset of its
        // own, so it gets a marker to keep the table's positions in step with the units.
        if (c > 0xFFFF) {
            reference.byte_of_utf16.push_back(SIZE_MAX);
            units += 2;
        } else {
            units += 1;
        }
        byte = next;
    }
    // The end offsets are added after the loop, so an empty text still gets one entry in each
    // table, and the UTF-16 length is byte_of_utf16.size() - 1.
    reference.utf16_of_byte[byte] = units;
    reference.byte_of_utf16.push_back(byte);
    return reference;
}

// A seeded mix of 1- to 4-byte characters, with runs of ASCII long enough for the 8-byte paths.
std::string mixed_text(unsigned seed, size_t characters)
{
    // Covers one to four bytes per character and includes the edges where the length changes, such
    // as U+07FF beside U+0800 and U+FFFF beside U+10000.
    static constexpr char32_t samples[] = { U'a', U'Z', U'\u00e9', U'\u07ff', U'\u0800', U'\u20ac', U'\uffff',
        U'\U00010000', U'\U0001F600', U'\U0010FFFF' };
    // The standard fixes the output of mt19937 for a given seed, so a failing text can be produced
    // again.
    std::mt19937 random(seed);
    std::string text;
    for (size_t i = 0; i < characters; ++i) {
        // About one step in four adds a run of 0 to 19 letters instead of one sample, so the
        // number of characters in the result is only roughly the number asked for.
        if (random() % 4 == 0) {
            text.append(random() % 20, 'x');
            continue;
        }
        utf::append_utf8(text, samples[random() % std::size(samples)]);
    }
    return text;
}

}

TEST(Utf8Validation, AcceptsWellFormedText)
{
    struct Case {
        std::string_view name;
        // Owns its bytes, unlike the other tables' string_view, because utf8() returns temporaries
        // that would be gone before the loop reads them.
        std::string text;
    };
    // The code points sit on both sides of each change in length and of the surrogate range. The
    // NUL case passes its length explicitly, since a plain literal would end at the NUL.
    Case const cases[] = {
        { "empty", "" },
        { "ascii longer than a word", "The quick brown fox jumps over the lazy dog" },
        { "smallest two-byte", utf8(0x80) },
        { "largest two-byte", utf8(0x7FF) },
        { "smallest three-byte", utf8(0x800) },
        { "just below the surrogates", utf8(0xD7FF) },
        { "just above the surrogates", utf8(0xE000) },
        { "largest three-byte", utf8(0xFFFF) },
        { "smallest four-byte", utf8(0x10000) },
        { "largest code point", utf8(0x10FFFF) },
        { "mixed after an ascii run", "0123456789abcdef\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80!" },
        { "NUL is a character", std::string("a\0b", 3) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(utf::validate(c.text), IsOk());
        EXPECT_TRUE(utf::is_valid(c.text));
    }
}

TEST(Utf8Validation, RefusesIllFormedSequencesNamingTheirFirstByte)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view error;
    };
    // The offset named is that of the sequence's first byte, not of the byte that made it fail:
    // "abc\xe2\x82" fails at 3, although the text runs out at 5. The later cases place a lead byte
    // or a cut sequence so that it ends at byte 16, where a check that works block by block must
    // remember what is still owed. Some literals are split in two because the digit after a \x
    // escape would otherwise be read as part of it.
    static constexpr Case cases[] = {
        { "lone continuation byte", "\x80", "invalid UTF-8 at byte 0" },
        { "overlong NUL", "a\xc0\x80", "invalid UTF-8 at byte 1" },
        { "overlong two-byte", "\xc1\xbf", "invalid UTF-8 at byte 0" },
        { "overlong three-byte", "\xe0\x9f\xbf", "invalid UTF-8 at byte 0" },
        { "overlong four-byte", "\xf0\x8f\xbf\xbf", "invalid UTF-8 at byte 0" },
        { "first surrogate", "\xed\xa0\x80", "invalid UTF-8 at byte 0" },
        { "last surrogate", "ab\xed\xbf\xbf", "invalid UTF-8 at byte 2" },
        { "above U+10FFFF", "\xf4\x90\x80\x80", "invalid UTF-8 at byte 0" },
        { "lead byte F5", "\xf5\x80\x80\x80", "invalid UTF-8 at byte 0" },
        { "byte FF", "\xff", "invalid UTF-8 at byte 0" },
        { "truncated at the end", "abc\xe2\x82", "invalid UTF-8 at byte 3" },
        { "interrupted by ascii", "\xe2\x82z", "invalid UTF-8 at byte 0" },
        { "four-byte missing its last", "\xf0\x9f\x98z", "invalid UTF-8 at byte 0" },
        { "after a long ascii run", "0123456789abcdef\x80", "invalid UTF-8 at byte 16" },
        { "after mixed text", "0123456789abcdef\xc3\xa9\xc3", "invalid UTF-8 at byte 18" },
        { "lead at a block's end before ascii",
            "0123456789abcde\xc3"
            "0123456789abcdef",
            "invalid UTF-8 at byte 15" },
        { "overlong lead at a block's end before ascii",
            "0123456789abcde\xc0"
            "0123456789abcdef",
            "invalid UTF-8 at byte 15" },
        { "three-byte cut at a block's end",
            "0123456789abcd\xe2\x82"
            "0123456789abcdef",
            "invalid UTF-8 at byte 14" },
        { "four-byte cut at a block's end",
            "0123456789abc\xf0\x9f\x98"
            "0123456789abcdef",
            "invalid UTF-8 at byte 13" },
        { "cut at the end of a whole block", "0123456789abcd\xe2\x82", "invalid UTF-8 at byte 14" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(utf::validate(c.text), FailsWith(c.error));
        EXPECT_FALSE(utf::is_valid(c.text));
    }
}

TEST(Utf8Validation, ReportsTheRightOffsetAtEveryPositionOfTheAsciiFastPath)
{
    // Forty bytes make two blocks of 16 and a rest of 8, so the bad byte visits each place in
    // whole blocks as well as in the tail.
    for (size_t position = 0; position < 40; ++position) {
        SCOPED_TRACE(position);
        std::string text(40, 'a');
        text[position] = '\xff';
        EXPECT_THAT(utf::validate(text), FailsWith("invalid UTF-8 at byte " + std::to_string(position)));
    }
}

// The fast path enters a block at its first non-ASCII byte and takes up the blocks again after
// the character there, wherever in the block it starts and ends.
TEST(Utf8Validation, ReportsTheRightOffsetAfterACharacterAtEveryPosition)
{
    for (size_t character = 0; character < 36; ++character) {
        // Starts right after the two-byte character and moves on in steps of 3, which reaches
        // different places in a block without trying each pair. With the character at 15 it covers
        // bytes 15 and 16, and the first bad byte is at 17.
        for (size_t bad = character + 2; bad < 40; bad += 3) {
            SCOPED_TRACE(testing::Message() << "character at " << character << ", bad byte at " << bad);
            std::string text(40, 'a');
            // Replaces two letters with two bytes, so the text stays 40 bytes long and later
            // offsets do not move.
            text.replace(character, 2, "\xc3\xa9");
            EXPECT_TRUE(utf::is_valid(text));
            // A continuation byte is an error here even directly after the character, because that
            // one is already complete.
            text[bad] = '\x80';
            EXPECT_THAT(utf::validate(text), FailsWith("invalid UTF-8 at byte " + std::to_string(bad)));
        }
    }
}

// The first ill-formed offset found the slow way: each sequence decoded to its code point, which
// must be a scalar value written in its shortest form.
size_t reference_valid_prefix(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        auto const lead = static_cast<uint8_t>(text[i]);
        // The length comes from the high bits of the lead byte alone. Zero marks bytes that cannot
        // start a sequence: 0x80 to 0xBF and 0xF8 and above. The bytes 0xC0, 0xC1 and 0xF5 to 0xF7
        // do get a length here and are refused further down by the value they decode to.
        size_t const length = lead < 0x80 ? 1
            : lead >= 0xC0 && lead < 0xE0 ? 2
            : lead >= 0xE0 && lead < 0xF0 ? 3
            : lead >= 0xF0 && lead < 0xF8 ? 4
                                          : 0;
        // Checked before any following byte is read, so the inner loop cannot run past the end of
        // a cut-off text.
        if (length == 0 || text.size() - i < length)
            return i;
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three and
        // 0x07 for four.
        char32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            auto const next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return i;
            // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82
            // to 0x20AC.
            code_point = code_point << 6 | (next & 0x3F);
        }
        // Indexed by length; entry 0 is never read, because a length of zero has already returned.
        // C0 80 decodes to 0, which is below 0x80 and therefore not the shortest form.
        static constexpr char32_t shortest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (code_point < shortest[length] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
            return i;
        i += length;
    }
    // Returning the full size means that the whole text is well formed, which is how the caller
    // tells success from failure.
    return text.size();
}

// Random texts of ASCII runs, characters of every length, the edges of the ranges and stray or
// cut-off bytes, so that sequences and errors fall at every place in and across blocks.
TEST(Utf8Validation, AgreesWithADecodingWalkOnRandomTexts)
{
    // The first twelve pieces are well formed, and the choice below draws from just those about
    // two times in three. A new well-formed piece therefore belongs among them, together with a
    // change to that 12. The NUL piece needs its explicit length, as it would otherwise be an
    // empty view.
    static constexpr std::string_view pieces[]
        = { "a", "0123456789abcdefghij", "\xc3\xa9", "\xdf\xbf", "\xe0\xa0\x80", "\xe2\x82\xac", "\xed\x9f\xbf",
              "\xee\x80\x80", "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf", "\x80",
              "\xbf", "\xc0\x80", "\xc1\xbf", "\xc2", "\xc0", "\xf4", "\xe0\x9f\xbf", "\xed\xa0\x80", "\xe2\x82",
              "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xf8", "\xff", std::string_view("\0", 1) };
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // Between 0 and 23 pieces, so empty texts are tried as well.
        size_t const count = random() % 24;
        for (size_t k = 0; k < count; ++k) {
            // Mostly well-formed pieces, so that most texts go some way before an error, if any.
            size_t const piece = random() % 3 == 0 ? random() % std::size(pieces) : random() % 12;
            text += pieces[piece];
        }
        // Worked out from the joined text and not from the pieces, because broken pieces can
        // complete each other: "\xc2" followed by "\x80" is a valid character.
        size_t const expected = reference_valid_prefix(text);
        // Prints the text with its unprintable bytes escaped, so that a failure shows exactly
        // which bytes caused it.
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(utf::is_valid(text), expected == text.size());
        if (expected == text.size())
            EXPECT_THAT(utf::validate(text), IsOk());
        else
            EXPECT_THAT(utf::validate(text), FailsWith("invalid UTF-8 at byte " + std::to_string(expected)));
    }
}

TEST(Utf8Codec, EncodesAndDecodesEachSequenceLength)
{
    struct Case {
        char32_t code_point;
        std::string_view bytes;
    };
    static constexpr Case cases[] = {
        { 0x00, std::string_view("\0", 1) },
        { 0x7F, "\x7f" },
        { 0x80, "\xc2\x80" },
        { 0x7FF, "\xdf\xbf" },
        { 0x800, "\xe0\xa0\x80" },
        { 0x20AC, "\xe2\x82\xac" },
        { 0xFFFF, "\xef\xbf\xbf" },
        { 0x10000, "\xf0\x90\x80\x80" },
        { 0x1F600, "\xf0\x9f\x98\x80" },
        { 0x10FFFF, "\xf4\x8f\xbf\xbf" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(static_cast<uint32_t>(c.code_point));
        EXPECT_EQ(utf8(c.code_point), c.bytes);
        // The brackets put the character in the middle of a text, so decoding has to start at the
        // given offset and stop before the closing one.
        std::string const text = "<" + std::string(c.bytes) + ">";
        size_t offset = 1;
        EXPECT_EQ(utf::decode(text, offset), c.code_point);
        // decode also moves the offset past the character it read; the walk in reference_offsets
        // depends on this to advance.
        EXPECT_EQ(offset, 1 + c.bytes.size());
    }
}

TEST(Utf8Codec, RefusesToEncodeSurrogatesAndValuesAboveTheRange)
{
    // 0xD800 is the first surrogate and 0x110000 the first value past the last code point. The
    // second argument is matched against what the dying process prints.
    EXPECT_DEATH(utf8(0xD800), "VERIFY");
    EXPECT_DEATH(utf8(0x110000), "VERIFY");
}

TEST(Utf16Length, CountsSurrogatePairsAsTwo)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        size_t length;
    };
    // The last case adds up as 7 letters, a pair, 8 letters and another pair: 7 + 2 + 8 + 2 = 19.
    // Literals are split where the next letter or digit would extend the \x escape.
    static constexpr Case cases[] = {
        { "empty", "", 0 },
        { "ascii", "hello, world, hello", 19 },
        { "two- and three-byte", "\xc3\xa9\xe2\x82\xac", 2 },
        { "four-byte",
            "a\xf0\x9f\x98\x80"
            "b",
            4 },
        { "four-byte inside a long word run",
            "0123456\xf0\x9f\x98\x80"
            "89abcdef\xf4\x8f\xbf\xbf",
            19 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf::utf16_length(c.text), c.length);
    }
}

TEST(Utf16Index, MatchesACharacterByCharacterWalkAtEveryOffset)
{
    struct Case {
        std::string name;
        std::string text;
    };
    // A vector rather than an array, because the random texts are appended afterwards. In the
    // emoji-only text each odd UTF-16 offset falls inside a pair.
    std::vector<Case> cases = {
        { "empty", "" },
        { "ascii", std::string(200, 'q') },
        { "one emoji", "\xf0\x9f\x98\x80" },
        // A four-byte character straddling the first block boundary (bytes 62 to 65).
        { "pair across a block boundary", std::string(62, 'a') + "\xf0\x9f\x98\x80" + std::string(70, 'b') },
        { "three-byte across a block boundary", std::string(63, 'a') + "\xe2\x82\xac" + "z" },
        { "emoji only",
            [] {
                std::string text;
                for (int i = 0; i < 100; ++i)
                    text += "\xf0\x9f\x98\x80";
                return text;
            }() },
    };
    for (unsigned seed = 1; seed <= 4; ++seed)
        cases.push_back({ "mixed, seed " + std::to_string(seed), mixed_text(seed, 400) });

    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const reference = reference_offsets(c.text);
        auto const index = utf::Utf16Index::build(c.text);
        // The reference table has an extra entry for the end of the text, which is not a unit.
        size_t const length = reference.byte_of_utf16.size() - 1;
        EXPECT_EQ(index.utf16_length(), length);
        EXPECT_EQ(index.utf16_length(), utf::utf16_length(c.text));
        EXPECT_EQ(index.byte_length(), c.text.size());
        // Includes the end offset itself, which must map to the byte length.
        for (size_t u = 0; u <= length; ++u) {
            bool const inside_pair = reference.byte_of_utf16[u] == SIZE_MAX;
            auto const byte = index.byte_offset(u);
            if (inside_pair) {
                EXPECT_EQ(byte, std::nullopt) << "UTF-16 offset " << u;
            } else {
                EXPECT_EQ(byte, reference.byte_of_utf16[u]) << "UTF-16 offset " << u;
            }
            // byte_offset gives nullopt both inside a pair and past the end. splits_character is
            // what tells them apart: true for the first, false for the second.
            EXPECT_EQ(index.splits_character(u), inside_pair) << "UTF-16 offset " << u;
        }
        // One past the end is out of range, and no character is split there.
        EXPECT_EQ(index.byte_offset(length + 1), std::nullopt);
        EXPECT_FALSE(index.splits_character(length + 1));
        for (size_t b = 0; b <= c.text.size(); ++b) {
            // Offsets inside a character are left out, because utf16_offset ends the process for
            // them instead of returning a value.
            if (reference.utf16_of_byte[b] != SIZE_MAX) {
                EXPECT_EQ(index.utf16_offset(b), reference.utf16_of_byte[b]) << "byte offset " << b;
            }
        }
    }
}

TEST(Utf16Index, NeedsNoTableForAsciiText)
{
    EXPECT_TRUE(utf::Utf16Index::build(std::string(1 << 20, 'a')).is_ascii());
    // One non-ASCII character at the very end of a megabyte is enough, so the whole text has to be
    // looked at.
    EXPECT_FALSE(utf::Utf16Index::build(std::string(1 << 20, 'a') + "\xc3\xa9").is_ascii());
}

TEST(Utf16Index, RefusesByteOffsetsInsideACharacter)
{
    std::string const text = "a\xc3\xa9";
    auto const index = utf::Utf16Index::build(text);
    // The text has three bytes. Offset 2 lies in the middle of the second character, and 4 lies
    // beyond the end, which is 3.
    EXPECT_DEATH((void)index.utf16_offset(2), "VERIFY");
    EXPECT_DEATH((void)index.utf16_offset(4), "VERIFY");
}

TEST(WhiteSpace, IsExactlyTheUnicodeWhiteSpaceSet)
{
    static constexpr char32_t white_space[]
        = { 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005,
              0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000 };
    // Neighbours of the set, and characters often mistaken for white space: zero-width space,
    // the byte order mark, the Mongolian vowel separator.
    static constexpr char32_t not_white_space[] = { 0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0xA1, 0x167F,
        0x1681, 0x180E, 0x1FFF, 0x200B, 0x2027, 0x202A, 0x202E, 0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF };
    // The failure message names the code point in hex, since the loop sets no trace of its own.
    for (char32_t c : white_space)
        EXPECT_TRUE(utf::is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
    for (char32_t c : not_white_space)
        EXPECT_FALSE(utf::is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
}

TEST(WhiteSpace, TrimsBothEnds)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view trimmed;
    };
    // Trimming at the end has to recognise whole characters backwards. A final 0x85 counts only
    // after 0xC2, and the first two bytes of U+3000 alone are left as they are. Invalid bytes are
    // never removed and protect whatever lies behind them, so " \xff " loses its spaces and keeps
    // the byte.
    static constexpr Case cases[] = {
        { "empty", "", "" },
        { "ascii spaces", " \t\n a b \r\n", "a b" },
        { "only white space", " \xe3\x80\x80\xc2\xa0 ", "" },
        { "ideographic and no-break spaces", "\xe3\x80\x80x\xc2\xa0", "x" },
        { "next line (U+0085)",
            "\xc2\x85"
            "a\xc2\x85",
            "a" },
        { "inner white space kept",
            "\xe2\x80\x83"
            "a\xe2\x80\x83"
            "b\xe2\x80\x83",
            "a\xe2\x80\x83"
            "b" },
        { "zero-width space is not white space", "\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b" },
        { "a bare 0x85 byte is not U+0085", "a\x85", "a\x85" },
        { "truncated U+3000 at the end is kept", "x\xe3\x80", "x\xe3\x80" },
        { "invalid bytes stop the trim", " \xff ", "\xff" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf::trim_white_space(c.text), c.trimmed);
    }
}

TEST(Utf8, LossyDecodingReplacesEachMaximalIllFormedPartOnce)
{
    struct Case {
        std::string_view name;
        std::string_view bytes;
        std::string_view text;
    };
    // EF BF BD is U+FFFD, the replacement character. E2 82 could still have become a valid
    // character, so the two bytes together give one replacement. C0 can begin no valid sequence,
    // and ED cannot be followed by A0 nor F4 by 90, so in those cases each byte is replaced
    // separately.
    static constexpr Case cases[] = {
        { "valid text is kept", "a\xC3\xA9\xF0\x9F\x98\x80", "a\xC3\xA9\xF0\x9F\x98\x80" },
        { "a stray continuation byte", "a\x80z", "a\xEF\xBF\xBDz" },
        { "a truncated sequence is one replacement", "\xE2\x82z", "\xEF\xBF\xBDz" },
        { "a truncated sequence at the end", "z\xF0\x9F\x98", "z\xEF\xBF\xBD" },
        { "an overlong form is one per byte", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "a surrogate is refused after its lead", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "past U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf::decode_lossy(c.bytes), c.text);
    }
}

TEST(Ascii, CaseFoldingTouchesOnlyAToZ)
{
    EXPECT_EQ(utf::ascii_lower('Q'), 'q');
    EXPECT_EQ(utf::ascii_lower('@'), '@');
    // A byte of a multi-byte character must pass through unchanged, or lower-casing would damage
    // UTF-8 text.
    EXPECT_EQ(utf::ascii_lower('\xC3'), '\xC3');
    EXPECT_TRUE(utf::equals_ignoring_ascii_case("LocalHost", "localhost"));
    EXPECT_FALSE(utf::equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9")); // É and é differ
    // A prefix is not a match; the lengths must agree as well.
    EXPECT_FALSE(utf::equals_ignoring_ascii_case("local", "localhost"));
}
