/*
 * Checks how values become text: compact, pretty, quoted strings, measured sizes, escaped text
 * patched in place, and records written field by field. Much of it works in a circle: a value is
 * written, compared with an expected text and often read back through the strict reader, so a
 * failure may lie on either side. Escaping is checked through routes that must agree:
 * write_compact, quote and compact_size, which must give the length of what write_compact writes.
 */
#include "foundation/json_lexer.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "support/matchers.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

using json::Member;
using json::Value;

TEST(JsonWriter, CanonicalTextRoundTrips)
{
    // These texts are already in the form the writer gives, with sorted keys and no spaces, so the
    // output must equal the input byte for byte.
    std::string_view const texts[] = {
        "0",
        "18446744073709551615",
        "-1",
        "-9223372036854775808",
        // One past each 64-bit edge: doubles.
        "1.8446744073709552e19",
        "-9.223372036854776e18",
        "1.0",
        "0.1",
        "1e300",
        "5e-324",
        "-0.0",
        "1.5e-7",
        "0.00001",
        "1.7976931348623157e308",
        "null",
        "true",
        "[]",
        "{}",
        R"([false,"",[[]],{"":{}}])",
        R"({"\u0000":0,"A":1,"B":[1,2.5,-3],"a":{"nested":null},"b":"x","é":"€"})",
        "\"\\\"\\\\/\x7F\xE2\x80\xA8\xF0\x9F\x98\x80\"",
    };
    for (auto text : texts) {
        SCOPED_TRACE(text);
        auto value = json::read_strict(text);
        ASSERT_THAT(value, IsOk());
        EXPECT_EQ(json::write_compact(*value), text);
    }
}

TEST(JsonWriter, IntegersAreExactAndOnePastTheEdgesBecomeDoubles)
{
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // The first two are 2^64 and -2^63 - 1, which no 64-bit integer holds. A minus zero without a
    // point is the integer 0. An exponent makes a double even of a whole number: 1E2 is written as
    // 100.0.
    Case const cases[] = {
        { "18446744073709551616", "1.8446744073709552e19" },
        { "-9223372036854775809", "-9.223372036854776e18" },
        { "-0", "0" },
        { "1E2", "100.0" },
        { "100e-2", "1.0" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(json::write_compact(json::read_strict(c.in).value()), c.out);
    }
    EXPECT_EQ(json::write_compact(Value(UINT64_MAX)), "18446744073709551615");
    EXPECT_EQ(json::write_compact(Value(INT64_MIN)), "-9223372036854775808");
}

TEST(JsonWriter, DoublesAreShortestAndStayDoubles)
{
    struct Case {
        double number;
        std::string_view text;
    };
    // The table pins where the notation changes: 1e15 is written in plain digits and 1e16 with an
    // exponent, 0.00001 in plain digits and 0.000001 as 1e-6. Whole numbers in plain digits get
    // .0. The literal 9007199254740993.0 is 2^53 + 1, which no double holds, so the compiler
    // already rounds it to 9007199254740992.
    Case const cases[] = {
        { 1.0, "1.0" },
        { 0.1, "0.1" },
        { 0.1 + 0.2, "0.30000000000000004" },
        { -1.5, "-1.5" },
        { 123.456, "123.456" },
        { 123456.0, "123456.0" },
        { 1e15, "1000000000000000.0" },
        { 9007199254740993.0, "9007199254740992.0" },
        { 1e16, "1e16" },
        { 1.2345678901234567e19, "1.2345678901234567e19" },
        { 1e21, "1e21" },
        { 1e300, "1e300" },
        { 0.0001, "0.0001" },
        { 0.00001, "0.00001" },
        { 0.0000123, "0.0000123" },
        { 0.000001, "1e-6" },
        { 1.5e-7, "1.5e-7" },
        { 5e-324, "5e-324" },
        { 2.2250738585072014e-308, "2.2250738585072014e-308" },
        { std::numeric_limits<double>::max(), "1.7976931348623157e308" },
        { 0.0, "0.0" },
        { -0.0, "-0.0" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json::format_double(c.number), c.text);
        EXPECT_EQ(json::write_compact(Value(c.number)), c.text);
        auto back = json::read_strict(c.text);
        ASSERT_THAT(back, IsOk());
        // Without the .0 or the exponent the text would read back as an integer, a different kind
        // of value.
        ASSERT_TRUE(back->is_float());
        EXPECT_EQ(back->as_float(), c.number);
        // 0.0 == -0.0 holds, so the sign of zero needs a check of its own.
        EXPECT_EQ(std::signbit(back->as_float()), std::signbit(c.number));
    }
}

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControlCharacters)
{
    std::string every_control;
    for (int c = 0; c < 0x20; ++c)
        every_control += static_cast<char>(c);
    EXPECT_EQ(json::write_compact(Value(every_control)),
        R"("\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
        R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f")");

    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view written;
    };
    Case const cases[] = {
        { "quote and backslash", "a\"b\\c", R"("a\"b\\c")" },
        { "slash stays", "a/b", R"("a/b")" },
        { "DEL stays", "\x7F", "\"\x7F\"" },
        { "line separator stays", "\xE2\x80\xA8\xE2\x80\xA9", "\"\xE2\x80\xA8\xE2\x80\xA9\"" },
        { "non-ASCII stays", "caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"" },
        { "escapes inside a long run", "0123456789abcdef\"0123456789abcdef\n0123456789",
            R"("0123456789abcdef\"0123456789abcdef\n0123456789")" },
        { "empty", "", R"("")" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::write_compact(Value(c.text)), c.written);
        EXPECT_EQ(json::quote(c.text), c.written);
        EXPECT_EQ(json::decode_string(c.written, json::Syntax::Strict).value(), c.text);
    }

    // Object keys are escaped the same way.
    EXPECT_EQ(json::write_compact(Value::object({ { "a\nb", Value(1) } })), R"({"a\nb":1})");
}

TEST(JsonWriter, MeasuresCompactTextWithoutWritingIt)
{
    std::string every_control;
    for (int c = 0; c < 0x20; ++c)
        every_control += static_cast<char>(c);
    struct Case {
        std::string_view name;
        Value value;
    };
    Case const cases[] = {
        { "null", Value() },
        { "booleans", Value::array({ Value(true), Value(false) }) },
        { "integers", Value::array({ Value(0), Value(UINT64_MAX), Value(INT64_MIN), Value(-7) }) },
        { "doubles", Value::array({ Value(1.0), Value(-0.0), Value(1e300), Value(5e-324), Value(0.1) }) },
        { "every control character", Value(every_control) },
        { "quotes and backslashes in a long run", Value("0123456789abcdef\"0123456789\\abcdef\x7F caf\xC3\xA9") },
        { "empty containers", Value::array({ Value::empty_array(), Value::empty_object(), Value("") }) },
        { "escaped keys", Value::object({ { "a\nb", Value(1) }, { "", Value::array({ Value("\t") }) } }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected size is taken from the text itself, so a new case needs no count by hand.
        // The byte \x01 counts as six here, a line feed as two.
        EXPECT_EQ(json::compact_size(c.value), json::write_compact(c.value).size());
    }
}

// Strings are escaped and measured sixteen bytes at a time: a byte that needs an escape is
// found wherever it falls in a block, and several in one block are all escaped.
TEST(JsonWriter, EscapesEveryByteThatNeedsItWhereverItFalls)
{
    struct Case {
        std::string_view name;
        std::string_view bytes;
        std::string_view escaped;
    };
    Case const cases[] = {
        { "quote", "\"", "\\\"" },
        { "backslash", "\\", "\\\\" },
        { "line feed", "\n", "\\n" },
        { "control character", "\x01", "\\u0001" },
        { "unit separator", "\x1F", "\\u001f" },
        { "two in a row", "\"\t", "\\\"\\t" },
    };
    // 49 bytes: 26 letters, the two bytes of é at 26 and 27, DEL at 28, then 20 more. The literal
    // is split after \x7F because the digits behind it would otherwise be read as part of the
    // hexadecimal escape.
    std::string const plain = "abcdefghijklmnopqrstuvwxyz\xC3\xA9\x7F"
                              "0123456789ABCDEFGHIJ";
    for (auto const& c : cases) {
        // With blocks of sixteen, offsets 0 to 40 reach nearly every place in the first two blocks
        // and part of the third.
        for (size_t at = 0; at <= 40; ++at) {
            SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(at) + " bytes");
            if (at > 26 && at < 28)
                continue; // inside the two-byte character
            // The bytes go in twice, at the offset and at the very end. A one-byte case makes 51
            // bytes: three full blocks and a remainder of 3 holding the second.
            std::string const tail = plain.substr(at) + std::string(c.bytes);
            Value const value(plain.substr(0, at) + std::string(c.bytes) + tail);
            std::string const expected = "\"" + plain.substr(0, at) + std::string(c.escaped) + plain.substr(at)
                + std::string(c.escaped) + "\"";
            EXPECT_EQ(json::write_compact(value), expected);
            EXPECT_EQ(json::compact_size(value), expected.size());
        }
    }
}

// Texts dense with bytes that need an escape, several to a block and on both sides of a block's
// edge, written as a plain byte-by-byte escaper would.
TEST(JsonWriter, EscapesDenseTextLikeAByteByByteEscaper)
{
    // Knows only the special bytes in the alphabet below; another control character added there
    // needs a case here, or the default would copy it raw.
    auto reference = [](std::string_view text) {
        std::string out = "\"";
        for (char const c : text) {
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
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\x01':
                out += "\\u0001";
                break;
            case '\x1f':
                out += "\\u001f";
                break;
            default:
                out += c;
            }
        }
        return out + "\"";
    };
    // Nine of the 14 entries need an escape. A brace list has no closing NUL, so std::size gives
    // exactly 14. The lone \xC3 is not valid UTF-8 and must pass through unchanged.
    static constexpr char alphabet[]
        = { 'a', 'b', '"', '\\', '\n', '\t', '\r', '\b', '\f', '\x01', '\x1f', '\x7f', '\xC3', ' ' };
    std::mt19937 random(11);
    for (int round = 0; round < 3000; ++round) {
        // Now and then a text long enough that every byte lane counts past 255.
        std::string text(round % 500 == 0 ? 9000 : random() % 120, ' ');
        // Some texts mostly plain, some mostly escapes.
        unsigned const plain_share = random() % 10;
        for (auto& c : text)
            c = random() % 10 < plain_share ? 'x' : alphabet[random() % std::size(alphabet)];
        SCOPED_TRACE(testing::PrintToString(text));
        std::string const expected = reference(text);
        EXPECT_EQ(json::write_compact(Value(text)), expected);
        EXPECT_EQ(json::quote(text), expected);
        EXPECT_EQ(json::compact_size(Value(text)), expected.size());
    }
}

TEST(JsonWriter, KeysComeInAscendingByteOrder)
{
    auto const value = Value::object({
        { "b", Value(1) },
        { "\xC3\xA9", Value(2) },
        { "B", Value(3) },
        { "a", Value(4) },
        { "", Value(5) },
    });
    // B is 0x42 and a is 0x61, so capitals come first; the empty key precedes all, and 0xC3
    // follows every ASCII byte.
    EXPECT_EQ(json::write_compact(value), "{\"\":5,\"B\":3,\"a\":4,\"b\":1,\"\xC3\xA9\":2}");
}

TEST(JsonWriter, AppendsToText)
{
    std::string out = "prefix:";
    json::write_compact(Value::array({ Value(1), Value("x") }), out);
    EXPECT_EQ(out, R"(prefix:[1,"x"])");
    json::append_quoted("q\"", out);
    EXPECT_EQ(out, R"(prefix:[1,"x"]"q\"")");
}

TEST(JsonWriter, ReplacesEscapedTextByWhatChanged)
{
    // replaced tells whether replace_escaped takes the job. It may even when nothing is shared, as
    // with the text emptied; the two refused cases share at most their outer quotes.
    struct Case {
        std::string_view name;
        std::string before;
        std::string after;
        bool replaced;
    };
    std::string const page(5000, 'p');
    std::string dense;
    // Six bytes that take 15 once escaped, so a place in the plain text and its place in the
    // escaped text drift apart quickly.
    for (int i = 0; i < 1000; ++i)
        dense += "a\"\\\n\x01\t";
    Case const cases[] = {
        { "the same text", "a\"b\nc", "a\"b\nc", true },
        { "one byte changed", "x\"1\"y", "x\"2\"y", true },
        { "an escape gained", "abc\ndef", "abc\n\"def", true },
        { "an escape lost", "abc\n\"def", "abc\ndef", true },
        { "a control character in the middle", "abcdefgh",
            "abcd\x01"
            "efgh",
            true },
        { "grown at the end", "abcdefgh", "abcdefgh\\\t", true },
        { "cut at the start", "\"\"abcdefgh", "abcdefgh", true },
        { "text beyond ASCII", page + "caf\xC3\xA9" + page, page + "caf\xC3\xA8" + page, true },
        { "repeats across the change", page + "aaaa" + page, page + "aa" + page, true },
        { "pages apart", page + "x" + page + page, page + "y" + page + page, true },
        { "escapes dense on both sides", dense + "x" + dense, dense + "yz" + dense, true },
        { "emptied", "\"\\", "", true },
        { "from empty", "", "", true },
        { "little shared", "\"abc\"", "\"xyz\"", false },
        { "all new", "abc", "xyz\n", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The escaped text sits behind other text and has no closing quote: it runs from
        // head.size(), here 8, to the end of out.
        std::string const head = "{\"raw\":\"";
        auto quoted = json::quote(c.before);
        std::string out = head + quoted.substr(1, quoted.size() - 2);
        auto const held = out;
        auto const anew = json::replace_escaped(c.before, c.after, out, head.size());
        EXPECT_EQ(anew.has_value(), c.replaced);
        if (anew) {
            auto const expected = json::quote(c.after);
            EXPECT_EQ(out, head + expected.substr(1, expected.size() - 2));
            // Outside the part escaped anew, the two texts agree.
            ASSERT_LE(anew->from, anew->to);
            ASSERT_LE(anew->to, c.after.size());
            // from and to count bytes of the new plain text, and end is the length of the kept
            // tail. If x"1"y becomes x"2"y with only the digit escaped anew, from is 2, to is 3
            // and end is 5 - 3 = 2.
            size_t const end = c.after.size() - anew->to;
            // The kept front and tail must also fit in the old text without overlapping, or the
            // same bytes would be claimed twice.
            ASSERT_LE(anew->from + end, c.before.size());
            EXPECT_EQ(c.after.substr(0, anew->from), c.before.substr(0, anew->from));
            EXPECT_EQ(c.after.substr(anew->to), c.before.substr(c.before.size() - end));
        } else {
            // A refusal must leave out untouched, so the caller can still write the whole text
            // itself.
            EXPECT_EQ(out, held);
        }
    }
}

TEST(JsonWriter, LargeValuesRoundTrip)
{
    // Enough text that the writer's buffer grows several times.
    std::vector<Value> items;
    for (int i = 0; i < 20000; ++i)
        items.push_back(Value::object({ { "i", Value(i) }, { "s", Value(std::string(i % 50, 'x') + "\n\"") } }));
    auto const value = Value::array(std::move(items));
    std::string const compact = json::write_compact(value);
    auto back = json::read_strict(compact);
    ASSERT_THAT(back, IsOk());
    EXPECT_EQ(*back, value);
    auto pretty = json::read_strict(json::write_pretty(value));
    ASSERT_THAT(pretty, IsOk());
    EXPECT_EQ(*pretty, value);
}

TEST(JsonWriter, WritesPretty)
{
    auto const value = Value::object({
        { "name", Value("deck") },
        { "empty", Value::empty_array() },
        { "none", Value::empty_object() },
        { "sizes", Value::array({ Value(1), Value(2.5), Value::array({ Value(true) }) }) },
        { "nested", Value::object({ { "a", Value() } }) },
    });
    // Members come sorted, not in the order given above. Empty containers stay on one line, here
    // and as the root value below, and no line break follows the last bracket.
    EXPECT_EQ(json::write_pretty(value), R"({
  "empty": [],
  "name": "deck",
  "nested": {
    "a": null
  },
  "none": {},
  "sizes": [
    1,
    2.5,
    [
      true
    ]
  ]
})");
    EXPECT_EQ(json::write_pretty(Value("a\tb")), R"("a\tb")");
    EXPECT_EQ(json::write_pretty(Value::empty_array()), "[]");
}

TEST(RecordWriter, KeepsTheDeclaredOrder)
{
    json::RecordWriter writer;
    // Fields keep the order of the calls, but a Value passed in is sorted as any object is: z, a
    // in entries is written a, z.
    writer.field("version", Value(1))
        .field("kind", Value("journal"))
        .field("entries", Value::array({ Value::object({ { "z", Value(1) }, { "a", Value(0.5) } }) }));
    json::RecordWriter inner;
    inner.field("z", Value(true)).field("a", Value());
    // field_json puts finished text in as it stands, so the inner record keeps z before a; passed
    // as a Value it would come out sorted.
    writer.field_json("inner", std::move(inner).finish());
    writer.field("name\"", Value("x"));
    EXPECT_EQ(std::move(writer).finish(),
        R"({"version":1,"kind":"journal","entries":[{"a":0.5,"z":1}],"inner":{"z":true,"a":null},"name\"":"x"})");
    EXPECT_EQ(json::RecordWriter().finish(), "{}");
}
