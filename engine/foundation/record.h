// Typed records: the fixed JSON objects the engine reads (journals, receipts, requests,
// operations). Their failures use one set of messages, built only here:
//
//   missing field `target`
//   duplicate field `url`
//   unknown field `handle`, expected `target`
//   unknown field `x`, expected `a` or `b`
//   unknown field `x`, expected one of `a`, `b`, `c`
//   unknown variant `Delete`, expected one of `insert`, `update`, `delete`
//   invalid type: string "abc", expected u64
//   invalid value: integer `-1`, expected u64
//   invalid length 3, expected an array of four numbers
//
// Fields reads one record object. Its getters never stop the caller; each failure is kept with
// its place in the reading order, and finish() reports the first: a wrong outer type first, then
// the present keys in ascending byte order (an unknown key or a value of the wrong type), then
// the absent required keys in the declared order. Whatever order the getters are called in, the
// reported failure is the same.
//
//   record::Fields fields(value, "struct ImportEntry", k_import_entry_keys, record::Unknown::Refuse);
//   entry.parent = fields.required_string("parent");
//   entry.index = fields.optional_u64("index");
//   TRY(fields.finish());
//
// Getters return an empty value for a key that failed; only finish() says whether the record
// was read.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace record {

// The messages.
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
Error unknown_field(std::string_view name, std::span<std::string_view const> expected);
Error unknown_field(std::string_view name, std::initializer_list<std::string_view> expected);
Error unknown_variant(std::string_view name, std::span<std::string_view const> expected);
Error unknown_variant(std::string_view name, std::initializer_list<std::string_view> expected);
// "invalid type: {description of value}, expected {expected}"
Error invalid_type(json::Value const& value, std::string_view expected);
// "invalid value: {description of value}, expected {expected}": the type fits, the value not.
Error invalid_value(json::Value const& value, std::string_view expected);
// "invalid length {length}, expected {expected}"
Error invalid_length(size_t length, std::string_view expected);

// A value as the messages describe it: null, boolean `true`, integer `-3`, floating point `1.5`,
// string "x", sequence, map.
std::string describe(json::Value const& value);

// What the getters expect, as the messages name it.
inline constexpr std::string_view k_expect_string = "a string";
inline constexpr std::string_view k_expect_bool = "a boolean";
inline constexpr std::string_view k_expect_u64 = "u64";
inline constexpr std::string_view k_expect_i64 = "i64";
inline constexpr std::string_view k_expect_f64 = "f64";
inline constexpr std::string_view k_expect_map = "a map";
inline constexpr std::string_view k_expect_sequence = "a sequence";

// Checked conversions of one value, with the messages above (a negative integer read as u64, or
// an unsigned one above the i64 range read as i64, is an invalid value; any number is an f64).
Result<std::string> read_string(json::Value const& value);
Result<bool> read_bool(json::Value const& value);
Result<uint64_t> read_u64(json::Value const& value);
Result<int64_t> read_i64(json::Value const& value);
Result<double> read_f64(json::Value const& value);
Result<json::Value> read_object(json::Value const& value);
Result<json::Value> read_array(json::Value const& value);
Result<std::vector<std::string>> read_strings(json::Value const& value);

// Whether a record refuses keys it does not declare or passes over them.
enum class Unknown { Refuse, Skip };

class Fields {
public:
    // `value` must be an object, else the failure is "invalid type: …, expected {expecting}"
    // (e.g. "struct ImportEntry"). `declared` lists the record's keys in declared order: the
    // order of missing-field checks and of the names an unknown-field message offers. The reader
    // keeps the views, so the names themselves must outlive it (string literals do).
    Fields(json::Value value, std::string_view expecting, std::span<std::string_view const> declared, Unknown unknown);
    Fields(json::Value value, std::string_view expecting, std::initializer_list<std::string_view> declared,
        Unknown unknown)
        : Fields(
            std::move(value), expecting, std::span<std::string_view const>(declared.begin(), declared.size()), unknown)
    {
    }

    // The first failure, or success.
    Result<void> finish() const;
    bool failed() const { return m_failure.has_value(); }

    // Getters name a declared key. required_*: an absent key is a missing field. optional_*: an
    // absent key and null both give nothing. defaulted_*: an absent key gives an empty list, null
    // is refused like any other wrong type.
    std::string required_string(std::string_view name);
    std::optional<std::string> optional_string(std::string_view name);
    bool required_bool(std::string_view name);
    std::optional<bool> optional_bool(std::string_view name);
    uint64_t required_u64(std::string_view name);
    std::optional<uint64_t> optional_u64(std::string_view name);
    int64_t required_i64(std::string_view name);
    std::optional<int64_t> optional_i64(std::string_view name);
    double required_f64(std::string_view name);
    std::optional<double> optional_f64(std::string_view name);
    json::Value required_object(std::string_view name);
    std::optional<json::Value> optional_object(std::string_view name);
    json::Value required_array(std::string_view name);
    std::optional<json::Value> optional_array(std::string_view name);
    std::vector<std::string> required_strings(std::string_view name);
    std::vector<std::string> defaulted_strings(std::string_view name);
    // Any value; a present null is a value here.
    json::Value required_value(std::string_view name);
    std::optional<json::Value> optional_value(std::string_view name);

    // A key read by the caller's own reader (a nested record, a list of them, a value with its
    // own rules): `read` is a function of json::Value const& returning Result<T>, and its error is
    // kept unchanged at the key's place.
    template<typename Read>
    auto required(std::string_view name, Read&& read) ->
        typename std::invoke_result_t<Read, json::Value const&>::ValueType
    {
        using T = typename std::invoke_result_t<Read, json::Value const&>::ValueType;
        auto const* value = lookup(name, Presence::Required);
        if (!value)
            return T {};
        return take(name, read(*value));
    }
    template<typename Read>
    auto optional(std::string_view name, Read&& read)
        -> std::optional<typename std::invoke_result_t<Read, json::Value const&>::ValueType>
    {
        auto const* value = lookup(name, Presence::Optional);
        if (!value)
            return std::nullopt;
        auto result = read(*value);
        if (result.is_error()) {
            fail_at(name, result.release_error());
            return std::nullopt;
        }
        return result.release_value();
    }

    // The record object (an empty object when the value was not one).
    json::Value const& object() const { return m_object; }

private:
    enum class Presence { Required, Optional, Defaulted };

    // The value of a present key, or nullptr when absent (a missing field for a required key),
    // null for an optional key, or already failed.
    json::Value const* lookup(std::string_view name, Presence presence);
    size_t declared_index(std::string_view name) const;
    void fail_at(std::string_view name, Error error);
    void fail(size_t rank, Error error);

    template<typename T> T take(std::string_view name, Result<T> result)
    {
        if (result.is_error()) {
            fail_at(name, result.release_error());
            return T {};
        }
        return result.release_value();
    }

    json::Value m_object;
    std::vector<std::string_view> m_declared;
    std::optional<Error> m_failure;
    size_t m_failure_rank { 0 };
};

}
