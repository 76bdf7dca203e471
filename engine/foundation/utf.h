// UTF-8 text helpers. Strings are UTF-8 inside the engine; offsets exchanged with clients are
// UTF-16 code units. Utf16Index converts between the two with one small table per text, so a
// request carrying many offsets never walks the text from its start for each of them.
#pragma once

#include "foundation/error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace utf {

// Checks that `text` is UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates
// (U+D800–U+DFFF), nothing above U+10FFFF, no truncated sequence. The message names the offset
// of the first byte of the offending sequence: "invalid UTF-8 at byte 17".
Result<void> validate(std::string_view text);
bool is_valid(std::string_view text);

// The length of valid UTF-8 `text` in UTF-16 code units (a character above U+FFFF counts 2).
size_t utf16_length(std::string_view text);

// Decodes the character that starts at `offset` in valid UTF-8 `text` and moves `offset` past it.
char32_t decode(std::string_view text, size_t& offset);

// Appends the UTF-8 form of a Unicode scalar value (not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// True for the characters with the Unicode White_Space property: U+0009–U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white_space(char32_t code_point);

// `text` without the White_Space characters at both ends. Bytes that are not valid UTF-8 are
// never trimmed.
std::string_view trim_white_space(std::string_view text);

// Converts offsets in one valid UTF-8 text between bytes and UTF-16 code units. Built in one pass;
// a pure ASCII text needs no table at all, any other text keeps the UTF-16 offset at every 64th
// byte (4 bytes per 64 bytes of text) and scans at most one block per query. The index refers to
// the text it was built from, which must outlive it. The text must be valid UTF-8; that is not
// checked again here (invalid bytes give meaningless offsets, never a read outside the text).
class Utf16Index {
public:
    static Utf16Index build(std::string_view text);

    size_t byte_length() const { return m_text.size(); }
    size_t utf16_length() const { return m_utf16_length; }
    bool is_ascii() const { return m_checkpoints.empty(); }

    // The byte offset of a UTF-16 offset; nothing when it falls inside a surrogate pair or past
    // the end. The end of the text (utf16_length()) maps to byte_length().
    std::optional<size_t> byte_offset(size_t utf16_offset) const;
    // The UTF-16 offset of a byte offset, which must be a character boundary within the text.
    size_t utf16_offset(size_t byte_offset) const;
    // True when a UTF-16 offset within the text falls between the two halves of a surrogate pair.
    bool splits_character(size_t utf16_offset) const;

private:
    static constexpr size_t k_block = 64;

    struct Position {
        size_t byte;
        size_t utf16;
    };
    // The first character boundary at or after `utf16_offset`, found from the block table.
    Position boundary_at_or_after(size_t utf16_offset) const;

    std::string_view m_text;
    size_t m_utf16_length { 0 };
    // m_checkpoints[b]: UTF-16 units of the characters that start before byte b * k_block.
    std::vector<uint32_t> m_checkpoints;
};

// The bytes as UTF-8, each maximal ill-formed part (the longest prefix of a valid sequence, at
// least one byte) replaced by one U+FFFD, the way Unicode recommends.
std::string decode_lossy(std::string_view bytes);

// The character with A–Z made a–z; every other byte as it is.
char ascii_lower(char c);

// Whether the texts are equal once A–Z are made a–z in both.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}
