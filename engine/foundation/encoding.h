// Byte-to-text encodings: Base64 (RFC 4648) in its URL-safe form without padding, which names
// library images inside URLs, and in its standard form with padding, which carries image bytes
// in replies and on the clipboard; and percent-decoding of URL paths.
#pragma once

#include "foundation/error.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace encoding {

// URL-safe alphabet ("-" and "_" for 62 and 63), no padding.
std::string base64url(std::span<uint8_t const> bytes);
std::string base64url(std::string_view bytes);
// Refuses padding, any character outside the URL-safe alphabet, a length that cannot end a
// group (one character past a whole group) and unused low bits that are not zero, so each byte
// string has exactly one accepted text.
Result<std::string> base64url_decode(std::string_view text);

// Standard alphabet ("+" and "/"), padded with "=" to whole groups of four.
std::string base64(std::span<uint8_t const> bytes);
std::string base64(std::string_view bytes);
// Requires whole groups of four with "=" only as the last one or two characters; refuses other
// characters (white space included) and unused low bits that are not zero.
Result<std::string> base64_decode(std::string_view text);

// What percent_decode does with a "%" that is not followed by two hex digits.
enum class Malformed {
    Refuse, // the decoding fails
    Keep, // the "%" and what follows it are copied unchanged
};

// Turns every "%" followed by two hex digits (either case) into the byte they spell; other bytes
// are copied. The result is bytes: callers check UTF-8 and NUL themselves.
Result<std::string> percent_decode(std::string_view text, Malformed malformed = Malformed::Refuse);

// The value of a hexadecimal digit (either case), or -1 for any other character.
int hex_value(char c);

}
