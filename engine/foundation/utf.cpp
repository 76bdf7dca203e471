#include "foundation/utf.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fmt/format.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace utf {

namespace {

constexpr uint64_t k_high_bits = 0x8080808080808080ull;

uint64_t load8(char const* bytes)
{
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// UTF-16 code units of the characters that start in an 8-byte word of valid UTF-8: one per byte
// that is not a continuation byte (10xxxxxx), one more per lead byte of a 4-byte sequence
// (11110xxx). Shifting left moves bit 6 of each byte into bit 7 of the same byte, which is the
// only bit the mask keeps.
unsigned units_in_word(uint64_t word)
{
    uint64_t const continuation = word & ~(word << 1) & k_high_bits;
    uint64_t const four_byte_lead = word & (word << 1) & (word << 2) & (word << 3) & k_high_bits;
    return 8 - std::popcount(continuation) + std::popcount(four_byte_lead);
}

unsigned units_in_range(std::string_view text, size_t begin, size_t end)
{
    unsigned units = 0;
    size_t i = begin;
    for (; i + 8 <= end; i += 8)
        units += units_in_word(load8(text.data() + i));
    for (; i < end; ++i) {
        auto const byte = static_cast<uint8_t>(text[i]);
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

bool is_continuation(uint8_t byte)
{
    return (byte & 0xC0) == 0x80;
}

size_t lead_length(uint8_t lead)
{
    if (lead < 0x80)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    return 4;
}

// The length of the well-formed UTF-8 sequence at `offset`, or 0 when the bytes there are not
// one. The ranges of the second byte rule out overlong forms (E0, F0), surrogates (ED) and values
// above U+10FFFF (F4).
size_t sequence_length(std::string_view text, size_t offset)
{
    auto const byte_at = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    uint8_t const lead = byte_at(offset);
    if (lead < 0x80)
        return 1;
    size_t length;
    uint8_t second_low = 0x80;
    uint8_t second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            second_low = 0xA0;
        else if (lead == 0xED)
            second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            second_low = 0x90;
        else if (lead == 0xF4)
            second_high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - offset < length)
        return 0;
    uint8_t const second = byte_at(offset + 1);
    if (second < second_low || second > second_high)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if (!is_continuation(byte_at(offset + i)))
            return 0;
    }
    return length;
}

// The offset of the first byte that does not start a well-formed sequence, or the text's size,
// found byte by byte past runs of ASCII words.
size_t scalar_valid_prefix(std::string_view text)
{
    size_t i = 0;
    size_t const size = text.size();
    while (i < size) {
        if (i + 8 <= size && (load8(text.data() + i) & k_high_bits) == 0) {
            i += 8;
            continue;
        }
        if (static_cast<uint8_t>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t const length = sequence_length(text, i);
        if (length == 0)
            return i;
        i += length;
    }
    return size;
}

#if defined(__x86_64__)
// Whether the whole text is well-formed, sixteen bytes at a time without a branch per byte: each
// byte is classified with the one before it by three table lookups, on the high and low half of
// the earlier byte and the high half of the later one, and the bits of the three results that
// stay set name an error. A byte that must continue a three- or four-byte sequence (two or three
// bytes after its lead) flips the bit of "two continuation bytes in a row". The tables follow the
// classification of Keiser and Lemire ("Validating UTF-8 in less than one instruction per byte").
__attribute__((target("ssse3"))) bool valid_by_blocks(std::string_view text)
{
    constexpr char too_short = 1 << 0; // a lead byte not followed by a continuation byte
    constexpr char too_long = 1 << 1; // a continuation byte after ASCII
    constexpr char overlong_3 = 1 << 2; // E0 80–9F
    constexpr char too_large = 1 << 3; // F4 90–BF, or a lead above F4
    constexpr char surrogate = 1 << 4; // ED A0–BF
    constexpr char overlong_2 = 1 << 5; // C0 or C1 as a lead
    constexpr char too_large_1000 = 1 << 6; // a lead above F4 before 80–8F
    constexpr char overlong_4 = 1 << 6; // F0 80–8F
    constexpr char two_conts = static_cast<char>(1 << 7); // a continuation byte after another
    constexpr char carry = too_short | too_long | two_conts;
    __m128i const first_high = _mm_setr_epi8(too_long, too_long, too_long, too_long, too_long, too_long, too_long,
        too_long, two_conts, two_conts, two_conts, two_conts, too_short | overlong_2, too_short,
        too_short | overlong_3 | surrogate, too_short | too_large | too_large_1000 | overlong_4);
    constexpr char above_f4 = carry | too_large | too_large_1000;
    __m128i const first_low = _mm_setr_epi8(carry | overlong_3 | overlong_2 | overlong_4, carry | overlong_2, carry,
        carry, carry | too_large, above_f4, above_f4, above_f4, above_f4, above_f4, above_f4, above_f4, above_f4,
        above_f4 | surrogate, above_f4, above_f4);
    constexpr char continuation_80 = too_long | overlong_2 | two_conts | overlong_3 | too_large_1000 | overlong_4;
    constexpr char continuation_90 = too_long | overlong_2 | two_conts | overlong_3 | too_large;
    constexpr char continuation_a0 = too_long | overlong_2 | two_conts | surrogate | too_large;
    __m128i const second_high = _mm_setr_epi8(too_short, too_short, too_short, too_short, too_short, too_short,
        too_short, too_short, continuation_80, continuation_90, continuation_a0, continuation_a0, too_short, too_short,
        too_short, too_short);
    __m128i const nibble = _mm_set1_epi8(0x0F);
    // Above these, the last three bytes of a block start a sequence that runs into the next.
    __m128i const last_complete = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));

    __m128i error = _mm_setzero_si128();
    __m128i previous = _mm_setzero_si128();
    __m128i incomplete = _mm_setzero_si128();
    auto check = [&](__m128i input) __attribute__((target("ssse3")))
    {
        if (_mm_movemask_epi8(input) == 0) {
            error = _mm_or_si128(error, incomplete);
            incomplete = _mm_setzero_si128();
        } else {
            __m128i const prev1 = _mm_alignr_epi8(input, previous, 15);
            __m128i const classes = _mm_and_si128(
                _mm_and_si128(_mm_shuffle_epi8(first_high, _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble)),
                    _mm_shuffle_epi8(first_low, _mm_and_si128(prev1, nibble))),
                _mm_shuffle_epi8(second_high, _mm_and_si128(_mm_srli_epi16(input, 4), nibble)));
            __m128i const third = _mm_subs_epu8(_mm_alignr_epi8(input, previous, 14), _mm_set1_epi8(0xE0 - 0x80));
            __m128i const fourth = _mm_subs_epu8(_mm_alignr_epi8(input, previous, 13), _mm_set1_epi8(0xF0 - 0x80));
            __m128i const must_continue = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(two_conts));
            error = _mm_or_si128(error, _mm_xor_si128(must_continue, classes));
            incomplete = _mm_subs_epu8(input, last_complete);
        }
        previous = input;
    };
    size_t i = 0;
    for (; text.size() - i >= 16; i += 16)
        check(_mm_loadu_si128(reinterpret_cast<__m128i const*>(text.data() + i)));
    if (i < text.size()) {
        // The tail padded with NUL, which ends any sequence left open as too short.
        char tail[16] = {};
        std::memcpy(tail, text.data() + i, text.size() - i);
        check(_mm_loadu_si128(reinterpret_cast<__m128i const*>(tail)));
    }
    error = _mm_or_si128(error, incomplete);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
}

bool has_ssse3()
{
    static bool const supported = __builtin_cpu_supports("ssse3");
    return supported;
}
#endif

// Well-formed text, the common case, is confirmed by blocks; the byte-wise walk finds where
// ill-formed text goes wrong.
size_t valid_prefix(std::string_view text)
{
#if defined(__x86_64__)
    if (has_ssse3() && valid_by_blocks(text))
        return text.size();
#endif
    return scalar_valid_prefix(text);
}

bool all_ascii(std::string_view text)
{
    size_t i = 0;
    uint64_t high = 0;
    for (; i + 8 <= text.size(); i += 8)
        high |= load8(text.data() + i);
    for (; i < text.size(); ++i)
        high |= static_cast<uint8_t>(text[i]);
    return (high & k_high_bits) == 0;
}

char32_t decode_unchecked(std::string_view text, size_t offset, size_t length)
{
    auto const byte_at = [&](size_t i) { return static_cast<char32_t>(static_cast<uint8_t>(text[offset + i])); };
    switch (length) {
    case 1:
        return byte_at(0);
    case 2:
        return (byte_at(0) & 0x1F) << 6 | (byte_at(1) & 0x3F);
    case 3:
        return (byte_at(0) & 0x0F) << 12 | (byte_at(1) & 0x3F) << 6 | (byte_at(2) & 0x3F);
    default:
        return (byte_at(0) & 0x07) << 18 | (byte_at(1) & 0x3F) << 12 | (byte_at(2) & 0x3F) << 6 | (byte_at(3) & 0x3F);
    }
}

}

Result<void> validate(std::string_view text)
{
    size_t const prefix = valid_prefix(text);
    if (prefix != text.size())
        return Error(fmt::format("invalid UTF-8 at byte {}", prefix));
    return {};
}

bool is_valid(std::string_view text)
{
    return valid_prefix(text) == text.size();
}

size_t utf16_length(std::string_view text)
{
    return units_in_range(text, 0, text.size());
}

char32_t decode(std::string_view text, size_t& offset)
{
    VERIFY(offset < text.size());
    size_t const length = lead_length(static_cast<uint8_t>(text[offset]));
    VERIFY(text.size() - offset >= length);
    char32_t const code_point = decode_unchecked(text, offset, length);
    offset += length;
    return code_point;
}

void append_utf8(std::string& out, char32_t code_point)
{
    VERIFY(code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF));
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | code_point >> 6);
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | code_point >> 12);
        out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code_point >> 18);
        out += static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

bool is_white_space(char32_t c)
{
    if (c < 0x80)
        return (c >= 0x09 && c <= 0x0D) || c == 0x20;
    switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_white_space(std::string_view text)
{
    size_t begin = 0;
    while (begin < text.size()) {
        size_t const length = sequence_length(text, begin);
        if (length == 0 || !is_white_space(decode_unchecked(text, begin, length)))
            break;
        begin += length;
    }
    size_t end = text.size();
    while (end > begin) {
        // A character is at most 4 bytes: step back over up to 3 continuation bytes to its lead.
        size_t start = end - 1;
        while (start > begin && end - start < 4 && is_continuation(static_cast<uint8_t>(text[start])))
            --start;
        size_t const length = sequence_length(text, start);
        if (length != end - start || !is_white_space(decode_unchecked(text, start, length)))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

Utf16Index Utf16Index::build(std::string_view text)
{
    Utf16Index index;
    index.m_text = text;
    if (all_ascii(text)) {
        index.m_utf16_length = text.size();
        return index;
    }
    VERIFY(text.size() <= UINT32_MAX);
    size_t const blocks = (text.size() + k_block - 1) / k_block;
    index.m_checkpoints.reserve(blocks);
    size_t units = 0;
    for (size_t block = 0; block < blocks; ++block) {
        index.m_checkpoints.push_back(static_cast<uint32_t>(units));
        size_t const begin = block * k_block;
        units += units_in_range(text, begin, std::min(begin + k_block, text.size()));
    }
    index.m_utf16_length = units;
    return index;
}

Utf16Index::Position Utf16Index::boundary_at_or_after(size_t utf16_offset) const
{
    // Every block holds at least one lead byte, so the checkpoints increase strictly and the
    // boundary sought lies in the last block whose checkpoint does not pass the offset.
    auto const after = std::upper_bound(m_checkpoints.begin(), m_checkpoints.end(), utf16_offset);
    size_t const block = static_cast<size_t>(after - m_checkpoints.begin()) - 1;
    size_t byte = block * k_block;
    size_t units = m_checkpoints[block];
    // Continuation bytes at the block's start belong to a character counted before it.
    while (byte < m_text.size() && is_continuation(static_cast<uint8_t>(m_text[byte])))
        ++byte;
    while (byte < m_text.size() && units < utf16_offset) {
        auto const lead = static_cast<uint8_t>(m_text[byte]);
        units += lead >= 0xF0 ? 2 : 1;
        byte += lead_length(lead);
    }
    return { std::min(byte, m_text.size()), units };
}

std::optional<size_t> Utf16Index::byte_offset(size_t utf16_offset) const
{
    if (utf16_offset > m_utf16_length)
        return std::nullopt;
    if (is_ascii())
        return utf16_offset;
    if (utf16_offset == m_utf16_length)
        return m_text.size();
    auto const position = boundary_at_or_after(utf16_offset);
    if (position.utf16 != utf16_offset)
        return std::nullopt;
    return position.byte;
}

size_t Utf16Index::utf16_offset(size_t byte_offset) const
{
    VERIFY(byte_offset <= m_text.size());
    if (is_ascii())
        return byte_offset;
    if (byte_offset == m_text.size())
        return m_utf16_length;
    VERIFY(!is_continuation(static_cast<uint8_t>(m_text[byte_offset])));
    size_t const block = byte_offset / k_block;
    return m_checkpoints[block] + units_in_range(m_text, block * k_block, byte_offset);
}

bool Utf16Index::splits_character(size_t utf16_offset) const
{
    if (is_ascii() || utf16_offset >= m_utf16_length)
        return false;
    return boundary_at_or_after(utf16_offset).utf16 != utf16_offset;
}

namespace {

// The length of the valid start of the UTF-8 sequence at `at`: its whole length when it is
// complete and valid, else how many of its bytes form the longest valid prefix (at least 1).
size_t utf8_sequence(std::string_view text, size_t at, bool& valid)
{
    auto const byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const lead = byte(at);
    valid = false;
    if (lead < 0x80) {
        valid = true;
        return 1;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        if (lead == 0xf4)
            high = 0x8f;
    } else {
        return 1;
    }
    for (size_t i = 1; i < length; ++i) {
        if (at + i >= text.size())
            return i;
        unsigned char const next = byte(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf))
            return i;
    }
    valid = true;
    return length;
}

}

std::string decode_lossy(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    size_t at = 0;
    while (at < bytes.size()) {
        bool valid = false;
        size_t const length = utf8_sequence(bytes, at, valid);
        if (valid)
            text.append(bytes.substr(at, length));
        else
            text.append("\xef\xbf\xbd");
        at += length;
    }
    return text;
}
char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}
