// UUIDs: random version 4 identifiers for new documents, decks and idempotency keys, and the
// parser that checks a document's "documentId".
#pragma once

#include "foundation/error.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace uuid {

using Bytes = std::array<uint8_t, 16>;

// A random version 4 UUID (variant bits 10) in lowercase hyphenated form, 8-4-4-4-12.
std::string v4();
Bytes v4_bytes();

// Reads a UUID of any version written in one of four forms, hex digits in either case:
// hyphenated ("67e55044-10b1-426f-9247-bb680e5fe0c8"), plain 32 digits, the hyphenated form in
// braces ("{…}") or after the prefix "urn:uuid:". Anything else is refused.
std::optional<Bytes> parse(std::string_view text);
// The same, with the reason of a refusal, e.g. "invalid UUID character `g` at byte 3, expected a
// hex digit".
Result<Bytes> parse_checked(std::string_view text);

// Lowercase hyphenated form.
std::string format(Bytes const& bytes);

// The version field: the high four bits of byte 6.
int version(Bytes const& bytes);

}
