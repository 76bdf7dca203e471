// Reading JSON text into a json::Value.
//
// read_strict accepts RFC 8259 JSON; read_relaxed also accepts what people write by hand:
// line and block comments, trailing commas in arrays and objects, single-quoted strings,
// unquoted property names, hexadecimal integers, a leading plus sign and bare leading or
// trailing decimal points. Every strict text reads to the same value in both.
//
// Both take UTF-8 only, allow whitespace (and a byte-order mark at the start) around the value
// and nothing else after it, and refuse containers nested deeper than k_max_nesting. Numbers
// follow decode_number (json_lexer.h). Errors say what was expected and where: "expected `:` at
// line 3 column 7".
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"

#include <cstddef>
#include <string_view>

namespace json {

// Arrays and objects may nest this deep; one more is refused.
inline constexpr size_t k_max_nesting = 1024;

enum class DuplicateKeys {
    KeepLast, // a key given twice in one object keeps its last value
    Refuse, // ... fails with "duplicate field `KEY`" (typed records)
};

Result<Value> read_strict(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::KeepLast);
Result<Value> read_relaxed(std::string_view text);

}
