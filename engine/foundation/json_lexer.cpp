/*
 * Cuts JSON text, strict or relaxed, into tokens made of byte offsets, flags and an error code,
 * and separately turns string and number literals into values. The lexer picks a scanner by the
 * byte at its position, and each new token passes through `finish`, which either moves the
 * position or stops the lexer on an end or error token. While lexing, strings and numbers are
 * checked but not decoded; decoding runs later on the literal's text and shares the escape and
 * number scanners, so both stages follow one grammar. Messages are also built late, from a token's
 * offsets, so they need the same text that was lexed.
 */
#include "foundation/json_lexer.h"

#include "foundation/encoding.h"
#include "foundation/utf.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json {

namespace {

bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// The token of a one-character punctuation mark; End for every other byte.
constexpr TokenKind punctuation(unsigned char c)
{
    switch (c) {
    case '{':
        return TokenKind::BeginObject;
    case '}':
        return TokenKind::EndObject;
    case '[':
        return TokenKind::BeginArray;
    case ']':
        return TokenKind::EndArray;
    case ':':
        return TokenKind::Colon;
    case ',':
        return TokenKind::Comma;
    default:
        // The lexer calls this just for the six bytes listed above, so this End does not turn into
        // an end token in the middle of the text.
        return TokenKind::End;
    }
}

// ASCII characters of an unquoted name (and of the words true, false, null).
bool is_name_char(unsigned char c)
{
    // Digits count here, so a caller that wants to tell a number from a name has to test for a
    // digit first, as `next_packed` does.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '$';
}

// The length of the well-formed UTF-8 sequence at `p` (2 to 4 bytes), or 0. Overlong forms,
// encoded surrogates, code points above U+10FFFF and truncated sequences are not well-formed.
size_t utf8_sequence(unsigned char const* p, unsigned char const* end)
{
    // The first byte is read without a bounds check, so `p` must lie before `end`. The later bytes
    // go through `continuation`, which tests the bound before it reads.
    unsigned char const c = p[0];
    size_t const available = end - p;
    auto continuation
        = [&](size_t i, unsigned char low, unsigned char high) { return i < available && p[i] >= low && p[i] <= high; };
    // Lead bytes 0xC0 and 0xC1 are left out because they could encode nothing above U+007F, which
    // already fits in one byte. C2 80 is the first valid pair, U+0080.
    if (c >= 0xC2 && c <= 0xDF)
        return continuation(1, 0x80, 0xBF) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // The second byte carries the limits. After E0 it starts at A0, since E0 A0 80 is U+0800
        // and anything lower would fit in two bytes. After ED it ends at 9F, since ED 9F BF is
        // U+D7FF and the next value is a surrogate.
        unsigned char const low = c == 0xE0 ? 0xA0 : 0x80;
        unsigned char const high = c == 0xED ? 0x9F : 0xBF;
        return continuation(1, low, high) && continuation(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // F0 90 80 80 is U+10000, the first code point that needs four bytes, and F4 8F BF BF is
        // U+10FFFF, the last one that exists.
        unsigned char const low = c == 0xF0 ? 0x90 : 0x80;
        unsigned char const high = c == 0xF4 ? 0x8F : 0xBF;
        return continuation(1, low, high) && continuation(2, 0x80, 0xBF) && continuation(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// The code point is not checked here; `read_escape` has already rejected lone surrogates and
// joined pairs. For example, 0x20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(uint32_t code_point, std::string& out)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// Where the plain run of a string from `p` stops: the first quote, backslash or control
// character before `end`, or `end`. `non_ascii` says whether the run holds a byte of 0x80 or
// above, which then needs its UTF-8 checked. Sixteen bytes at a time: the content of a string is
// mostly long runs of text.
unsigned char const* string_stop(unsigned char const* p, unsigned char const* end, unsigned char quote, bool& non_ascii)
{
    non_ascii = false;
#if defined(__SSE2__)
    __m128i const quotes = _mm_set1_epi8(static_cast<char>(quote));
    __m128i const backslashes = _mm_set1_epi8('\\');
    // SSE2 has no unsigned byte comparison, and a signed one would see bytes of 0x80 and above as
    // negative, hence below 0x20. Instead, the minimum of a byte and 0x1F equals the byte exactly
    // when it is at most 0x1F.
    __m128i const controls = _mm_set1_epi8(0x1F);
    // A block is loaded just when sixteen bytes remain, so the load does not read past `end`. The
    // loop below handles the shorter rest, and the whole range where SSE2 is absent.
    while (end - p >= 16) {
        __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
        __m128i const stops
            = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quotes), _mm_cmpeq_epi8(bytes, backslashes)),
                _mm_cmpeq_epi8(_mm_min_epu8(bytes, controls), bytes));
        auto const stop_mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
        // The mask collects the top bit of each byte, which is set exactly for bytes of 0x80 and
        // above, so no comparison is needed.
        auto const high_mask = static_cast<unsigned>(_mm_movemask_epi8(bytes));
        if (stop_mask != 0) {
            unsigned const at = static_cast<unsigned>(__builtin_ctz(stop_mask));
            // Bytes behind the stop are not part of the run and must not count. With the stop at
            // index 5 the mask is 31, which keeps bits 0 to 4.
            non_ascii |= (high_mask & ((1u << at) - 1)) != 0;
            return p + at;
        }
        non_ascii |= high_mask != 0;
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        unsigned char const c = *p;
        if (c == quote || c == '\\' || c < 0x20)
            return p;
        non_ascii |= c >= 0x80;
    }
    return p;
}

// The first byte of [p, end) that does not begin a well-formed UTF-8 sequence inside the range,
// or `end`. Only text the block check refused is walked, so byte by byte serves.
unsigned char const* invalid_utf8(unsigned char const* p, unsigned char const* end)
{
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        // A sequence that the end of the range cuts short also yields 0, so its lead byte is the
        // one reported.
        size_t const n = utf8_sequence(p, end);
        if (n == 0)
            return p;
        p += n;
    }
    return p;
}

// The first byte from `p` that is not JSON whitespace.
size_t skip_whitespace(char const* data, size_t p, size_t size)
{
#if defined(__SSE2__)
    // Indentation comes in long runs of spaces after a line break.
    __m128i const spaces = _mm_set1_epi8(' ');
    __m128i const line_feeds = _mm_set1_epi8('\n');
    __m128i const returns = _mm_set1_epi8('\r');
    __m128i const tabs = _mm_set1_epi8('\t');
    // The subtraction is unsigned, so `p` must not exceed `size`; otherwise it would wrap and the
    // load would leave the text.
    while (size - p >= 16) {
        __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(data + p));
        __m128i const blank
            = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, spaces), _mm_cmpeq_epi8(bytes, line_feeds)),
                _mm_or_si128(_mm_cmpeq_epi8(bytes, returns), _mm_cmpeq_epi8(bytes, tabs)));
        // Inverting also sets the upper sixteen bits, which stand for no byte. Without the mask,
        // `other` would not be zero for a fully blank block and the loop could not advance. Four
        // spaces and a quote leave bit 4 as the lowest one, so the result is p + 4.
        auto const other = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFFu;
        if (other != 0)
            return p + static_cast<size_t>(__builtin_ctz(other));
        p += 16;
    }
#endif
    for (; p < size; ++p) {
        char const c = data[p];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
            return p;
    }
    return p;
}

// The result of `read_escape`. The code point counts only when `error` is None and `produces` is
// true; `length` is also set on errors, where it gives the span to report.
struct Escape {
    size_t length { 0 }; // bytes of the escape, backslash included
    LexError error { LexError::None };
    uint32_t code_point { 0 };
    bool produces { true }; // false for an escaped line break, which stands for nothing
};

// The escape whose backslash is at p[0]. On error, `length` spans the faulty part.
Escape read_escape(unsigned char const* p, unsigned char const* end, Syntax syntax)
{
    size_t const available = end - p;
    // The backslash is the last byte, so the string cannot be closed any more. `scan_string`
    // widens this error to the whole literal.
    if (available < 2)
        return { 1, LexError::UnterminatedString };
    unsigned char const c = p[1];
    auto simple = [](uint32_t code_point) { return Escape { 2, LexError::None, code_point }; };
    switch (c) {
    case '"':
        return simple('"');
    case '\\':
        return simple('\\');
    case '/':
        return simple('/');
    case 'b':
        return simple('\b');
    case 'f':
        return simple('\f');
    case 'n':
        return simple('\n');
    case 'r':
        return simple('\r');
    case 't':
        return simple('\t');
    case 'u': {
        auto read_hex4 = [&](size_t at, uint32_t& value) {
            size_t i = 0;
            value = 0;
            for (; i < 4 && at + i < available; ++i) {
                int const digit = encoding::hex_value(p[at + i]);
                if (digit < 0)
                    break;
                value = value * 16 + digit;
            }
            return i;
        };
        uint32_t unit;
        size_t const digits = read_hex4(2, unit);
        if (digits < 4)
            return { 2 + digits, LexError::InvalidEscape };
        // A low surrogate has meaning only after a high one. A valid pair is consumed in one step
        // below, so a low one met here stands alone.
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return { 6, LexError::LoneSurrogate };
        if (unit < 0xD800 || unit > 0xDBFF)
            return { 6, LexError::None, unit };
        uint32_t low;
        if (available >= 8 && p[6] == '\\' && p[7] == 'u' && read_hex4(8, low) == 4 && low >= 0xDC00 && low <= 0xDFFF)
            return { 12, LexError::None, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00) };
        // The span covers the first escape alone, even if another, unsuitable escape follows it.
        return { 6, LexError::LoneSurrogate };
    }
    default:
        break;
    }
    if (syntax == Syntax::Relaxed) {
        switch (c) {
        case '\'':
            return simple('\'');
        case 'v':
            return simple('\v');
        case '0':
            // A digit after `\0` is refused, so that `\01` is not quietly read as a NUL character
            // followed by the digit 1.
            if (available > 2 && is_digit(p[2]))
                return { 3, LexError::InvalidEscape };
            return simple(0);
        case 'x': {
            // A missing digit is treated like a wrong one, as -1. Checking the high digit before
            // the low one makes the error span end where the valid part ends.
            int const high = available > 2 ? encoding::hex_value(p[2]) : -1;
            int const low = available > 3 ? encoding::hex_value(p[3]) : -1;
            if (high < 0)
                return { 2, LexError::InvalidEscape };
            if (low < 0)
                return { 3, LexError::InvalidEscape };
            // The two digits name a code point, not a raw byte: `\xE9` is U+00E9 and is appended
            // as the two bytes C3 A9.
            return { 4, LexError::None, static_cast<uint32_t>(high * 16 + low) };
        }
        case '\n':
            return { 2, LexError::None, 0, false };
        case '\r':
            // A carriage return and line feed pair counts as one line break. If just the first
            // were consumed, the line feed would stay in the string and be rejected as a control
            // character.
            return { available > 2 && p[2] == '\n' ? size_t(3) : size_t(2), LexError::None, 0, false };
        case 0xE2:
            // U+2028 and U+2029, the other line breaks of JavaScript source.
            if (available >= 4 && p[2] == 0x80 && (p[3] == 0xA8 || p[3] == 0xA9))
                return { 4, LexError::None, 0, false };
            break;
        default:
            break;
        }
    }
    // Takes in the whole character after the backslash, so that the message does not show half of
    // it: a two-byte letter gives a length of 3. An ill-formed byte is taken alone.
    if (c >= 0x80) {
        size_t const n = utf8_sequence(p + 1, end);
        return { 1 + (n == 0 ? 1 : n), LexError::InvalidEscape };
    }
    return { 2, LexError::InvalidEscape };
}

// Offsets count from the start of the scanned text, not from the quote. The error range has
// meaning only when `error` is not None.
struct StringScan {
    size_t end { 0 }; // past the closing quote, or where the error is
    LexError error { LexError::None };
    size_t error_begin { 0 };
    size_t error_end { 0 };
    uint8_t flags { 0 };
};

// Scans the string literal whose opening quote is at `begin`; with `out`, also appends its
// decoded content there.
template<bool Decode> StringScan scan_string(std::string_view text, size_t begin, Syntax syntax, std::string* out)
{
    // `begin` must be the offset of a quote inside the text, and `out` must not be null when
    // decoding. On an error, `out` may already hold part of the content; the caller has to cut it
    // back.
    auto const* const data = reinterpret_cast<unsigned char const*>(text.data());
    auto const* const end = data + text.size();
    unsigned char const quote = data[begin];
    StringScan scan;
    if (quote == '\'')
        scan.flags |= k_string_single_quoted;
    auto const* p = data + begin + 1;
    auto const* run = p; // start of the plain run not yet appended
    auto fail = [&](LexError error, unsigned char const* at, size_t length) {
        scan.error = error;
        scan.error_begin = at - data;
        scan.error_end = scan.error_begin + length;
        scan.end = scan.error_begin;
        return scan;
    };
    for (;;) {
        bool non_ascii;
        // Only the kind of quote that opened the string stops the run, so an apostrophe between
        // double quotes is plain text.
        p = string_stop(p, end, quote, non_ascii);
        // Text beyond ASCII is confirmed sixteen bytes at a time; only ill-formed text is walked
        // to its first bad byte.
        if (non_ascii && !utf::is_valid(std::string_view(reinterpret_cast<char const*>(run), size_t(p - run))))
            return fail(LexError::InvalidUtf8, invalid_utf8(run, p), 1);
        // The opening quote is blamed, not the end of the text, because that is where a reader has
        // to look. The span therefore runs from `begin` to the end.
        if (p == end) {
            scan.error = LexError::UnterminatedString;
            scan.error_begin = begin;
            scan.error_end = text.size();
            scan.end = text.size();
            return scan;
        }
        unsigned char const c = *p;
        if (c == quote) {
            if constexpr (Decode)
                out->append(reinterpret_cast<char const*>(run), p - run);
            scan.end = p + 1 - data;
            return scan;
        }
        if (c == '\\') {
            scan.flags |= k_string_has_escapes;
            Escape const escape = read_escape(p, end, syntax);
            // Handled apart from the other escape errors, since `fail` would mark just the final
            // backslash instead of the whole open string.
            if (escape.error == LexError::UnterminatedString) {
                scan.error = LexError::UnterminatedString;
                scan.error_begin = begin;
                scan.error_end = text.size();
                scan.end = text.size();
                return scan;
            }
            if (escape.error != LexError::None)
                return fail(escape.error, p, escape.length);
            if constexpr (Decode) {
                // The plain text before the escape goes in first, to keep the order. In `ab\ncd`
                // this appends `ab`, then the line feed, and `cd` follows once the next stop is
                // found.
                out->append(reinterpret_cast<char const*>(run), p - run);
                if (escape.produces)
                    append_utf8(escape.code_point, *out);
            }
            p += escape.length;
            // The next run starts behind the escape, so the raw escape bytes are neither appended
            // nor checked as text.
            run = p;
            continue;
        }
        // `string_stop` halts at nothing but the end, the quote, a backslash or a byte below 0x20,
        // so this byte is a control character. Raw line breaks inside a string are therefore
        // refused in both syntaxes.
        return fail(LexError::ControlCharacterInString, p, 1);
    }
}

// `ok` says that the part up to `end` is a number, not that the literal ends there; callers must
// look at what follows. The flags matter only when `ok` is true.
struct NumberScan {
    size_t end { 0 };
    bool ok { false };
    uint8_t flags { 0 };
};

// Scans the grammar of a number literal from `begin`; `end` is where the grammar stops.
NumberScan scan_number(std::string_view text, size_t begin, Syntax syntax)
{
    bool const relaxed = syntax == Syntax::Relaxed;
    size_t const size = text.size();
    // Reading past the end gives 0, which is no sign, digit, point or exponent letter, so the
    // lookahead below needs no bounds checks of its own.
    auto at = [&](size_t i) -> unsigned char { return i < size ? static_cast<unsigned char>(text[i]) : 0; };
    NumberScan scan;
    size_t i = begin;
    if (at(i) == '-' || (relaxed && at(i) == '+'))
        ++i;
    if (relaxed && at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')) {
        i += 2;
        size_t const digits = i;
        while (encoding::hex_value(at(i)) >= 0)
            ++i;
        scan.end = i;
        // A bare `0x` has no digits and fails, with `end` behind the x.
        scan.ok = i > digits;
        scan.flags = k_number_hex;
        return scan;
    }
    bool mantissa_digits = false;
    // A leading zero stands alone. For `012` the scan succeeds with `end` at 1, and the caller
    // rejects the literal because a digit follows.
    if (at(i) == '0') {
        ++i;
        mantissa_digits = true;
    } else if (is_digit(at(i))) {
        while (is_digit(at(i)))
            ++i;
        mantissa_digits = true;
    } else if (!relaxed) {
        scan.end = i;
        return scan;
    }
    if (at(i) == '.') {
        // The point is looked at through `j` and taken only if it is allowed. Strict syntax needs
        // digits behind it, so `1.` ends before the point; relaxed syntax accepts `1.` and `.5`,
        // but not a point with no digit on either side.
        size_t const digits = i + 1;
        size_t j = digits;
        while (is_digit(at(j)))
            ++j;
        if (j > digits || (relaxed && mantissa_digits)) {
            i = j;
            mantissa_digits = true;
            scan.flags |= k_number_float;
        }
    }
    // Reached in relaxed syntax only, by a lone sign or point; strict syntax has already returned
    // above when the first digit is missing.
    if (!mantissa_digits) {
        scan.end = i;
        return scan;
    }
    if (at(i) == 'e' || at(i) == 'E') {
        size_t j = i + 1;
        if (at(j) == '+' || at(j) == '-')
            ++j;
        size_t const digits = j;
        while (is_digit(at(j)))
            ++j;
        // An exponent without digits fails the whole number: `1e+` stops with `end` at 3, behind
        // the sign.
        if (j == digits) {
            scan.end = j;
            return scan;
        }
        i = j;
        // An exponent makes the number a floating-point one even if its value is whole, so `1e2`
        // is decoded as the double 100.
        scan.flags |= k_number_float;
    }
    scan.end = i;
    scan.ok = true;
    return scan;
}

// What may not directly follow a number: it would make the literal something else ("01",
// "1.2.3", "12px").
bool continues_number(unsigned char c)
{
    // Signs are not included, so `1-2` lexes as the two numbers 1 and -2; refusing that sequence
    // is left to the reader of the tokens.
    return is_name_char(c) || c == '.' || c >= 0x80;
}

// Succeeds only if all of `digits` is consumed and fits in 64 bits; an empty view fails too. The
// caller removes any sign and the 0x prefix first.
bool parse_u64(std::string_view digits, int base, uint64_t& value)
{
    auto const result = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    return result.ec == std::errc() && result.ptr == digits.data() + digits.size();
}

// True when the decimal literal (sign removed) is too large for a double rather than too small.
bool overflows(std::string_view literal)
{
    // `std::from_chars` reports both cases with the same error, so the literal's decimal magnitude
    // is estimated from its text. It need not be exact: out-of-range doubles lie hundreds of
    // powers of ten away from 1 on either side.
    size_t i = 0;
    long long position = 0; // decimal exponent of the first significant digit, before the exponent part
    bool found = false;
    long long integer_digits = 0;
    while (i < literal.size() && is_digit(literal[i])) {
        // Leading zeros do not raise the magnitude, so counting starts at the first other digit:
        // 123 has three digits and position 2.
        if (found || literal[i] != '0') {
            found = true;
            ++integer_digits;
        }
        ++i;
    }
    if (found) {
        position = integer_digits - 1;
    } else if (i < literal.size() && literal[i] == '.') {
        ++i;
        long long zeros = 0;
        while (i < literal.size() && literal[i] == '0') {
            ++zeros;
            ++i;
        }
        // In 0.001 there are two zeros after the point, which puts the first significant digit at
        // position -3.
        position = -zeros - 1;
    }
    while (i < literal.size() && literal[i] != 'e' && literal[i] != 'E')
        ++i;
    long long exponent = 0;
    if (i < literal.size()) {
        ++i;
        bool negative = false;
        if (i < literal.size() && (literal[i] == '+' || literal[i] == '-'))
            negative = literal[i++] == '-';
        for (; i < literal.size(); ++i) {
            // Growth stops once the exponent reaches a billion, so it stays below ten billion
            // however many digits the literal has, and cannot overflow.
            if (exponent < 1'000'000'000)
                exponent = exponent * 10 + (literal[i] - '0');
        }
        if (negative)
            exponent = -exponent;
    }
    // `1e400` gives 0 + 400, too large; `0.001e-400` gives -3 - 400, too small.
    return position + exponent > 0;
}

// The value of the common literals, exactly, without the general conversion: an integer of at
// most 19 digits, and a decimal without exponent whose digits, point left out, make an integer
// below 2^53 with at most 22 of them after the point. Such a decimal is that integer divided by a
// power of ten, both exact doubles, so the one division rounds it correctly. Nothing when the
// literal has another form (the general path then reads and checks it).
std::optional<Value> simple_number(std::string_view literal)
{
    // The table ends at 1e22 because that is the last power of ten a double holds exactly; from
    // 1e23 on, the division would start from a rounded divisor.
    static constexpr double k_powers_of_ten[] = { 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12,
        1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22 };
    char const* p = literal.data();
    char const* const end = p + literal.size();
    bool const negative = p < end && *p == '-';
    if (negative)
        ++p;
    char const* const digits = p;
    uint64_t mantissa = 0;
    // The mantissa may wrap on a very long literal, but the digit count below then discards it.
    // Nineteen nines still fit in 64 bits.
    while (p < end && is_digit(*p))
        mantissa = mantissa * 10 + static_cast<uint64_t>(*p++ - '0');
    size_t const integer_digits = static_cast<size_t>(p - digits);
    // Literals that start with a plus sign or a point have no integer digits here and go to the
    // general path, as do those with a superfluous leading zero.
    if (integer_digits == 0 || integer_digits > 19 || (integer_digits > 1 && *digits == '0'))
        return {};
    if (p == end) {
        if (!negative)
            return Value(mantissa);
        // The lowest signed value, -2^63, is still accepted. Anything below it is left to the
        // general path, which makes a double of it.
        if (mantissa > uint64_t(1) << 63)
            return {};
        // Subtracting as unsigned wraps to the right bit pattern even for 2^63, where negating a
        // signed value would overflow. Note that `-0` becomes the integer 0, while `-0.0` below
        // keeps its sign as a double.
        return Value(static_cast<int64_t>(0 - mantissa));
    }
    if (*p != '.')
        return {};
    // At most 19 digits in all, so that the mantissa cannot wrap.
    char const* const fraction = ++p;
    size_t const most_fraction_digits = std::min<size_t>(22, 19 - integer_digits);
    while (p < end && is_digit(*p) && static_cast<size_t>(p - fraction) < most_fraction_digits)
        mantissa = mantissa * 10 + static_cast<uint64_t>(*p++ - '0');
    size_t const fraction_digits = static_cast<size_t>(p - fraction);
    // Leftover text means an exponent, too many digits or a foreign character. For 12.5 the
    // mantissa is 125 with one fraction digit, and 125 / 10 gives the value.
    if (p != end || fraction_digits == 0 || mantissa >= uint64_t(1) << 53)
        return {};
    double const number = static_cast<double>(mantissa) / k_powers_of_ten[fraction_digits];
    return Value(negative ? -number : number);
}

std::string code_point_name(uint32_t code_point)
{
    return fmt::format("U+{:04X}", code_point);
}

// The span is cut from `text` by the token's offsets, so both must belong together. An error with
// no branch of its own falls through to the general message at the end.
std::string describe(std::string_view text, Token const& token)
{
    std::string_view const span = text.substr(token.begin, token.size());
    switch (token.error) {
    case LexError::None:
        break;
    case LexError::UnexpectedCharacter: {
        auto const c = static_cast<unsigned char>(span.empty() ? 0 : span[0]);
        // Control characters would be invisible or disturb the message, so they are named by code
        // point, such as U+000A, instead of being quoted.
        if (c < 0x20 || c == 0x7F)
            return "unexpected character " + code_point_name(c);
        return fmt::format("unexpected character `{}`", quoted_excerpt(span));
    }
    case LexError::InvalidUtf8:
        return "invalid UTF-8";
    case LexError::UnterminatedString:
        return "unterminated string";
    case LexError::ControlCharacterInString:
        return fmt::format("unescaped control character {} in string",
            code_point_name(static_cast<unsigned char>(span.empty() ? 0 : span[0])));
    case LexError::InvalidEscape:
        return fmt::format("invalid escape `{}` in string", quoted_excerpt(span));
    case LexError::LoneSurrogate:
        return fmt::format("lone surrogate `{}` in string", quoted_excerpt(span));
    case LexError::InvalidNumber:
        return fmt::format("invalid number `{}`", quoted_excerpt(span));
    case LexError::UnterminatedComment:
        return "unterminated comment";
    }
    return "unreadable JSON";
}

}

// An end or error token is final: it is stored and the position stays put, so each later call to
// `next_packed` returns it again. Any other token moves the position to its end, where the next
// one begins.
Lexer::Packed Lexer::finish(Packed token)
{
    auto const kind = token.kind();
    if (kind == TokenKind::End || kind == TokenKind::Error) {
        m_stopped = true;
        m_last = token;
    } else {
        m_position = token.end();
    }
    return token;
}

Token Lexer::next()
{
    return unpack(next_packed());
}

Lexer::Packed Lexer::next_packed()
{
    if (m_stopped)
        return m_last;
    size_t const begin = m_position;
    // The end token is empty and lies at the end of the text, so a message about it points there.
    if (begin >= m_text.size())
        return finish(pack(TokenKind::End, LexError::None, 0, m_text.size(), m_text.size()));
    auto const c = static_cast<unsigned char>(m_text[begin]);
    auto single = [&](TokenKind kind) { return finish(pack(kind, LexError::None, 0, begin, begin + 1)); };
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
        return lex_whitespace(begin);
    case '{':
    case '}':
    case '[':
    case ']':
    case ':':
    case ',':
        return single(punctuation(c));
    case '"':
        return lex_string(begin);
    case '\'':
        // In strict syntax an apostrophe leaves the switch and is reported by `lex_other` as an
        // unexpected character; the slash, plus and point below behave the same way.
        if (m_syntax == Syntax::Relaxed)
            return lex_string(begin);
        break;
    case '/':
        if (m_syntax == Syntax::Relaxed)
            return lex_comment(begin);
        break;
    case '-':
        return lex_number(begin);
    case '+':
    case '.':
        if (m_syntax == Syntax::Relaxed)
            return lex_number(begin);
        break;
    default:
        // A byte order mark counts as whitespace only at the very start. This test must precede
        // the word test, since relaxed syntax would otherwise take the mark for the start of a
        // name.
        if (begin == 0 && m_text.starts_with("\xEF\xBB\xBF"))
            return lex_whitespace(begin);
        // Must come before the name test, which accepts digits as well.
        if (is_digit(c))
            return lex_number(begin);
        // Any name becomes a word token here, even in strict syntax; whether it is true, false or
        // null is decided later by `keyword_value`.
        if (is_name_char(c) || (c >= 0x80 && m_syntax == Syntax::Relaxed))
            return lex_word(begin);
        break;
    }
    return lex_other(begin);
}

[[gnu::flatten]] Token Lexer::next_significant()
{
    // Plain whitespace is skipped here without making tokens: it is most of a pretty-printed text.
    if (!m_stopped)
        m_position = skip_whitespace(m_text.data(), m_position, m_text.size());
    // Whitespace that follows a comment or a byte order mark still arrives as a token and is
    // dropped here. End and error tokens are returned, so the loop finishes.
    for (;;) {
        Packed const token = next_packed();
        auto const kind = token.kind();
        if (kind != TokenKind::Whitespace && kind != TokenKind::LineComment && kind != TokenKind::BlockComment)
            return unpack(token);
    }
}

// The two characters are hints that save the general dispatch when they match. A wrong guess does
// no harm: the token is the same one `next_significant` would return, and the whitespace already
// skipped is not scanned again.
[[gnu::flatten]] Token Lexer::next_significant_expecting(char likely, char other)
{
    if (!m_stopped) {
        size_t const at = skip_whitespace(m_text.data(), m_position, m_text.size());
        m_position = at;
        if (at < m_text.size()) {
            char const c = m_text[at];
            // A zero in `other` means there is no second guess; the extra test keeps a NUL byte in
            // the text from matching it.
            if (c == likely || (c == other && other != '\0')) {
                switch (c) {
                case '"':
                    return unpack(lex_string(at));
                case '{':
                case '}':
                case '[':
                case ']':
                case ':':
                case ',':
                    return unpack(finish(pack(punctuation(c), LexError::None, 0, at, at + 1)));
                // A hint that is neither a double quote nor punctuation takes the general way,
                // where the syntax is checked. The characters above mean the same in both
                // syntaxes.
                default:
                    break;
                }
            }
        }
    }
    return next_significant();
}

Lexer::Packed Lexer::lex_whitespace(size_t begin)
{
    size_t p = begin;
    // The mark is three bytes long and joins the token, so a text that holds nothing else yields
    // one whitespace token from 0 to 3.
    if (p == 0 && m_text.starts_with("\xEF\xBB\xBF"))
        p = 3;
    p = skip_whitespace(m_text.data(), p, m_text.size());
    return finish(pack(TokenKind::Whitespace, LexError::None, 0, begin, p));
}

Lexer::Packed Lexer::lex_comment(size_t begin)
{
    auto const* const data = reinterpret_cast<unsigned char const*>(m_text.data());
    auto const* const end = data + m_text.size();
    auto const* p = data + begin + 1;
    // A slash followed by anything else is no comment, and the slash alone becomes the unexpected
    // character.
    if (p == end || (*p != '/' && *p != '*'))
        return lex_other(begin);
    bool const block = *p == '*';
    ++p;
    for (;;) {
        if (p == end) {
            // The end of the text is a proper end for a line comment, but leaves a block comment
            // open; that error spans from its opening to the end.
            if (block)
                return finish(pack(TokenKind::Error, LexError::UnterminatedComment, 0, begin, m_text.size()));
            break;
        }
        unsigned char const c = *p;
        if (block && c == '*' && p + 1 < end && p[1] == '/') {
            p += 2;
            break;
        }
        // The line break stays outside the comment and begins the next whitespace token.
        if (!block && (c == '\n' || c == '\r'))
            break;
        // Comments are checked for valid UTF-8 too. The error token covers the bad byte alone, not
        // the comment around it.
        if (c >= 0x80) {
            size_t const n = utf8_sequence(p, end);
            if (n == 0) {
                size_t const at = p - data;
                return finish(pack(TokenKind::Error, LexError::InvalidUtf8, 0, at, at + 1));
            }
            p += n;
            continue;
        }
        ++p;
    }
    return finish(pack(block ? TokenKind::BlockComment : TokenKind::LineComment, LexError::None, 0, begin,
        static_cast<size_t>(p - data)));
}

// Only checks the literal; the content is decoded on demand. The flags travel with the token, and
// without `k_string_has_escapes` the bytes between the quotes already are the content. An error
// token covers the faulty part rather than the whole string.
Lexer::Packed Lexer::lex_string(size_t begin)
{
    StringScan const scan = scan_string<false>(m_text, begin, m_syntax, nullptr);
    if (scan.error != LexError::None)
        return finish(pack(TokenKind::Error, scan.error, scan.flags, scan.error_begin, scan.error_end));
    return finish(pack(TokenKind::String, LexError::None, scan.flags, begin, scan.end));
}

Lexer::Packed Lexer::lex_number(size_t begin)
{
    NumberScan const scan = scan_number(m_text, begin, m_syntax);
    size_t end = scan.end;
    auto at = [&](size_t i) -> unsigned char { return i < m_text.size() ? static_cast<unsigned char>(m_text[i]) : 0; };
    // A valid beginning is not enough: for `01` the scan succeeds after the zero, but the 1 that
    // follows makes the literal an error.
    if (scan.ok && !continues_number(at(end)))
        return finish(pack(TokenKind::Number, LexError::None, scan.flags, begin, end));
    // Take in the rest of what looks like the number, so that the message shows all of it.
    if (end == begin)
        ++end;
    // A sign is taken in only directly after an exponent letter, and setting bit 0x20 lets E count
    // as e. For `1.2e+3e-4` the scan stops at index 6, and the loop extends the span over `e-4`.
    while (continues_number(at(end)) || ((at(end) == '+' || at(end) == '-') && (at(end - 1) | 0x20) == 'e'))
        ++end;
    // Keep the span on character boundaries.
    while (end < m_text.size() && (at(end) & 0xC0) == 0x80)
        ++end;
    return finish(pack(TokenKind::Error, LexError::InvalidNumber, 0, begin, end));
}

Lexer::Packed Lexer::lex_word(size_t begin)
{
    auto const* const data = reinterpret_cast<unsigned char const*>(m_text.data());
    auto const* const end = data + m_text.size();
    auto const* p = data + begin;
    bool const relaxed = m_syntax == Syntax::Relaxed;
    while (p < end) {
        unsigned char const c = *p;
        if (is_name_char(c)) {
            ++p;
        } else if (c >= 0x80 && relaxed) {
            // The error token starts at the bad byte, so the part of the name before it is not
            // reported as a word.
            size_t const n = utf8_sequence(p, end);
            if (n == 0) {
                size_t const at = p - data;
                return finish(pack(TokenKind::Error, LexError::InvalidUtf8, 0, at, at + 1));
            }
            p += n;
        } else {
            break;
        }
    }
    return finish(pack(TokenKind::Word, LexError::None, 0, begin, static_cast<size_t>(p - data)));
}

Lexer::Packed Lexer::lex_other(size_t begin)
{
    auto const* const data = reinterpret_cast<unsigned char const*>(m_text.data());
    unsigned char const c = data[begin];
    size_t length = 1;
    // The error covers a whole character when the bytes form one, so the message can quote it;
    // otherwise it marks the single byte as invalid UTF-8.
    if (c >= 0x80) {
        length = utf8_sequence(data + begin, data + m_text.size());
        if (length == 0)
            return finish(pack(TokenKind::Error, LexError::InvalidUtf8, 0, begin, begin + 1));
    }
    return finish(pack(TokenKind::Error, LexError::UnexpectedCharacter, 0, begin, begin + length));
}

Result<void> decode_string_into(std::string_view literal, Syntax syntax, std::string& out)
{
    // The size is tested first, since reading the front of an empty view is not allowed, and one
    // lone quote cannot be both opening and closing.
    bool const quoted
        = literal.size() >= 2 && (literal.front() == '"' || (literal.front() == '\'' && syntax == Syntax::Relaxed));
    if (!quoted)
        return Error(fmt::format("`{}` is not a string literal", quoted_excerpt(literal)));
    // Content is appended to what `out` already holds. Its old length is kept so that a failure
    // can remove whatever was decoded before the error was found.
    size_t const before = out.size();
    StringScan const scan = scan_string<true>(literal, 0, syntax, &out);
    if (scan.error != LexError::None) {
        out.resize(before);
        return Error(describe(literal, { TokenKind::Error, scan.error, 0, scan.error_begin, scan.error_end }));
    }
    // The string closed before the literal ended. In `"a"b"` the scan ends at 3 of 5 bytes, so the
    // text is not one literal.
    if (scan.end != literal.size()) {
        out.resize(before);
        return Error(fmt::format("`{}` is not a string literal", quoted_excerpt(literal)));
    }
    return {};
}

Result<std::string> decode_string(std::string_view literal, Syntax syntax)
{
    std::string out;
    // No escape decodes to more bytes than it takes up, so this one reservation is enough for the
    // result.
    out.reserve(literal.size());
    TRY(decode_string_into(literal, syntax, out));
    return out;
}

// Meant for a string token that the lexer accepted from this same text under this same syntax.
// Errors are not reported: a token that is too short or reaches past the text appends nothing, and
// a faulty escape is skipped.
void decode_string_token(std::string_view text, Token const& token, Syntax syntax, std::string& out)
{
    if (token.size() < 2 || token.end > text.size())
        return;
    auto const* p = reinterpret_cast<unsigned char const*>(text.data()) + token.begin + 1;
    auto const* const end = reinterpret_cast<unsigned char const*>(text.data()) + token.end - 1;
    while (p < end) {
        // Jumps from one backslash to the next. UTF-8, quotes and control characters are not
        // looked at again, because `lex_string` has already checked them.
        auto const* const backslash = static_cast<unsigned char const*>(std::memchr(p, '\\', end - p));
        if (backslash == nullptr) {
            out.append(reinterpret_cast<char const*>(p), end - p);
            return;
        }
        out.append(reinterpret_cast<char const*>(p), backslash - p);
        Escape const escape = read_escape(backslash, end, syntax);
        if (escape.produces && escape.error == LexError::None)
            append_utf8(escape.code_point, out);
        // Moves on by at least one byte, so the loop ends whatever length comes back.
        p = backslash + std::max<size_t>(escape.length, 1);
    }
}

Result<Value> decode_number(std::string_view literal, Syntax syntax)
{
    if (auto simple = simple_number(literal))
        return std::move(*simple);
    NumberScan const scan = scan_number(literal, 0, syntax);
    // The scan may accept just a beginning, so its end must match the literal's. This also rules
    // out an empty literal before its first character is read below.
    if (literal.empty() || !scan.ok || scan.end != literal.size())
        return Error(fmt::format("invalid number `{}`", quoted_excerpt(literal)));
    auto out_of_range = [&] { return Error(fmt::format("number `{}` is out of range", quoted_excerpt(literal))); };

    bool const negative = literal.front() == '-';
    // The sign is removed because `std::from_chars` does not accept a plus, and both `parse_u64`
    // and `overflows` expect bare digits. It is put back on the result.
    std::string_view unsigned_part = literal;
    if (literal.front() == '-' || literal.front() == '+')
        unsigned_part.remove_prefix(1);

    if (scan.flags & k_number_hex) {
        uint64_t magnitude;
        // Hexadecimal literals have no fallback to a double: beyond 64 bits, or below -2^63, they
        // are out of range, whereas decimal integers are rounded.
        if (!parse_u64(unsigned_part.substr(2), 16, magnitude))
            return out_of_range();
        if (!negative)
            return Value(magnitude);
        if (magnitude > uint64_t(1) << 63)
            return out_of_range();
        return Value(static_cast<int64_t>(0 - magnitude));
    }
    if (!(scan.flags & k_number_float)) {
        uint64_t magnitude;
        // Integers of twenty digits come this way, as `simple_number` stops at nineteen.
        // 18446744073709551615 still fits and stays exact; one more, or -9223372036854775809, goes
        // on to the conversion below.
        if (parse_u64(unsigned_part, 10, magnitude)) {
            if (!negative)
                return Value(magnitude);
            if (magnitude <= uint64_t(1) << 63)
                return Value(static_cast<int64_t>(0 - magnitude));
        }
        // Too large for 64 bits: the nearest double.
    }
    double number = 0;
    auto const result = std::from_chars(unsigned_part.data(), unsigned_part.data() + unsigned_part.size(), number);
    if (result.ec == std::errc::result_out_of_range) {
        if (overflows(unsigned_part))
            return out_of_range();
        // A number too small for a double is accepted as zero, and a negative one becomes negative
        // zero; only one that is too large is an error.
        number = 0;
    } else if (result.ec != std::errc() || result.ptr != unsigned_part.data() + unsigned_part.size()) {
        return Error(fmt::format("invalid number `{}`", quoted_excerpt(literal)));
    }
    return Value(negative ? -number : number);
}

// The match is exact, including case. An empty result means the word is no keyword, which differs
// from a result that holds the null value.
std::optional<Value> keyword_value(std::string_view word)
{
    if (word == "true")
        return Value(true);
    if (word == "false")
        return Value(false);
    if (word == "null")
        return Value();
    return {};
}

// Walks the text from the start, so the cost grows with the offset. An offset beyond the text is
// treated as its end. Columns count characters, not bytes, because UTF-8 continuation bytes are
// passed over.
TextLocation locate(std::string_view text, size_t offset)
{
    TextLocation location;
    size_t const stop = std::min(offset, text.size());
    for (size_t i = 0; i < stop; ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r') {
            // A carriage return and line feed pair is one line break. In `a\r\nbc`, offset 4 lies
            // one line down at column 2.
            if (c == '\r' && i + 1 < stop && text[i + 1] == '\n')
                ++i;
            ++location.line;
            location.column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++location.column;
        }
    }
    return location;
}

std::string quoted_excerpt(std::string_view text)
{
    if (text.size() <= MAX_QUOTED_BYTES)
        return std::string(text);
    // Cut before a continuation byte's lead, so that the excerpt stays whole characters.
    size_t end = MAX_QUOTED_BYTES;
    // `text[end]` is the first byte cut off, and it exists because the text is longer than the
    // limit. If it continues a character, the cut moves back to that character's lead byte and
    // drops it whole.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end)) + "…";
}

// `text` must be the full text and `offset` count from its start, or the line and column would be
// wrong.
std::string message_at(std::string_view text, size_t offset, std::string_view message)
{
    TextLocation const location = locate(text, offset);
    return fmt::format("{} at line {} column {}", message, location.line, location.column);
}

// The location is where the token begins: for an unterminated string that is its opening quote,
// for a bad escape its backslash.
std::string describe_error(std::string_view text, Token const& token)
{
    return message_at(text, token.begin, describe(text, token));
}

}
