// Writing json::Value as text.
//
// Compact text is the canonical form that digests are taken of, so its rules never change: no
// whitespace; object keys in the value's order (ascending bytes); strings escape only `"`, `\`
// and characters below U+0020 (\b \f \n \r \t, the others as \u00xx with lowercase hex) and
// write everything else as it is; integers in decimal; doubles as format_double gives them.
#pragma once

#include "foundation/json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace json {

std::string write_compact(Value const& value);
// Appends to `out`.
void write_compact(Value const& value, std::string& out);
// The length of write_compact(value), measured without writing the text.
size_t compact_size(Value const& value);
// The length of one member's text in an object's compact text: its key in quotes, the colon and
// its value.
size_t compact_size(Member const& member);

// Two-space indentation, `"key": value`, one element or member per line, empty containers as
// [] and {}, no line break at the end.
std::string write_pretty(Value const& value);

// The shortest text that reads back as the same double, always recognisable as a double:
// "1.0", "0.1", "1e300", "5e-324", "1.5e-7", "1e16", "1000000000000000.0", "-0.0". The double
// must be finite.
std::string format_double(double number);

// A string literal with its quotes, escaped as in compact text.
std::string quote(std::string_view text);
void append_quoted(std::string_view text, std::string& out);

// `out` ends with `before` escaped as between a literal's quotes, from `at` on; makes it end with
// `after` escaped instead. Each byte escapes on its own, so the escapes of the bytes the two texts
// share at their start and at their end stay as they are and only the bytes between are escaped
// anew: those returned, from the end of the shared start to the start of the shared end. Nothing,
// with `out` unchanged, when the texts share less than half of `after`: escaping it whole is then
// as quick.
struct EscapedAnew {
    size_t from = 0;
    size_t to = 0;
};
std::optional<EscapedAnew> replace_escaped(
    std::string_view before, std::string_view after, std::string& out, size_t at);

// A compact object whose fields come out in the order the caller writes them, for typed
// records (journals, receipts, requests):
//     RecordWriter w;
//     w.field("version", Value(1));
//     w.field("receipts", receipts);
//     std::string text = std::move(w).finish();
// Values inside are written compact. The caller keeps field names distinct.
class RecordWriter {
public:
    RecordWriter();

    RecordWriter& field(std::string_view name, Value const& value);
    // A field whose value is already compact JSON text, such as another record's finish().
    RecordWriter& field_json(std::string_view name, std::string_view json_text);

    std::string finish() &&;

private:
    void begin_field(std::string_view name);

    std::string m_text;
    bool m_empty { true };
};

}
