// The compatibility format: an older document without a "format" key whose "version" is "2.N"
// with N from 8 to 22. It has none of the native header rules; migration turns it into a lumora
// document.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"

#include <cstdint>
#include <string_view>

namespace legacy {

inline constexpr uint32_t SCHEMA_MAJOR = 2;
inline constexpr uint32_t OLDEST_SCHEMA_MINOR = 8;
inline constexpr uint32_t NEWEST_SCHEMA_MINOR = 22;

// Checks a compatibility document's header: no "format" key at all, and a "version" string
// from 2.8 to 2.22 (leading zeros allowed, so 2.08 is 2.8).
Result<void> validate(json::Value const& root);

// Reads one part of a version: an unsigned 32-bit decimal number, optionally after a "+".
// Refusals: "cannot parse integer from empty string", "invalid digit found in string" and
// "number too large to fit in target type".
Result<uint32_t> parse_version_part(std::string_view text);

}
