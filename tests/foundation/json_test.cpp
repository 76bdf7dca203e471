/*
 * Checks JSON values built in memory: how numbers, strings, arrays and objects are held, and what
 * edits return. Two notions of sameness run through the tests: == compares contents in depth,
 * while same_as tells whether two values are one and the same, which shows sharing. Edits return a
 * new value, so tests keep the source and look at it again afterwards. No text is parsed here;
 * several tests start from sample().
 */
#include "foundation/json.h"

#include <gtest/gtest.h>

using json::Kind;
using json::Member;
using json::Value;

namespace {

// Each call builds a new object, so two results are equal but share nothing; a test of sharing
// must keep one result and edit that.
Value sample()
{
    return Value::object({
        { "b", Value::array({ Value(1), Value("two") }) },
        { "a", Value(true) },
        { "c", Value::object({ { "deep", Value(1.5) } }) },
    });
}

}

TEST(JsonValue, IntegersHaveOneRepresentationAndStayApartFromFloats)
{
    // The sign picks the kind, not the C++ type: a non-negative int64_t is Unsigned, so it equals
    // the same number given as uint64_t.
    EXPECT_EQ(Value(1).kind(), Kind::Unsigned);
    EXPECT_EQ(Value(int64_t(1)).kind(), Kind::Unsigned);
    EXPECT_EQ(Value(-1).kind(), Kind::Signed);
    EXPECT_EQ(Value(1), Value(uint64_t(1)));
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(0), Value(false));
    EXPECT_NE(Value(""), Value());
    EXPECT_EQ(Value(UINT64_MAX).as_unsigned(), UINT64_MAX);
    EXPECT_EQ(Value(INT64_MIN).as_signed(), INT64_MIN);
}

TEST(JsonValue, LenientIntegerAccessorsCheckRange)
{
    EXPECT_EQ(Value(UINT64_MAX).get_i64(), std::nullopt);
    EXPECT_EQ(Value(uint64_t(INT64_MAX)).get_i64(), INT64_MAX);
    EXPECT_EQ(Value(-5).get_u64(), std::nullopt);
    // The integer accessor refuses even a whole float; get_number is the one that converts, and it
    // still refuses a string.
    EXPECT_EQ(Value(2.0).get_u64(), std::nullopt);
    EXPECT_EQ(Value(-5).get_number(), -5.0);
    EXPECT_EQ(Value("x").get_number(), std::nullopt);
}

TEST(JsonValue, ObjectsSortKeysAndKeepTheLastOfADuplicate)
{
    auto const object
        = Value::object({ { "z", Value(1) }, { "a", Value(2) }, { "z", Value(3) }, { "\xc3\xa9", Value(4) } });
    // Four entries leave three members, as the later z replaces the earlier. It is an ASSERT since
    // the lines below index up to 2.
    ASSERT_EQ(object.size(), 3u);
    auto const members = object.as_object();
    EXPECT_EQ(members[0].key, "a");
    EXPECT_EQ(members[1].key, "z");
    EXPECT_EQ(members[1].value, Value(3));
    // Byte order: a non-ASCII lead byte sorts after every ASCII letter.
    EXPECT_EQ(members[2].key, "\xc3\xa9");
}

TEST(JsonValue, LookupOnMissingKeysAndOtherKinds)
{
    auto const value = sample();
    EXPECT_EQ(value["a"], Value(true));
    // A missing key and an index past the end read as null, so [] cannot tell absent from a stored
    // null.
    EXPECT_TRUE(value["missing"].is_null());
    EXPECT_TRUE(value["b"][5].is_null());
    EXPECT_EQ(value["b"][1].as_string(), "two");
    EXPECT_EQ(Value(3).find("a"), nullptr);
    EXPECT_EQ(Value("text").size(), 0u);
}

TEST(JsonValue, EditsShareWhatTheyDoNotChange)
{
    auto const before = sample();
    auto const after = before.with("a", Value(false));
    EXPECT_EQ(before["a"], Value(true));
    EXPECT_EQ(after["a"], Value(false));
    EXPECT_TRUE(after["b"].same_as(before["b"]));
    EXPECT_TRUE(after["c"].same_as(before["c"]));

    // A deep edit is made from the inside out: the new inner object is stored in the outer one
    // under its old key.
    auto const nested = before.with("c", before["c"].with("deep", Value(2.5)));
    EXPECT_EQ(nested["c"]["deep"], Value(2.5));
    EXPECT_EQ(before["c"]["deep"], Value(1.5));
    EXPECT_TRUE(nested["b"].same_as(before["b"]));

    // An edit without effect returns the same value, so same_as can detect it.
    EXPECT_TRUE(before.with("a", before["a"]).same_as(before));
    EXPECT_TRUE(before.without("missing").same_as(before));
}

TEST(JsonValue, ObjectEditsKeepKeyOrder)
{
    auto const value = sample().with("aa", Value(1)).with("0", Value(2)).without("b");
    std::vector<std::string> keys;
    for (auto const& member : value.as_object())
        keys.push_back(member.key.str());
    EXPECT_EQ(keys, (std::vector<std::string> { "0", "a", "aa", "c" }));
}

TEST(JsonValue, ArrayEdits)
{
    struct Case {
        std::string_view name;
        Value result;
        std::vector<Value> expected;
    };
    auto const base = Value::array({ Value(1), Value(2), Value(3) });
    Case const cases[] = {
        { "insert at front", base.inserted(0, Value(0)), { Value(0), Value(1), Value(2), Value(3) } },
        { "insert at end", base.inserted(3, Value(4)), { Value(1), Value(2), Value(3), Value(4) } },
        { "append", base.appended(Value("x")), { Value(1), Value(2), Value(3), Value("x") } },
        { "erase middle", base.erased(1), { Value(1), Value(3) } },
        { "replace", base.with_item(2, Value()), { Value(1), Value(2), Value() } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, Value::array(c.expected));
    }
    // The cases all start from this one base; an insertion or removal done in place would change
    // its size.
    EXPECT_EQ(base.size(), 3u);
}

TEST(JsonValue, EqualityIsDeepAndShortCutsOnSharing)
{
    EXPECT_EQ(sample(), sample());
    EXPECT_NE(sample(), sample().with("a", Value(1)));
    auto const shared = sample();
    auto const copy = shared;
    EXPECT_TRUE(copy.same_as(shared));
    EXPECT_FALSE(sample().same_as(sample()));
    EXPECT_NE(Value::array({ Value(1) }), Value::array({ Value(1), Value(1) }));
    EXPECT_EQ(Value::empty_object(), Value::object({}));
}

TEST(JsonValue, CopiesOutliveTheirSource)
{
    // The string is taken from an object that dies with the inner block, so it must keep its own
    // storage alive.
    Value kept;
    {
        auto const temporary = Value::object({ { "text", Value(std::string(1000, 'x')) } });
        kept = temporary["text"];
    }
    EXPECT_EQ(kept.as_string().size(), 1000u);
    Value moved = std::move(kept);
    EXPECT_TRUE(kept.is_null());
    EXPECT_EQ(moved.as_string()[999], 'x');
}

TEST(JsonValue, StringsMayHoldNulBytes)
{
    // The explicit length matters: a string_view made from the bare literal would stop at the
    // first NUL.
    Value const text(std::string_view("a\0b", 3));
    EXPECT_EQ(text.as_string().size(), 3u);
    EXPECT_NE(text, Value("a"));
}

// Strings and member names up to 14 bytes live inside the value or key; longer ones apart. Every
// operation must treat both forms alike on either side of that boundary.
TEST(JsonValue, ShortAndLongStringsBehaveAlike)
{
    // At 14, adding the x below makes a 15-byte string, so the comparisons cross from one form to
    // the other.
    for (size_t const size : { 0, 1, 13, 14, 15, 16, 40 }) {
        SCOPED_TRACE(size);
        std::string const text(size, 'k');
        Value const value(text);
        EXPECT_TRUE(value.is_string());
        EXPECT_EQ(value.kind(), Kind::String);
        EXPECT_EQ(value.as_string(), text);
        EXPECT_EQ(value, Value(text));
        EXPECT_NE(value, Value(text + "x"));
        EXPECT_TRUE(value.same_as(Value(value)));

        Value copy = value;
        Value const moved = std::move(copy);
        EXPECT_TRUE(copy.is_null());
        EXPECT_TRUE(copy.same_as(Value()));
        EXPECT_EQ(moved.as_string(), text);

        json::Key const key(text);
        EXPECT_EQ(key.size(), size);
        EXPECT_EQ(key, text);
        EXPECT_EQ(key, json::Key(text));
        EXPECT_NE(key, json::Key(text + "x"));
        EXPECT_LT(key, json::Key(text + "x"));

        // A small object is scanned and a large one searched: both find the name.
        for (size_t const members : { 3, 40 }) {
            std::vector<Member> items;
            // These names end in digits, so neither the bare text nor text + "x" can collide with
            // them.
            for (size_t i = 0; i < members; ++i)
                items.push_back({ text + std::to_string(i), Value(i) });
            items.push_back({ text, Value("here") });
            auto const object = Value::object(items);
            EXPECT_EQ(object[text], Value("here"));
            EXPECT_EQ(object[text + "1"], Value(1));
            EXPECT_FALSE(object.contains(text + "x"));
        }
    }
    // Equal short strings are the same value; equal long strings are equal but held apart.
    EXPECT_TRUE(Value("short").same_as(Value("short")));
    // At 15 bytes this is one past the limit, so two strings built apart do not share.
    EXPECT_FALSE(Value("a longer string").same_as(Value("a longer string")));
    EXPECT_FALSE(Value("a").same_as(Value("b")));
    EXPECT_FALSE(Value(std::string_view("a\0", 2)).same_as(Value("a")));
    EXPECT_FALSE(Value(0u).same_as(Value("")));
    EXPECT_NE(Value(std::string_view("a\0", 2)), Value("a"));
}
