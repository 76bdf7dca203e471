/*
 * Converts bytes to Base64 text and back, and undoes percent escapes. Both Base64 forms run
 * through one encoder and one decoder; they differ in their alphabet, in the reverse table built
 * from it at compile time, and in padding, which the standard decoder strips before the shared
 * decoding. A refused text yields only an Error, not the bytes decoded up to that point.
 */
#include "foundation/encoding.h"

#include <array>
#include <fmt/format.h>

namespace encoding {

namespace {

constexpr char k_standard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char k_url_safe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr int8_t k_invalid = -1;

using DecodeTable = std::array<int8_t, 256>;

// Reverses an alphabet, so that decoding costs one lookup per character. The table is filled with
// k_invalid first because 0 is a real value, that of "A".
constexpr DecodeTable decode_table(char const* alphabet)
{
    DecodeTable table {};
    table.fill(k_invalid);
    for (int i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr DecodeTable k_standard_table = decode_table(k_standard);
constexpr DecodeTable k_url_safe_table = decode_table(k_url_safe);

std::string encode(std::span<uint8_t const> bytes, char const* alphabet, bool pad)
{
    // Five bytes make one whole group and a rest of 2: eight characters with padding, seven
    // without.
    size_t const whole = bytes.size() / 3;
    size_t const rest = bytes.size() - whole * 3;
    // Written in place into text of its final length: large images are encoded on every redraw.
    std::string text(whole * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1), '=');
    auto* out = text.data();
    auto const* in = bytes.data();
    for (size_t k = 0; k < whole; ++k, in += 3, out += 4) {
        // Three bytes form 24 bits, cut into four 6-bit indexes from the top: "Man" is 0x4D616E,
        // giving 19, 22, 5, 46 and so "TWFu".
        uint32_t const group = uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
        out[0] = alphabet[group >> 18];
        out[1] = alphabet[group >> 12 & 0x3F];
        out[2] = alphabet[group >> 6 & 0x3F];
        out[3] = alphabet[group & 0x3F];
    }
    // The missing bytes count as zero bits, and places not written here keep the "=" the text was
    // filled with. A single 0xFF gives indexes 63 and 48, so "/w==" in the standard form.
    if (rest == 1) {
        uint32_t const group = uint32_t(in[0]) << 16;
        out[0] = alphabet[group >> 18];
        out[1] = alphabet[group >> 12 & 0x3F];
    } else if (rest == 2) {
        uint32_t const group = uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8;
        out[0] = alphabet[group >> 18];
        out[1] = alphabet[group >> 12 & 0x3F];
        out[2] = alphabet[group >> 6 & 0x3F];
    }
    return text;
}

// Views the same memory without copying, so the span is good only as long as the bytes behind it.
std::span<uint8_t const> as_bytes(std::string_view bytes)
{
    return { reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size() };
}

Error invalid_character(size_t offset)
{
    return Error(fmt::format("invalid Base64 character at byte {}", offset));
}

// Decodes `text` without padding. A final partial group of 2 or 3 characters carries 1 or 2
// bytes; the bits it leaves unused must be zero.
Result<std::string> decode(std::string_view text, DecodeTable const& table)
{
    // A lone last character would carry 6 bits, too few for a byte.
    if (text.size() % 4 == 1)
        return Error("invalid Base64 length");
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    uint32_t group = 0;
    size_t filled = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        int8_t const value = table[static_cast<uint8_t>(text[i])];
        if (value == k_invalid)
            return invalid_character(i);
        group = group << 6 | static_cast<uint32_t>(value);
        if (++filled == 4) {
            bytes += static_cast<char>(group >> 16);
            bytes += static_cast<char>(group >> 8 & 0xFF);
            bytes += static_cast<char>(group & 0xFF);
            group = 0;
            filled = 0;
        }
    }
    // Two characters hold 12 bits, a byte and 4 spare ones: "/w" gives 0xFF0 and decodes to 0xFF,
    // while "/x" gives 0xFF1 and is refused.
    if (filled == 2) {
        if ((group & 0x0F) != 0)
            return Error(fmt::format("invalid last Base64 character at byte {}", text.size() - 1));
        bytes += static_cast<char>(group >> 4);
    } else if (filled == 3) {
        // Three characters hold 18 bits: two bytes and 2 spare bits.
        if ((group & 0x03) != 0)
            return Error(fmt::format("invalid last Base64 character at byte {}", text.size() - 1));
        bytes += static_cast<char>(group >> 10);
        bytes += static_cast<char>(group >> 2 & 0xFF);
    }
    return bytes;
}

}

std::string base64url(std::span<uint8_t const> bytes)
{
    return encode(bytes, k_url_safe, false);
}
std::string base64url(std::string_view bytes)
{
    return base64url(as_bytes(bytes));
}

Result<std::string> base64url_decode(std::string_view text)
{
    return decode(text, k_url_safe_table);
}

std::string base64(std::span<uint8_t const> bytes)
{
    return encode(bytes, k_standard, true);
}
std::string base64(std::string_view bytes)
{
    return base64(as_bytes(bytes));
}

Result<std::string> base64_decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return Error("invalid Base64 length");
    // Padding is cut only from the end, so offsets in the decoder's errors still fit the caller's
    // text. "/w==" leaves "/w", a partial group of two.
    size_t padding = 0;
    if (text.ends_with("=="))
        padding = 2;
    else if (text.ends_with('='))
        padding = 1;
    // A "=" anywhere but in the last two places is an invalid character of the body.
    return decode(text.substr(0, text.size() - padding), k_standard_table);
}

Result<std::string> percent_decode(std::string_view text, Malformed malformed)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        // An escape cut short by the end of the text, such as a final "%4", counts as malformed.
        int const high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        int const low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            if (malformed == Malformed::Refuse)
                return Error(fmt::format("invalid percent escape at byte {}", i));
            // Only the "%" is consumed; the next character is read afresh and may start an escape
            // itself: "%%41" becomes "%A".
            bytes += '%';
            continue;
        }
        bytes += static_cast<char>(high << 4 | low);
        // With the loop's own step this passes the whole escape, so a decoded "%" is not decoded
        // again: "%2541" becomes "%41".
        i += 2;
    }
    return bytes;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}
