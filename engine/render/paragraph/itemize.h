// The first step of laying out a paragraph: what the text itself says, before any face is chosen.
// The bidirectional embedding levels of its characters (the paragraph runs left to right), its
// script runs, its grapheme clusters (what a reader sees as one character: a base with its
// marks, an emoji sequence joined by ZWJ, a flag), and the characters that take no glyph (line
// feeds and other control characters, the line and paragraph separators).
//
// Offsets are UTF-8 byte offsets into the paragraph text. ICU works on UTF-16, so the text is
// converted once, with a table from each UTF-16 unit back to its byte offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace render {

// A UTF-16 copy of a UTF-8 text.
struct Utf16Text {
    std::u16string units;
    // The byte offset of each unit; one entry more for the end of the text.
    std::vector<uint32_t> byte_of;

    // Malformed UTF-8 becomes U+FFFD.
    static Utf16Text from(std::string_view text);
    // The same into this one, reusing its room.
    void assign(std::string_view text);
};

struct ByteRange {
    size_t start = 0;
    size_t end = 0;

    bool operator==(ByteRange const&) const = default;
};

struct BidiRun {
    size_t start;
    size_t end;
    // Even levels run left to right, odd levels right to left.
    uint8_t level;

    bool operator==(BidiRun const&) const = default;
};

struct ScriptRun {
    size_t start;
    size_t end;
    // The script as an OpenType script tag of HarfBuzz ("Latn", "Arab"), packed first character
    // first.
    uint32_t script;

    bool operator==(ScriptRun const&) const = default;
};

struct TextAnalysis {
    Utf16Text utf16;
    // Runs of equal level covering the whole text, in text order.
    std::vector<BidiRun> bidi;
    // Runs of one script covering the whole text. Characters common to all scripts (spaces,
    // digits, punctuation) and combining marks belong to the run around them.
    std::vector<ScriptRun> scripts;
    // Grapheme cluster boundaries in ascending order, from 0 to the text's length.
    std::vector<size_t> graphemes;
    // Characters that take no glyph, in text order.
    std::vector<ByteRange> controls;
};

// The analysis of the text into `analysis`, whose vectors are refilled in the room they have: a
// thread lays paragraph after paragraph out with one.
void analyse(std::string_view text, TextAnalysis& analysis);

// The grapheme cluster boundaries of a text of `n` bytes, as TextAnalysis holds them. Text whose
// characters each make a cluster of their own (Latin without combining marks, common
// punctuation) is cut without ICU.
std::vector<size_t> grapheme_boundaries(Utf16Text const& utf16, size_t n);
void grapheme_boundaries(Utf16Text const& utf16, size_t n, std::vector<size_t>& boundaries);
// The same found by ICU's rules alone, whatever the text.
std::vector<size_t> grapheme_boundaries_by_rules(Utf16Text const& utf16, size_t n);
void grapheme_boundaries_by_rules(Utf16Text const& utf16, size_t n, std::vector<size_t>& boundaries);

// Whether a character takes no glyph and no room: a control character other than the tab, or
// U+2028 or U+2029.
bool is_control(char32_t code_point);
// Whether a character hangs at the end of a line: a space that is not a no-break space, a tab or
// any character that takes no glyph.
bool is_hanging_space(char32_t code_point);
// Whether text in this script joins its letters (Arabic and the like), so that letter spacing
// would tear words apart.
bool is_cursive(uint32_t script);

char32_t next_code_point_decoded(std::string_view text, size_t& offset);
char32_t previous_code_point_decoded(std::string_view text, size_t& offset);

// The character starting at `offset` of the text, moving `offset` past it; U+FFFD for a byte
// that starts no valid sequence. An ASCII character is read in place.
inline char32_t next_code_point(std::string_view text, size_t& offset)
{
    auto const byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80) {
        ++offset;
        return byte;
    }
    return next_code_point_decoded(text, offset);
}

// The character ending at `offset`, moving `offset` to its start.
inline char32_t previous_code_point(std::string_view text, size_t& offset)
{
    auto const byte = static_cast<unsigned char>(text[offset - 1]);
    if (byte < 0x80) {
        --offset;
        return byte;
    }
    return previous_code_point_decoded(text, offset);
}

}
