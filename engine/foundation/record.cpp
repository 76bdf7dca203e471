/*
 * Checks JSON objects against a record's declared keys, converts their values to C++ types and
 * builds the text of each failure. The read functions test one value and return either the
 * converted value or an error. A Fields getter finds its key through lookup, passes the value to
 * such a reader and, on an error, hands it to fail with a rank taken from the key's position. The
 * lowest rank wins and finish returns it, so finish belongs after the last getter. Both the key
 * search and the ranks rely on an object's members being sorted by key.
 */
#include "foundation/record.h"

#include "foundation/json_lexer.h"

#include <algorithm>
#include <fmt/format.h>
#include <iterator>

namespace record {

namespace {

// ", expected `a`", ", expected `a` or `b`", ", expected one of `a`, `b`, `c`", or
// ", there are no {none}" for an empty list.
std::string expected_names(std::span<std::string_view const> names, std::string_view none)
{
    // Each form starts with its own comma, so callers append the result directly after the closing
    // backtick of the offending name.
    switch (names.size()) {
    case 0:
        return fmt::format(", there are no {}", none);
    case 1:
        return fmt::format(", expected `{}`", names[0]);
    case 2:
        return fmt::format(", expected `{}` or `{}`", names[0], names[1]);
    default: {
        std::string text = ", expected one of ";
        for (size_t i = 0; i < names.size(); ++i) {
            if (i > 0)
                text += ", ";
            fmt::format_to(std::back_inserter(text), "`{}`", names[i]);
        }
        return text;
    }
    }
}

// A string as a quoted literal: quotes, backslashes and control characters escaped, everything
// else as it is.
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F)
                fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned>(c));
            else
                out += c;
        }
    }
    out += '"';
    return out;
}

// Shortest round-trip text; a whole number keeps ".0" so that it reads as a float.
std::string float_text(double number)
{
    std::string text = fmt::format("{}", number);
    // Text made of digits and a minus sign alone gets the suffix, so "3" becomes "3.0". A point,
    // an exponent or the letters of inf and nan stop the match and leave the text alone.
    if (text.find_first_not_of("-0123456789") == std::string::npos)
        text += ".0";
    return text;
}

// Binary search, so the members must be in ascending byte order of their keys. `index` is written
// only when the key is found; on nullptr it keeps the caller's value.
json::Member const* find_member(std::span<json::Member const> members, std::string_view name, size_t& index)
{
    auto const found = std::lower_bound(members.begin(), members.end(), name,
        [](json::Member const& member, std::string_view key) { return member.key < key; });
    if (found == members.end() || found->key != name)
        return nullptr;
    index = static_cast<size_t>(found - members.begin());
    return &*found;
}

// The span points into the list's own array and is valid no longer than that array. The callers
// here format the names into a message before they return, so nothing keeps the span.
std::span<std::string_view const> as_span(std::initializer_list<std::string_view> names)
{
    return { names.begin(), names.size() };
}

}

Error missing_field(std::string_view name)
{
    return Error(fmt::format("missing field `{}`", json::quoted_excerpt(name)));
}

Error duplicate_field(std::string_view name)
{
    return Error(fmt::format("duplicate field `{}`", json::quoted_excerpt(name)));
}

Error unknown_field(std::string_view name, std::span<std::string_view const> expected)
{
    return Error(fmt::format("unknown field `{}`{}", json::quoted_excerpt(name), expected_names(expected, "fields")));
}

Error unknown_field(std::string_view name, std::initializer_list<std::string_view> expected)
{
    return unknown_field(name, as_span(expected));
}

Error unknown_variant(std::string_view name, std::span<std::string_view const> expected)
{
    return Error(
        fmt::format("unknown variant `{}`{}", json::quoted_excerpt(name), expected_names(expected, "variants")));
}

Error unknown_variant(std::string_view name, std::initializer_list<std::string_view> expected)
{
    return unknown_variant(name, as_span(expected));
}

Error invalid_type(json::Value const& value, std::string_view expected)
{
    return Error(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

Error invalid_value(json::Value const& value, std::string_view expected)
{
    return Error(fmt::format("invalid value: {}, expected {}", describe(value), expected));
}

Error invalid_length(size_t length, std::string_view expected)
{
    return Error(fmt::format("invalid length {}, expected {}", length, expected));
}

// Gives scalars with their content but arrays and objects by kind alone, so a message does not
// grow with the size of a container. Signed and unsigned integers read the same.
std::string describe(json::Value const& value)
{
    switch (value.kind()) {
    case json::Kind::Null:
        return "null";
    case json::Kind::Bool:
        return fmt::format("boolean `{}`", value.as_bool());
    case json::Kind::Unsigned:
        return fmt::format("integer `{}`", value.as_unsigned());
    case json::Kind::Signed:
        return fmt::format("integer `{}`", value.as_signed());
    case json::Kind::Float:
        return fmt::format("floating point `{}`", float_text(value.as_float()));
    case json::Kind::String:
        return "string " + quoted(json::quoted_excerpt(value.as_string()));
    case json::Kind::Array:
        return "sequence";
    case json::Kind::Object:
        return "map";
    }
    VERIFY_NOT_REACHED();
}

Result<std::string> read_string(json::Value const& value)
{
    if (!value.is_string())
        return invalid_type(value, k_expect_string);
    return std::string(value.as_string());
}

Result<bool> read_bool(json::Value const& value)
{
    if (!value.is_bool())
        return invalid_type(value, k_expect_bool);
    return value.as_bool();
}

Result<uint64_t> read_u64(json::Value const& value)
{
    if (value.is_unsigned())
        return value.as_unsigned();
    // The sign itself is not tested: whatever is held as signed is refused, so a non-negative
    // integer has to arrive as unsigned to be read here.
    if (value.is_signed())
        return invalid_value(value, k_expect_u64);
    return invalid_type(value, k_expect_u64);
}

Result<int64_t> read_i64(json::Value const& value)
{
    if (value.is_signed())
        return value.as_signed();
    if (value.is_unsigned()) {
        // Checked before the cast, which would otherwise wrap to a negative number:
        // 9223372036854775807 passes, 9223372036854775808 is an invalid value.
        if (value.as_unsigned() > uint64_t(INT64_MAX))
            return invalid_value(value, k_expect_i64);
        return static_cast<int64_t>(value.as_unsigned());
    }
    return invalid_type(value, k_expect_i64);
}

Result<double> read_f64(json::Value const& value)
{
    if (!value.is_number())
        return invalid_type(value, k_expect_f64);
    return *value.get_number();
}

Result<json::Value> read_object(json::Value const& value)
{
    if (!value.is_object())
        return invalid_type(value, k_expect_map);
    return value;
}

// Looks at the outer kind only; the elements are left for the caller to check.
Result<json::Value> read_array(json::Value const& value)
{
    if (!value.is_array())
        return invalid_type(value, k_expect_sequence);
    return value;
}

Result<std::vector<std::string>> read_strings(json::Value const& value)
{
    if (!value.is_array())
        return invalid_type(value, k_expect_sequence);
    std::vector<std::string> strings;
    strings.reserve(value.size());
    // The first item that is not a string ends the read, and its error becomes the result without
    // a position: ["a", 3] gives "invalid type: integer `3`, expected a string".
    for (auto const& item : value.as_array())
        strings.push_back(TRY(read_string(item)));
    return strings;
}

// Failure ranks: 0 for a value that is not an object, 1 + i for the i-th present key in
// ascending byte order, 1 + (number of keys) + d for the d-th declared key when it is missing.
Fields::Fields(
    json::Value value, std::string_view expecting, std::span<std::string_view const> declared, Unknown unknown)
    : m_declared(declared.begin(), declared.end())
{
    if (!value.is_object()) {
        fail(0, invalid_type(value, expecting));
        // An empty object keeps object() and the key search usable after the failure.
        m_object = json::Value::empty_object();
        return;
    }
    m_object = std::move(value);
    if (unknown == Unknown::Refuse) {
        auto const members = m_object.as_object();
        // Stopping at the first unknown key loses nothing, because members are visited in rank
        // order and a later one could not replace it.
        for (size_t i = 0; i < members.size(); ++i) {
            if (std::find(m_declared.begin(), m_declared.end(), members[i].key) == m_declared.end()) {
                fail(1 + i, unknown_field(members[i].key, m_declared));
                break;
            }
        }
    }
}

// Returns a copy and leaves the failure in place, so it can be called again. Called before the
// getters, it knows only of a wrong outer type or an unknown key.
Result<void> Fields::finish() const
{
    if (m_failure)
        return *m_failure;
    return {};
}

void Fields::fail(size_t rank, Error error)
{
    // The comparison is strict, so on equal ranks, as when one key is read twice, the earlier
    // failure stays.
    if (!m_failure || rank < m_failure_rank) {
        m_failure = std::move(error);
        m_failure_rank = rank;
    }
}

size_t Fields::declared_index(std::string_view name) const
{
    auto const found = std::find(m_declared.begin(), m_declared.end(), name);
    // Reading a key the record does not declare is a bug of the caller.
    VERIFY(found != m_declared.end());
    return static_cast<size_t>(found - m_declared.begin());
}

json::Value const* Fields::lookup(std::string_view name, Presence presence)
{
    // Done before any early return, so an undeclared name is caught even when the record has
    // already failed or lacks the key.
    size_t const declared = declared_index(name);
    // Nothing ranks below 0, so after a wrong outer type a missing-field error would be built only
    // to be dropped.
    if (m_failure && m_failure_rank == 0)
        return nullptr;
    auto const members = m_object.as_object();
    size_t index = 0;
    auto const* member = find_member(members, name, index);
    if (!member) {
        // With two keys present and the second declared key absent, the rank is 1 + 2 + 1 = 4,
        // behind the present keys' ranks 1 and 2. An absent Optional or Defaulted key records
        // nothing.
        if (presence == Presence::Required)
            fail(1 + members.size() + declared, missing_field(name));
        return nullptr;
    }
    // Null counts as absent for Optional alone. For Required and Defaulted it goes on to the
    // reader, which decides whether to refuse it.
    if (presence == Presence::Optional && member->value.is_null())
        return nullptr;
    // Points into m_object, which is not reassigned after construction, so the pointer lasts as
    // long as this reader stays in place.
    return &member->value;
}

// Searches again because lookup does not hand out the index. The key must be present, which holds
// for callers that got a value from lookup first.
void Fields::fail_at(std::string_view name, Error error)
{
    size_t index = 0;
    auto const* member = find_member(m_object.as_object(), name, index);
    VERIFY(member);
    fail(1 + index, std::move(error));
}

std::string Fields::required_string(std::string_view name)
{
    auto const* value = lookup(name, Presence::Required);
    return value ? take(name, read_string(*value)) : std::string();
}

// An empty result has two causes: the key is absent or null, which is no failure, or its value has
// the wrong type, which is kept for finish. The other optional getters that convert through a
// reader behave the same way.
std::optional<std::string> Fields::optional_string(std::string_view name)
{
    return optional(name, read_string);
}

bool Fields::required_bool(std::string_view name)
{
    auto const* value = lookup(name, Presence::Required);
    return value ? take(name, read_bool(*value)) : false;
}

std::optional<bool> Fields::optional_bool(std::string_view name)
{
    return optional(name, read_bool);
}

// The 0 returned on failure is indistinguishable from a real 0, so the result means something only
// once finish succeeds.
uint64_t Fields::required_u64(std::string_view name)
{
    auto const* value = lookup(name, Presence::Required);
    return value ? take(name, read_u64(*value)) : 0;
}

std::optional<uint64_t> Fields::optional_u64(std::string_view name)
{
    return optional(name, read_u64);
}

int64_t Fields::required_i64(std::string_view name)
{
    auto const* value = lookup(name, Presence::Required);
    return value ? take(name, read_i64(*value)) : 0;
}

std::optional<int64_t> Fields::optional_i64(std::string_view name)
{
    return optional(name, read_i64);
}

double Fields::required_f64(std::string_view name)
{
    auto const* value = lookup(name, Presence::Required);
    return value ? take(name, read_f64(*value)) : 0.0;
}

std::optional<double> Fields::optional_f64(std::string_view name)
{
    return optional(name, read_f64);
}

json::Value Fields::required_object(std::string_view name)
{
    auto const* value = lookup(name, Presence::Required);
    return value ? take(name, read_object(*value)) : json::Value::empty_object();
}

std::optional<json::Value> Fields::optional_object(std::string_view name)
{
    return optional(name, read_object);
}

json::Value Fields::required_array(std::string_view name)
{
    auto const* value = lookup(name, Presence::Required);
    return value ? take(name, read_array(*value)) : json::Value::empty_array();
}

std::optional<json::Value> Fields::optional_array(std::string_view name)
{
    return optional(name, read_array);
}

std::vector<std::string> Fields::required_strings(std::string_view name)
{
    auto const* value = lookup(name, Presence::Required);
    return value ? take(name, read_strings(*value)) : std::vector<std::string>();
}

// An absent key gives an empty list without a failure, while a present null reaches read_strings
// and fails with "invalid type: null, expected a sequence".
std::vector<std::string> Fields::defaulted_strings(std::string_view name)
{
    auto const* value = lookup(name, Presence::Defaulted);
    return value ? take(name, read_strings(*value)) : std::vector<std::string>();
}

// No reader runs, so a present key cannot fail here whatever its type; absence is the one failure
// this getter adds.
json::Value Fields::required_value(std::string_view name)
{
    auto const* value = lookup(name, Presence::Required);
    return value ? *value : json::Value();
}

std::optional<json::Value> Fields::optional_value(std::string_view name)
{
    auto const* value = lookup(name, Presence::Optional);
    if (!value)
        return std::nullopt;
    return *value;
}

}
