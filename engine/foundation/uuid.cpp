/*
 * Makes, reads and prints 16-byte UUIDs. Parsing picks a written form by its prefix, brace or
 * length, then reads the digits into bytes; the text passed in and the start of the digits travel
 * along so that a bad character is reported at its offset in the caller's text. The
 * optional-returning parser wraps the checked one and drops the reason. Generation fills the bytes
 * at random and then overwrites the version and variant bits.
 */
#include "foundation/uuid.h"

#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/utf.h"

#include <fmt/format.h>

namespace uuid {

namespace {

constexpr std::string_view k_urn_prefix = "urn:uuid:";
constexpr size_t k_plain_length = 32;
constexpr size_t k_hyphenated_length = 36;

bool is_hyphen_position(size_t i)
{
    return i == 8 || i == 13 || i == 18 || i == 23;
}

// The character at `offset` of `text` for a message: the UTF-8 character when one starts there,
// else the byte in \xNN form.
std::string character_at(std::string_view text, size_t offset)
{
    // Takes in up to three continuation bytes, then drops bytes from the end until the rest
    // validates. For C3 A9 A9 the three-byte candidate fails and C3 A9 is returned.
    size_t end = offset + 1;
    while (end < text.size() && end - offset < 4 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80)
        ++end;
    for (; end > offset; --end) {
        auto const candidate = text.substr(offset, end - offset);
        if (utf::is_valid(candidate))
            return std::string(candidate);
    }
    return fmt::format("\\x{:02X}", static_cast<uint8_t>(text[offset]));
}

// Reads the 32 hex digits of `body`, which starts at byte `start` of `text`; hyphens stand at
// positions 8, 13, 18 and 23 when `hyphenated`.
Result<Bytes> read_digits(std::string_view text, size_t start, std::string_view body, bool hyphenated)
{
    // Must start at zero because digits are ORed in. Callers check the length first: 32
    // characters, or 36 less 4 hyphens, keep the index within 16 bytes.
    Bytes bytes {};
    size_t digit = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        if (hyphenated && is_hyphen_position(i)) {
            if (body[i] != '-')
                return Error(fmt::format(
                    "invalid UUID character `{}` at byte {}, expected `-`", character_at(text, start + i), start + i));
            continue;
        }
        int const value = encoding::hex_value(body[i]);
        if (value < 0)
            return Error(fmt::format("invalid UUID character `{}` at byte {}, expected a hex digit",
                character_at(text, start + i), start + i));
        // An even digit is the high half of its byte: `6` then `7` give 0x60 | 0x07 = 0x67.
        bytes[digit / 2] |= static_cast<uint8_t>(digit % 2 == 0 ? value << 4 : value);
        ++digit;
    }
    return bytes;
}

Result<Bytes> read_hyphenated(std::string_view text, size_t start)
{
    auto const body = text.substr(start);
    if (body.size() != k_hyphenated_length)
        return Error(
            fmt::format("invalid UUID length: expected 36 characters in the hyphenated form, found {}", body.size()));
    return read_digits(text, start, body, true);
}

}

Bytes v4_bytes()
{
    Bytes bytes;
    crypto::random_bytes(bytes);
    // Puts 4 in the version field and keeps the low half: 0xAB becomes 0x4B.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    // Sets the top two bits to 10, so 0xFF becomes 0xBF.
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

std::string v4()
{
    return format(v4_bytes());
}

Result<Bytes> parse_checked(std::string_view text)
{
    if (text.starts_with(k_urn_prefix))
        return read_hyphenated(text, k_urn_prefix.size());
    if (text.starts_with('{')) {
        if (!text.ends_with('}'))
            return Error("invalid UUID: an opening `{` needs a closing `}`");
        // Drops the closing brace alone; the opening one stays, so offsets in error messages still
        // match `text`.
        auto const inner = text.substr(0, text.size() - 1);
        return read_hyphenated(inner, 1);
    }
    if (text.size() == k_plain_length)
        return read_digits(text, 0, text, false);
    if (text.size() == k_hyphenated_length)
        return read_digits(text, 0, text, true);
    return Error(fmt::format(
        "invalid UUID length: expected 32 hex digits or 36 characters in the hyphenated form, found {}", text.size()));
}

std::optional<Bytes> parse(std::string_view text)
{
    auto result = parse_checked(text);
    if (result.is_error())
        return std::nullopt;
    return result.release_value();
}

std::string format(Bytes const& bytes)
{
    auto const digits = crypto::hex(bytes);
    std::string text;
    text.reserve(k_hyphenated_length);
    for (size_t i = 0; i < digits.size(); ++i) {
        // Counts digits, not output characters: hyphens before digits 8, 12, 16 and 20 land at
        // positions 8, 13, 18 and 23.
        if (i == 8 || i == 12 || i == 16 || i == 20)
            text += '-';
        text += digits[i];
    }
    return text;
}

int version(Bytes const& bytes)
{
    return bytes[6] >> 4;
}

}
