#include "foundation/json_lexer.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "support/matchers.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

using json::DuplicateKeys;
using json::Kind;
using json::Syntax;
using json::TokenKind;
using json::Value;

namespace {

std::string nested_arrays(size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// {"a":{"a":…{"a":0}…}} with `depth` objects.
std::string nested_objects(size_t depth)
{
    std::string text;
    for (size_t i = 0; i < depth; ++i)
        text += "{\"a\":";
    text += "0";
    text += std::string(depth, '}');
    return text;
}

// Strict texts exercising every construct, for comparing the two readers.
std::vector<std::string> strict_corpus()
{
    return {
        "null",
        "true",
        " false ",
        "0",
        "-0",
        "-0.0",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "1E+2",
        "1e-400",
        "123.456e-7",
        "\"\"",
        R"("\"\\\/\b\f\n\r\t\u0000\u001F\u00e9\uD83D\uDE00")",
        "\"caf\xC3\xA9 \xE6\x9D\xB1 \xF0\x9F\x9A\x80 \xE2\x80\xA8 \x7F\"",
        "\xEF\xBB\xBF[1]",
        "[]",
        "{}",
        "[[],{},[[]],{\"a\":{}}]",
        R"({"b":1,"a":2,"b":3,"":[null]})",
        R"({"z":{"y":[1,2,{"x":"w"}]},"a":[true,false]})",
        " \t\r\n[ 1 , 2 ]\r\n",
        nested_arrays(json::k_max_nesting),
        nested_objects(json::k_max_nesting),
    };
}

}

TEST(JsonReader, ReadsEveryKindOfValue)
{
    auto value
        = json::read_strict(R"({"n":null,"t":true,"f":false,"u":7,"s":-7,"d":0.5,"str":"x","a":[1,"two"],"o":{}})");
    ASSERT_THAT(value, IsOk());
    EXPECT_TRUE((*value)["n"].is_null());
    EXPECT_EQ((*value)["t"], Value(true));
    EXPECT_EQ((*value)["f"], Value(false));
    EXPECT_EQ((*value)["u"], Value(7));
    EXPECT_EQ((*value)["s"], Value(-7));
    EXPECT_EQ((*value)["d"], Value(0.5));
    EXPECT_EQ((*value)["str"], Value("x"));
    EXPECT_EQ((*value)["a"], Value::array({ Value(1), Value("two") }));
    EXPECT_EQ((*value)["o"], Value::empty_object());
    EXPECT_EQ(value->size(), 9u);
}

TEST(JsonReader, NumbersKeepTheirKind)
{
    struct Case {
        std::string_view text;
        Value expected;
    };
    Case const cases[] = {
        { "0", Value(0) },
        { "-0", Value(0) },
        { "18446744073709551615", Value(UINT64_MAX) },
        { "18446744073709551616", Value(18446744073709551616.0) },
        { "-1", Value(-1) },
        { "-9223372036854775808", Value(INT64_MIN) },
        { "-9223372036854775809", Value(-9223372036854775809.0) },
        { "1.0", Value(1.0) },
        { "1e2", Value(100.0) },
        { "-0.0", Value(-0.0) },
        { "0.1", Value(0.1) },
        { "5e-324", Value(5e-324) },
        { "1.7976931348623157e308", Value(1.7976931348623157e308) },
        // Too small for a double: zero, keeping the sign.
        { "1e-400", Value(0.0) },
        { "-1e-400", Value(-0.0) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        for (auto read : { &json::read_relaxed, +[](std::string_view t) { return json::read_strict(t); } }) {
            auto value = read(c.text);
            ASSERT_THAT(value, IsOk());
            EXPECT_EQ(value->kind(), c.expected.kind());
            EXPECT_EQ(*value, c.expected);
            if (c.expected.is_float()) {
                EXPECT_EQ(std::signbit(value->as_float()), std::signbit(c.expected.as_float()));
            }
        }
    }
}

// Plain decimals take a shorter way to their double than other forms: on both sides of where
// that way ends (19 digits, a mantissa of 2^53, 22 decimals), each must still be the nearest
// double, as the general conversion gives it.
TEST(JsonReader, DecimalsReadToTheNearestDouble)
{
    std::string_view const literals[] = {
        "0.5",
        "-0.5",
        "0.30000000000000004",
        "461.6",
        "9007199254740991.5",
        "900719925474099.1",
        "900719925474099.3",
        "9007199254740993.0",
        "1234567890123456789.0",
        "0.1234567890123456789",
        "0.0000000000000000000001",
        "0.00000000000000000000001",
        "0.0000000000000000000000000000001",
        "123456789012345678.5",
        "-0.9999999999999999999",
        "4503599627370497.5",
        // Their digits make 2^64 + 5: too many for a 64-bit mantissa.
        "1844674407370955.1621",
        "0.18446744073709551621",
        "1.00000000000000011102230246251565404236316680908203125",
    };
    for (auto const literal : literals) {
        SCOPED_TRACE(literal);
        std::string_view const digits = literal.substr(literal.front() == '-' ? 1 : 0);
        double nearest = 0;
        ASSERT_EQ(std::from_chars(digits.data(), digits.data() + digits.size(), nearest).ec, std::errc());
        Value const expected(literal.front() == '-' ? -nearest : nearest);
        for (auto read : { &json::read_relaxed, +[](std::string_view t) { return json::read_strict(t); } }) {
            auto value = read(literal);
            ASSERT_THAT(value, IsOk());
            ASSERT_TRUE(value->is_float());
            EXPECT_EQ(std::bit_cast<uint64_t>(value->as_float()), std::bit_cast<uint64_t>(expected.as_float()));
        }
    }
    // Nineteen digits are an integer still; a negative one beyond the signed range a double.
    EXPECT_EQ(*json::read_strict("9999999999999999999"), Value(uint64_t(9999999999999999999u)));
    EXPECT_EQ(*json::read_strict("-9223372036854775809"), Value(-9223372036854775809.0));
    EXPECT_EQ(*json::read_strict("-9999999999999999999"), Value(-9999999999999999999.0));
    EXPECT_EQ(*json::read_strict("[-0]"), Value::array({ Value(0) }));
}

TEST(JsonReader, RefusesNumbersThatCannotBeWrittenBack)
{
    struct Case {
        std::string_view text;
        std::string_view strict;
        std::string_view relaxed;
    };
    Case const cases[] = {
        { "[1e400]", "number `1e400` is out of range at line 1 column 2",
            "number `1e400` is out of range at line 1 column 2" },
        { "-1.5e309", "number `-1.5e309` is out of range at line 1 column 1",
            "number `-1.5e309` is out of range at line 1 column 1" },
        { "1.7976931348623159e308", "number `1.7976931348623159e308` is out of range at line 1 column 1",
            "number `1.7976931348623159e308` is out of range at line 1 column 1" },
        { "NaN", "invalid value `NaN` at line 1 column 1", "invalid value `NaN` at line 1 column 1" },
        { "[Infinity]", "invalid value `Infinity` at line 1 column 2", "invalid value `Infinity` at line 1 column 2" },
        { "-Infinity", "invalid number `-Infinity` at line 1 column 1",
            "invalid number `-Infinity` at line 1 column 1" },
        { "+Infinity", "unexpected character `+` at line 1 column 1", "invalid number `+Infinity` at line 1 column 1" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_THAT(json::read_strict(c.text), FailsWith(std::string(c.strict)));
        EXPECT_THAT(json::read_relaxed(c.text), FailsWith(std::string(c.relaxed)));
    }
    // An integer too large for 64 bits becomes a double, so it is refused only beyond that range;
    // the message quotes its first 64 bytes.
    std::string const huge = "1" + std::string(400, '0');
    std::string const message = "number `1" + std::string(63, '0') + "…` is out of range at line 1 column 1";
    EXPECT_THAT(json::read_strict(huge), FailsWith(message));
    EXPECT_THAT(json::read_relaxed(huge), FailsWith(message));
}

TEST(JsonReader, QuotesAtMostTheStartOfABadToken)
{
    // A bad token of any size comes back as its first 64 bytes and an ellipsis, cut before a
    // character that would not fit whole.
    std::string const word(1'000'000, 'x');
    std::string const accented = "1e" + std::string(61, '0') + "é" + std::string(10, 'x');
    struct Case {
        std::string name;
        std::string text;
        std::string error;
    };
    Case const cases[] = {
        { "a word of exactly 64 bytes", std::string(64, 'x'),
            "invalid value `" + std::string(64, 'x') + "` at line 1 column 1" },
        { "a word one byte longer", std::string(65, 'x'),
            "invalid value `" + std::string(64, 'x') + "…` at line 1 column 1" },
        { "a megabyte word", "[" + word + "]", "invalid value `" + std::string(64, 'x') + "…` at line 1 column 2" },
        { "a number cut inside a character", accented,
            "invalid number `1e" + std::string(61, '0') + "…` at line 1 column 1" },
        { "a duplicate key", "{\"" + word + "\":1,\"" + word + "\":2}",
            "duplicate field `" + std::string(64, 'x') + "…`" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(json::read_strict(c.text, json::DuplicateKeys::Refuse), FailsWith(c.error));
    }
}

TEST(JsonReader, RefusesMalformedNumbers)
{
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    Case const cases[] = {
        { "[01]", "invalid number `01` at line 1 column 2" },
        { "[1.]", "invalid number `1.` at line 1 column 2" },
        { "[1e]", "invalid number `1e` at line 1 column 2" },
        { "[1e+]", "invalid number `1e+` at line 1 column 2" },
        { "[-]", "invalid number `-` at line 1 column 2" },
        { "[1.2.3]", "invalid number `1.2.3` at line 1 column 2" },
        { "[12px]", "invalid number `12px` at line 1 column 2" },
        { "[0x1F]", "invalid number `0x1F` at line 1 column 2" },
        { "[--1]", "invalid number `-` at line 1 column 2" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_THAT(json::read_strict(c.text), FailsWith(std::string(c.error)));
    }
}

TEST(JsonReader, DecodesEscapes)
{
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    Case const cases[] = {
        { R"("\"\\\/")", "\"\\/" },
        { R"("\b\f\n\r\t")", "\b\f\n\r\t" },
        { R"("\u0000")", std::string_view("\0", 1) },
        { R"("\u001f\u007F")", "\x1F\x7F" },
        { R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9" },
        { R"("\u20AC")", "\xE2\x82\xAC" },
        { R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80" },
        { R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF" },
        { R"("a\nb\u0041c")", "a\nbAc" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = json::read_strict(c.text);
        ASSERT_THAT(value, IsOk());
        EXPECT_EQ(value->as_string(), c.expected);
        auto relaxed = json::read_relaxed(c.text);
        ASSERT_THAT(relaxed, IsOk());
        EXPECT_EQ(*relaxed, *value);
    }
}

TEST(JsonReader, RefusesMalformedStrings)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view error;
    };
    Case const cases[] = {
        { "lone high surrogate", R"(["\ud800"])", "lone surrogate `\\ud800` in string at line 1 column 3" },
        { "lone low surrogate", R"("\uDC00")", "lone surrogate `\\uDC00` in string at line 1 column 2" },
        { "high surrogate then other escape", R"("\ud800\u0041")",
            "lone surrogate `\\ud800` in string at line 1 column 2" },
        { "two high surrogates", R"("\ud800\ud800")", "lone surrogate `\\ud800` in string at line 1 column 2" },
        { "unknown escape", R"("a\q")", "invalid escape `\\q` in string at line 1 column 3" },
        { "short unicode escape", R"("\u12")", "invalid escape `\\u12` in string at line 1 column 2" },
        { "escaped quote of the other kind", R"("\'")", "invalid escape `\\'` in string at line 1 column 2" },
        { "raw line feed", "\"a\nb\"", "unescaped control character U+000A in string at line 1 column 3" },
        { "raw tab", "\"\t\"", "unescaped control character U+0009 in string at line 1 column 2" },
        { "raw NUL", std::string_view("\"\0\"", 3), "unescaped control character U+0000 in string at line 1 column 2" },
        { "unterminated", "[\"abc", "unterminated string at line 1 column 2" },
        { "unterminated after a backslash", "\"abc\\", "unterminated string at line 1 column 1" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(json::read_strict(c.text), FailsWith(std::string(c.error)));
    }
}

TEST(JsonReader, RefusesInvalidUtf8Everywhere)
{
    struct Case {
        std::string_view name;
        std::string_view bytes;
    };
    Case const cases[] = {
        { "overlong slash", "\xC0\xAF" },
        { "overlong two-byte", "\xC1\xBF" },
        { "overlong three-byte", "\xE0\x80\xAF" },
        { "overlong four-byte", "\xF0\x80\x80\xAF" },
        { "encoded high surrogate", "\xED\xA0\x80" },
        { "encoded low surrogate", "\xED\xBF\xBF" },
        { "beyond U+10FFFF", "\xF4\x90\x80\x80" },
        { "truncated two-byte", "\xC3" },
        { "truncated three-byte", "\xE6\x9D" },
        { "truncated four-byte", "\xF0\x9F\x9A" },
        { "lone continuation byte", "\x80" },
        { "byte F5", "\xF5\x80\x80\x80" },
        { "byte FE", "\xFE" },
        { "byte FF", "\xFF" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const bytes(c.bytes);
        // The faulty byte is the first of the sequence, after `"ab` or `[`.
        EXPECT_THAT(json::read_strict("\"ab" + bytes + "\""), FailsWith("invalid UTF-8 at line 1 column 4"));
        EXPECT_THAT(json::read_relaxed("'ab" + bytes + "'"), FailsWith("invalid UTF-8 at line 1 column 4"));
        EXPECT_THAT(json::read_strict("[" + bytes + "]"), FailsWith("invalid UTF-8 at line 1 column 2"));
        EXPECT_THAT(json::read_relaxed("{a" + bytes + ":1}"), FailsWith("invalid UTF-8 at line 1 column 3"));
        EXPECT_THAT(json::read_relaxed("[1] // " + bytes), FailsWith("invalid UTF-8 at line 1 column 8"));
        EXPECT_THAT(json::read_relaxed("/* " + bytes + " */ 1"), FailsWith("invalid UTF-8 at line 1 column 4"));
    }
}

TEST(JsonReader, TakesWellFormedUtf8AsItIs)
{
    std::string const text
        = "\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x80\xA8 \x7F \xEF\xBF\xBF \xF4\x8F\xBF\xBF\"";
    auto value = json::read_strict(text);
    ASSERT_THAT(value, IsOk());
    EXPECT_EQ(value->as_string(), text.substr(1, text.size() - 2));
}

// Strings are scanned many bytes at a time: whatever the offset of the byte that ends a string
// or spoils it, within a block or across two, the reader must stop there.
TEST(JsonReader, LongStringsEndAndFailWhereTheirBytesSay)
{
    struct Case {
        std::string_view name;
        std::string_view insert;
        std::string_view error; // empty when the string reads
    };
    Case const cases[] = {
        { "two-byte character", "\xC3\xA9", "" },
        { "three-byte character", "\xE6\x9D\xB1", "" },
        { "four-byte character", "\xF0\x9F\x9A\x80", "" },
        { "escape", "\\n", "" },
        { "control character", "\x01", "unescaped control character U+0001 in string at line 1 column {}" },
        { "lone continuation byte", "\x80", "invalid UTF-8 at line 1 column {}" },
        { "encoded surrogate", "\xED\xA0\x80", "invalid UTF-8 at line 1 column {}" },
        { "truncated before the quote", "\xE6\x9D", "invalid UTF-8 at line 1 column {}" },
        { "unknown escape", "\\q", "invalid escape `\\q` in string at line 1 column {}" },
    };
    std::string const before = "\xD0\xB4" + std::string(40, 'a');
    for (auto const& c : cases) {
        for (size_t at = 0; at < 40; ++at) {
            if (at == 1)
                continue; // inside the Cyrillic letter
            SCOPED_TRACE(fmt::format("{} after {} bytes", c.name, at));
            std::string const content = before.substr(0, at) + std::string(c.insert) + std::string(at % 7, 'b');
            std::string const text = "[\"" + content + "\"]";
            // The column counts characters: the Cyrillic letter at the start is one.
            size_t const column = 3 + (at == 0 ? 0 : at - 1);
            if (c.error.empty()) {
                auto value = json::read_strict(text);
                ASSERT_THAT(value, IsOk());
                EXPECT_EQ((*value)[0].as_string(), json::decode_string("\"" + content + "\"", Syntax::Strict).value());
            } else {
                EXPECT_THAT(json::read_strict(text), FailsWith(fmt::format(fmt::runtime(c.error), column)));
                EXPECT_THAT(json::read_relaxed(text), FailsWith(fmt::format(fmt::runtime(c.error), column)));
            }
        }
    }
}

// Keys are gathered as written and the object built once they are all in: in order, out of order,
// with escapes, or given twice.
TEST(JsonReader, ObjectsHoldTheirKeysInByteOrderHoweverWritten)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        Value expected;
    };
    Case const cases[] = {
        { "ascending", R"({"a": 1, "b": 2, "c": 3})", Value::object({ { "a", 1 }, { "b", 2 }, { "c", 3 } }) },
        { "descending", R"({"c": 3, "b": 2, "a": 1})", Value::object({ { "a", 1 }, { "b", 2 }, { "c", 3 } }) },
        { "escaped keys in order", R"({"\u0061": 1, "a\n": 2, "b": {"\u00e9": [], "z": {}}})",
            Value::object({ { "a", 1 }, { "a\n", 2 },
                { "b", Value::object({ { "z", Value::empty_object() }, { "\xC3\xA9", Value::empty_array() } }) } }) },
        { "escaped keys out of order", R"({"\u0062": 1, "a": {"y": 1, "\u0078": 2}})",
            Value::object({ { "a", Value::object({ { "x", 2 }, { "y", 1 } }) }, { "b", 1 } }) },
        { "prefix keys", R"({"ab": 1, "a": 2, "": 3})", Value::object({ { "", 3 }, { "a", 2 }, { "ab", 1 } }) },
        { "repeated key keeps the last", R"({"b": 1, "a": 2, "b": 3})", Value::object({ { "a", 2 }, { "b", 3 } }) },
        { "keys alike in their first eight bytes", R"({"abcdefgh": 1, "abcdefgh1": 2, "abcdefgi": 3})",
            Value::object({ { "abcdefgh", 1 }, { "abcdefgh1", 2 }, { "abcdefgi", 3 } }) },
        { "keys alike in their first eight bytes, out of order", R"({"abcdefgh1": 2, "abcdefgh": 1})",
            Value::object({ { "abcdefgh", 1 }, { "abcdefgh1", 2 } }) },
        { "keys with NUL bytes in order", R"({"ab": 1, "ab\u0000": 2, "ab\u0000c": 3, "ab\u0001": 4})",
            Value::object(
                { { "ab", 1 }, { std::string("ab\0", 3), 2 }, { std::string("ab\0c", 4), 3 }, { "ab\1", 4 } }) },
        { "keys with NUL bytes out of order", R"({"ab\u0000": 2, "ab": 1, "ab\u0001": 4, "ab\u0000c": 3})",
            Value::object(
                { { "ab", 1 }, { std::string("ab\0", 3), 2 }, { std::string("ab\0c", 4), 3 }, { "ab\1", 4 } }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto read : { &json::read_relaxed, +[](std::string_view t) { return json::read_strict(t); } }) {
            auto value = read(c.text);
            ASSERT_THAT(value, IsOk());
            EXPECT_EQ(*value, c.expected);
        }
    }
}

TEST(JsonReader, RelaxationsAreRelaxedOnly)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view relaxed; // the value, written compact
        std::string_view strict; // the strict reader's error
    };
    Case const cases[] = {
        { "line comment", "// note\n[1]", "[1]", "unexpected character `/` at line 1 column 1" },
        { "line comment at the end", "[1] // note", "[1]", "unexpected character `/` at line 1 column 5" },
        { "block comment", "[1 /* a\n b */, 2]", "[1,2]", "unexpected character `/` at line 1 column 4" },
        { "trailing comma in array", "[1, 2,]", "[1,2]", "expected a value at line 1 column 7" },
        { "trailing comma in object", R"({"a": 1,})", R"({"a":1})", "expected a property name at line 1 column 9" },
        { "nested trailing commas", "[[1,],{\"a\":[],},]", R"([[1],{"a":[]}])", "expected a value at line 1 column 5" },
        { "single-quoted string", "['it\\'s \"x\"']", R"(["it's \"x\""])",
            "unexpected character `'` at line 1 column 2" },
        { "single-quoted name", "{'a': 1}", R"({"a":1})", "unexpected character `'` at line 1 column 2" },
        { "unquoted name", "{a: 1}", R"({"a":1})", "expected a property name at line 1 column 2" },
        { "unquoted names of every kind", "{$a_1: 1, _: 2, caf\xC3\xA9: 3, true: 4}",
            "{\"$a_1\":1,\"_\":2,\"caf\xC3\xA9\":3,\"true\":4}", "expected a property name at line 1 column 2" },
        { "hexadecimal", "[0x1F, 0XfF, -0x1F, 0xFFFFFFFFFFFFFFFF, -0x8000000000000000]",
            "[31,255,-31,18446744073709551615,-9223372036854775808]", "invalid number `0x1F` at line 1 column 2" },
        { "leading plus", "[+1, +1.5, +0x10]", "[1,1.5,16]", "unexpected character `+` at line 1 column 2" },
        { "leading decimal point", "[.5, -.5, +.5e1]", "[0.5,-0.5,5.0]",
            "unexpected character `.` at line 1 column 2" },
        { "trailing decimal point", "[5., -5., 5.e1]", "[5.0,-5.0,50.0]", "invalid number `5.` at line 1 column 2" },
        { "relaxed escapes", R"(["\'\v\0\x41\x7e"])", R"(["'\u000b\u0000A~"])",
            "invalid escape `\\'` in string at line 1 column 3" },
        { "escaped line break", "['a\\\nb', 'c\\\r\nd']", R"(["ab","cd"])",
            "unexpected character `'` at line 1 column 2" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto relaxed = json::read_relaxed(c.text);
        ASSERT_THAT(relaxed, IsOk());
        EXPECT_EQ(json::write_compact(*relaxed), c.relaxed);
        EXPECT_THAT(json::read_strict(c.text), FailsWith(std::string(c.strict)));
    }
}

TEST(JsonReader, RelaxedReaderStillRefuses)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view error;
    };
    Case const cases[] = {
        { "hexadecimal beyond 64 bits", "0x10000000000000000",
            "number `0x10000000000000000` is out of range at line 1 column 1" },
        { "negative hexadecimal beyond 64 bits", "-0x8000000000000001",
            "number `-0x8000000000000001` is out of range at line 1 column 1" },
        { "hexadecimal without digits", "[0x]", "invalid number `0x` at line 1 column 2" },
        { "hexadecimal fraction", "0x1.8", "invalid number `0x1.8` at line 1 column 1" },
        { "lone decimal point", "[.]", "invalid number `.` at line 1 column 2" },
        { "leading zero", "007", "invalid number `007` at line 1 column 1" },
        { "two commas", "[1,,2]", "expected a value at line 1 column 4" },
        { "comma alone", "[,]", "expected a value at line 1 column 2" },
        { "name starting with a digit", "{1a: 2}", "invalid number `1a` at line 1 column 2" },
        { "unknown word as a value", "[yes]", "invalid value `yes` at line 1 column 2" },
        { "unterminated block comment", "[1] /* never closed", "unterminated comment at line 1 column 5" },
        { "single slash", "[1] / 2", "unexpected character `/` at line 1 column 5" },
        { "escaped zero before a digit", R"('\01')", "invalid escape `\\01` in string at line 1 column 2" },
        { "short hex escape", R"('\x4')", "invalid escape `\\x4` in string at line 1 column 2" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(json::read_relaxed(c.text), FailsWith(std::string(c.error)));
    }
}

TEST(JsonReader, RelaxedAgreesWithStrictOnStrictInput)
{
    for (auto const& text : strict_corpus()) {
        SCOPED_TRACE(text.substr(0, 60));
        auto strict = json::read_strict(text);
        ASSERT_THAT(strict, IsOk());
        auto relaxed = json::read_relaxed(text);
        ASSERT_THAT(relaxed, IsOk());
        EXPECT_EQ(*relaxed, *strict);
        EXPECT_EQ(json::write_compact(*relaxed), json::write_compact(*strict));
    }
}

TEST(JsonReader, LargeTextsReadLikeSmallOnes)
{
    // Large texts share the values of recurring short strings: many distinct ones, colliding in
    // the sharing table, must still come back right.
    std::vector<Value> items;
    std::string text = "[";
    for (int i = 0; i < 40000; ++i) {
        std::string const s = "s" + std::to_string(i % 4000) + (i % 3 == 0 ? "\\n" : "");
        items.push_back(Value(json::decode_string("\"" + s + "\"", Syntax::Strict).value()));
        text += (i > 0 ? ",\"" : "\"") + s + "\"";
    }
    text += "]";
    ASSERT_GT(text.size(), 64u * 1024);
    auto const expected = Value::array(std::move(items));
    for (auto read : { &json::read_relaxed, +[](std::string_view t) { return json::read_strict(t); } }) {
        auto value = read(text);
        ASSERT_THAT(value, IsOk());
        EXPECT_EQ(*value, expected);
    }
}

// A read's containers and long strings go together, with the last value held from them: every
// part kept here must stay whole once the root and the rest are gone, whether it was kept alone,
// inside a container built afterwards, or by an edit of the root, and whichever thread let go of
// the root.
TEST(JsonReader, PartsOfAReadOutliveTheRestOfIt)
{
    std::string const text = R"({"list": [1, [2, "a string too long to be held inline"], {}, []],)"
                             R"( "member name longer than fourteen": "another string too long to be inline",)"
                             R"( "unsorted": {"z": [], "a": "a third string, long enough too", "z": {"k": 1}}})";
    auto const other = [](Value const& root) { return root["list"][1]; };
    struct Case {
        std::string_view name;
        std::function<Value(Value const&)> keep;
        std::string_view expected;
    };
    Case const cases[] = {
        { "an array", [](Value const& root) { return root["list"]; },
            R"([1,[2,"a string too long to be held inline"],{},[]])" },
        { "a long string", [](Value const& root) { return root["member name longer than fourteen"]; },
            R"("another string too long to be inline")" },
        { "an unsorted object", [](Value const& root) { return root["unsorted"]; },
            R"({"a":"a third string, long enough too","z":{"k":1}})" },
        { "inside a new container",
            [&](Value const& root) {
                return Value::array({ other(root), Value(3) });
            },
            R"([[2,"a string too long to be held inline"],3])" },
        { "an edit of the root", [](Value const& root) { return root.with("list", Value(0)).without("unsorted"); },
            R"({"list":0,"member name longer than fourteen":"another string too long to be inline"})" },
    };
    for (auto read : { &json::read_relaxed, +[](std::string_view t) { return json::read_strict(t); } }) {
        for (auto const& c : cases) {
            for (bool const elsewhere : { false, true }) {
                SCOPED_TRACE(std::string(c.name) + (elsewhere ? ", root dropped on another thread" : ""));
                Value kept;
                {
                    auto root = read(text);
                    ASSERT_THAT(root, IsOk());
                    kept = c.keep(*root);
                    if (elsewhere)
                        std::thread([dropped = root.release_value()] {}).join();
                }
                EXPECT_EQ(json::write_compact(kept), c.expected);
            }
        }
    }
}

TEST(JsonReader, NestingIsLimited)
{
    size_t const limit = json::k_max_nesting;
    EXPECT_EQ(limit, 1024u);
    auto const deepest = nested_arrays(limit);
    auto const too_deep = nested_arrays(limit + 1);
    for (auto read : { &json::read_relaxed, +[](std::string_view t) { return json::read_strict(t); } }) {
        auto value = read(deepest);
        ASSERT_THAT(value, IsOk());
        EXPECT_EQ(json::write_compact(*value), deepest);
        EXPECT_THAT(read(too_deep), FailsWith("JSON nesting exceeds 1024 levels at line 1 column 1025"));
        EXPECT_THAT(read(nested_objects(limit)), IsOk());
        EXPECT_THAT(
            read(nested_objects(limit + 1)), FailsWith("JSON nesting exceeds 1024 levels at line 1 column 5121"));
        // Far deeper input fails the same way instead of exhausting the stack.
        EXPECT_THAT(
            read(std::string(1'000'000, '[')), FailsWith("JSON nesting exceeds 1024 levels at line 1 column 1025"));
    }
}

TEST(JsonReader, DuplicateKeys)
{
    std::string_view const text = R"({"k": 1, "a": {"x": 1, "x": [2]}, "k": 3})";
    auto const expected
        = Value::object({ { "a", Value::object({ { "x", Value::array({ Value(2) }) } }) }, { "k", Value(3) } });
    auto strict = json::read_strict(text);
    ASSERT_THAT(strict, IsOk());
    EXPECT_EQ(*strict, expected);
    auto relaxed = json::read_relaxed(text);
    ASSERT_THAT(relaxed, IsOk());
    EXPECT_EQ(*relaxed, expected);
    EXPECT_THAT(json::read_relaxed("{k: 1, 'k': 2, \"k\": 3}"), IsOk());
    EXPECT_EQ(json::read_relaxed("{k: 1, 'k': 2, \"k\": 3}")->find("k")->as_unsigned(), 3u);

    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view error;
    };
    Case const refused[] = {
        { "top level", R"({"version": 1, "version": 2})", "duplicate field `version`" },
        { "nested", R"({"a": {"x": 1, "x": 2}})", "duplicate field `x`" },
        { "first repeat in text order", R"({"b": 1, "a": 1, "a": 2, "b": 2})", "duplicate field `a`" },
        { "spelled differently", R"({"a": 1, "\u0061": 2})", "duplicate field `a`" },
        { "in an array", R"([{"id": 1}, {"id": 2, "id": 3}])", "duplicate field `id`" },
    };
    for (auto const& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(json::read_strict(c.text, DuplicateKeys::Refuse), FailsWith(std::string(c.error)));
    }
    EXPECT_THAT(json::read_strict(R"({"a": {"x": 1}, "b": {"x": 2}})", DuplicateKeys::Refuse), IsOk());
}

TEST(JsonReader, ByteOrderMarkIsWhitespaceAtTheStartOnly)
{
    for (auto read : { &json::read_relaxed, +[](std::string_view t) { return json::read_strict(t); } }) {
        auto value = read("\xEF\xBB\xBF {\"a\": 1}");
        ASSERT_THAT(value, IsOk());
        EXPECT_EQ(json::write_compact(*value), R"({"a":1})");
        EXPECT_THAT(read("\xEF\xBB\xBF"), FailsWith("unexpected end of JSON input at line 1 column 2"));
    }
    EXPECT_THAT(
        json::read_strict("[\xEF\xBB\xBF]"), FailsWith("unexpected character `\xEF\xBB\xBF` at line 1 column 2"));
    EXPECT_THAT(
        json::read_strict(" \xEF\xBB\xBF[]"), FailsWith("unexpected character `\xEF\xBB\xBF` at line 1 column 2"));
}

TEST(JsonReader, AllowsOnlyWhitespaceAroundTheValue)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view error; // empty: accepted
    };
    Case const cases[] = {
        { "surrounding whitespace", " \t\r\n[1]\n\n", "" },
        { "empty text", "", "unexpected end of JSON input at line 1 column 1" },
        { "only whitespace", " \n ", "unexpected end of JSON input at line 2 column 2" },
        { "second value", "[1] [2]", "unexpected text after the JSON value at line 1 column 5" },
        { "garbage", "{\"a\":1}x", "unexpected text after the JSON value at line 1 column 8" },
        { "stray bracket", "[1]]", "unexpected text after the JSON value at line 1 column 4" },
        { "stray control character", "[1]\x01", "unexpected character U+0001 at line 1 column 4" },
        { "open array", "[1", "unexpected end of JSON input at line 1 column 3" },
        { "open object", "{\"a\":", "unexpected end of JSON input at line 1 column 6" },
        { "missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6" },
        { "missing comma", "[1 2]", "expected `,` or `]` at line 1 column 4" },
        { "missing comma in object", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8" },
        { "mismatched bracket", "[1}", "expected `,` or `]` at line 1 column 3" },
        { "number as name", "{1:2}", "expected a property name at line 1 column 2" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto read : { &json::read_relaxed, +[](std::string_view t) { return json::read_strict(t); } }) {
            if (c.error.empty()) {
                EXPECT_THAT(read(c.text), IsOk());
            } else {
                EXPECT_THAT(read(c.text), FailsWith(std::string(c.error)));
            }
        }
    }
}

TEST(JsonReader, ErrorsCountLinesAndCharacters)
{
    EXPECT_THAT(json::read_strict("{\n  \"a\": 1,\n  \"b\" 2\n}"), FailsWith("expected `:` at line 3 column 7"));
    // A carriage return and line feed end one line; columns count characters, not bytes.
    EXPECT_THAT(json::read_strict("[\r\n\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\" x]"),
        FailsWith("expected `,` or `]` at line 2 column 7"));
    EXPECT_THAT(json::read_strict("[\r\r1 x]"), FailsWith("expected `,` or `]` at line 3 column 3"));
}

TEST(JsonLexer, TokensSpanTheWholeTextWithTrivia)
{
    std::string_view const text = "\xEF\xBB\xBF{ // c\n  a: 'x\\n', \"b\": [-0x1F, .5e1, true] /* d */ }";
    json::Lexer lexer(text, Syntax::Relaxed);
    std::vector<TokenKind> kinds;
    std::string joined;
    size_t position = 0;
    for (;;) {
        auto const token = lexer.next();
        EXPECT_EQ(token.begin, position);
        position = token.end;
        joined += lexer.text_of(token);
        kinds.push_back(token.kind);
        if (token.kind == TokenKind::End || token.kind == TokenKind::Error)
            break;
    }
    using enum TokenKind;
    EXPECT_THAT(kinds,
        testing::ElementsAre(Whitespace, BeginObject, Whitespace, LineComment, Whitespace, Word, Colon, Whitespace,
            String, Comma, Whitespace, String, Colon, Whitespace, BeginArray, Number, Comma, Whitespace, Number, Comma,
            Whitespace, Word, EndArray, Whitespace, BlockComment, Whitespace, EndObject, End));
    EXPECT_EQ(joined, text);
}

TEST(JsonLexer, ErrorTokensPointAtTheFault)
{
    struct Case {
        std::string_view text;
        Syntax syntax;
        json::LexError error;
        std::string_view span;
    };
    Case const cases[] = {
        { "\"ab\\qc\"", Syntax::Strict, json::LexError::InvalidEscape, "\\q" },
        { "\"ab\\ud800x\"", Syntax::Strict, json::LexError::LoneSurrogate, "\\ud800" },
        { "\"ab\xFFx\"", Syntax::Strict, json::LexError::InvalidUtf8, "\xFF" },
        { "\"ab\ncd\"", Syntax::Strict, json::LexError::ControlCharacterInString, "\n" },
        { "\"abc", Syntax::Strict, json::LexError::UnterminatedString, "\"abc" },
        { "12abc,", Syntax::Strict, json::LexError::InvalidNumber, "12abc" },
        { "/* x", Syntax::Relaxed, json::LexError::UnterminatedComment, "/* x" },
        { "/", Syntax::Strict, json::LexError::UnexpectedCharacter, "/" },
        { "\xC3\xA9", Syntax::Strict, json::LexError::UnexpectedCharacter, "\xC3\xA9" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        json::Lexer lexer(c.text, c.syntax);
        auto const token = lexer.next_significant();
        EXPECT_EQ(token.kind, TokenKind::Error);
        EXPECT_EQ(token.error, c.error);
        EXPECT_EQ(lexer.text_of(token), c.span);
        // The lexer stops at an error.
        EXPECT_EQ(lexer.next().kind, TokenKind::Error);
    }
}

TEST(JsonLexer, DecodesLiteralsOnTheirOwn)
{
    EXPECT_EQ(json::decode_string(R"("a\u00e9\n")", Syntax::Strict).value(), "a\xC3\xA9\n");
    EXPECT_EQ(json::decode_string(R"('\'\x41')", Syntax::Relaxed).value(), "'A");
    EXPECT_THAT(json::decode_string(R"('a')", Syntax::Strict), FailsWith("`'a'` is not a string literal"));
    EXPECT_THAT(json::decode_string(R"("a"b")", Syntax::Strict), FailsWith("`\"a\"b\"` is not a string literal"));
    EXPECT_THAT(json::decode_string(R"("\ud83d")", Syntax::Strict), FailsWith("lone surrogate `\\ud83d` in string"));
    EXPECT_THAT(json::decode_string("\"\xE0\x80\x80\"", Syntax::Strict), FailsWith("invalid UTF-8"));

    EXPECT_EQ(json::decode_number("-12", Syntax::Strict).value(), Value(-12));
    EXPECT_EQ(json::decode_number("0x10", Syntax::Relaxed).value(), Value(16));
    EXPECT_THAT(json::decode_number("0x10", Syntax::Strict), FailsWith("invalid number `0x10`"));
    EXPECT_THAT(json::decode_number("1 ", Syntax::Strict), FailsWith("invalid number `1 `"));
    EXPECT_THAT(json::decode_number("1e999", Syntax::Strict), FailsWith("number `1e999` is out of range"));

    // The fast decoder for lexed tokens gives what the checking one gives.
    std::string_view const text = R"(['\u00e9\'\x41\
x', "\uD83D\uDE00\t"])";
    json::Lexer lexer(text, Syntax::Relaxed);
    for (auto token = lexer.next_significant(); token.kind != TokenKind::End; token = lexer.next_significant()) {
        ASSERT_NE(token.kind, TokenKind::Error);
        if (token.kind != TokenKind::String)
            continue;
        std::string fast;
        json::decode_string_token(text, token, Syntax::Relaxed, fast);
        EXPECT_EQ(fast, json::decode_string(lexer.text_of(token), Syntax::Relaxed).value());
    }
}
