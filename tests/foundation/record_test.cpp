/*
 * Tests the reading of JSON objects into typed records, down to the exact text of each failure.
 * Getters on record::Fields hand back plain values, and a failure surfaces only through finish(),
 * so a reader calls its getters first, then finish(), and passes the values on only if that
 * succeeded. Which failure is reported depends on the object and not on the getter order: present
 * keys are judged in ascending byte order, then missing required keys in declared order. The free
 * read functions convert single values and can also serve as readers nested under a key.
 */
#include "foundation/record.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

using json::Member;
using json::Value;
using record::Unknown;

namespace {

// A record shaped like a node insert: keys in declared order "parent", "node", "index", "handle"
// (ascending byte order: "handle", "index", "node", "parent").
struct Insert {
    std::string parent;
    Value node;
    // Empty both when the key is absent and when it holds null; the two cannot be told apart after
    // reading.
    std::optional<uint64_t> index;
    std::optional<std::string> handle;
};

// The order matters twice: it decides which missing key is reported first, and it is the order in
// which an unknown-field message lists the expected names.
constexpr std::string_view k_insert_keys[] = { "parent", "node", "index", "handle" };

// Lets one test read the same record with its getters called forwards and backwards, to show that
// the reported failure does not change.
enum class GetterOrder { Declared, Reversed };

// Reads an Insert with one getter per key. A getter that fails does not stop the function: the
// later ones still run, and the failure is picked up by finish(). The defaults give the strict
// reading, with unknown keys refused.
Result<Insert> read_insert(
    Value const& value, GetterOrder order = GetterOrder::Declared, Unknown unknown = Unknown::Refuse)
{
    record::Fields fields(value, "struct variant Operation::Insert", k_insert_keys, unknown);
    Insert insert;
    if (order == GetterOrder::Declared) {
        insert.parent = fields.required_string("parent");
        insert.node = fields.required_value("node");
        insert.index = fields.optional_u64("index");
        insert.handle = fields.optional_string("handle");
    } else {
        // Exactly the same getters as above in the opposite order, so that any difference in the
        // result could come only from the order of the calls.
        insert.handle = fields.optional_string("handle");
        insert.index = fields.optional_u64("index");
        insert.node = fields.required_value("node");
        insert.parent = fields.required_string("parent");
    }
    // Must come after the last getter and before the record is returned. Without it a failed
    // getter would go unnoticed and the caller would receive a half-filled Insert as a success.
    TRY(fields.finish());
    return insert;
}

// Lets the cases write an object as a braced list of key and value pairs. The vector is taken by
// value so that it can be moved on.
Value object(std::vector<Member> members)
{
    return Value::object(std::move(members));
}

}

TEST(RecordMessages, NameTheKeyAndTheExpectedNames)
{
    struct Case {
        std::string_view name;
        Error error;
        std::string_view text;
    };
    // The list of expected names changes form with its length: none gives "there are no fields" or
    // "there are no variants", one stands alone, two are joined by "or", and three or more follow
    // "one of" with commas.
    Case const cases[] = {
        { "missing", record::missing_field("target"), "missing field `target`" },
        { "duplicate", record::duplicate_field("url"), "duplicate field `url`" },
        { "unknown, no fields", record::unknown_field("x", {}), "unknown field `x`, there are no fields" },
        { "unknown, one field", record::unknown_field("handle", { "target" }),
            "unknown field `handle`, expected `target`" },
        { "unknown, two fields", record::unknown_field("x", { "url", "sha256" }),
            "unknown field `x`, expected `url` or `sha256`" },
        { "unknown, three fields", record::unknown_field("x", { "a", "b", "c" }),
            "unknown field `x`, expected one of `a`, `b`, `c`" },
        { "variant, none", record::unknown_variant("x", {}), "unknown variant `x`, there are no variants" },
        { "variant, one", record::unknown_variant("x", { "delete" }), "unknown variant `x`, expected `delete`" },
        { "variant, two", record::unknown_variant("x", { "insert", "delete" }),
            "unknown variant `x`, expected `insert` or `delete`" },
        { "variant, three", record::unknown_variant("Delete", { "insert", "update", "delete" }),
            "unknown variant `Delete`, expected one of `insert`, `update`, `delete`" },
        { "invalid type", record::invalid_type(Value("abc"), "u64"), "invalid type: string \"abc\", expected u64" },
        { "invalid value", record::invalid_value(Value(-1), "u64"), "invalid value: integer `-1`, expected u64" },
        { "invalid length", record::invalid_length(3, "an array of four numbers"),
            "invalid length 3, expected an array of four numbers" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.full_text(), c.text);
    }
}

TEST(RecordMessages, DescribeValuesByKind)
{
    struct Case {
        std::string_view name;
        Value value;
        std::string_view description;
    };
    Case const cases[] = {
        { "null", Value(), "null" },
        { "true", Value(true), "boolean `true`" },
        { "false", Value(false), "boolean `false`" },
        { "unsigned", Value(uint64_t(18446744073709551615ull)), "integer `18446744073709551615`" },
        { "signed", Value(-3), "integer `-3`" },
        { "fraction", Value(1.5), "floating point `1.5`" },
        { "whole float keeps its point", Value(1.0), "floating point `1.0`" },
        { "negative whole float", Value(-2.0), "floating point `-2.0`" },
        { "large float", Value(1e300), "floating point `1e+300`" },
        { "string", Value("x"), "string \"x\"" },
        { "string with escapes", Value("a\"b\\c\nd\te\x01"), "string \"a\\\"b\\\\c\\nd\\te\\u{1}\"" },
        { "non-ASCII string", Value("caf\xc3\xa9"), "string \"caf\xc3\xa9\"" },
        { "array", Value::array({ Value(1) }), "sequence" },
        { "object", Value::empty_object(), "map" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(record::describe(c.value), c.description);
    }
}

// Two kinds of refusal are told apart. A value of the wrong kind is an "invalid type", while an
// integer that does not fit the target is an "invalid value". So read_u64 refuses -1 by value but
// 1.0 by type, although 1.0 is a whole number.
TEST(RecordConversions, RefuseWrongTypesAndOutOfRangeIntegers)
{
    EXPECT_THAT(record::read_string(Value(3)), FailsWith("invalid type: integer `3`, expected a string"));
    EXPECT_THAT(record::read_bool(Value()), FailsWith("invalid type: null, expected a boolean"));
    EXPECT_THAT(record::read_u64(Value(-1)), FailsWith("invalid value: integer `-1`, expected u64"));
    EXPECT_THAT(record::read_u64(Value(1.0)), FailsWith("invalid type: floating point `1.0`, expected u64"));
    EXPECT_THAT(record::read_u64(Value("3")), FailsWith("invalid type: string \"3\", expected u64"));
    // The sum is done in uint64_t because INT64_MAX + 1 would overflow as a signed integer. It
    // gives 9223372036854775808, the smallest integer too large for i64.
    EXPECT_THAT(record::read_i64(Value(uint64_t(INT64_MAX) + 1)),
        FailsWith("invalid value: integer `9223372036854775808`, expected i64"));
    EXPECT_THAT(record::read_i64(Value(2.5)), FailsWith("invalid type: floating point `2.5`, expected i64"));
    EXPECT_THAT(record::read_f64(Value(true)), FailsWith("invalid type: boolean `true`, expected f64"));
    EXPECT_THAT(record::read_object(Value::empty_array()), FailsWith("invalid type: sequence, expected a map"));
    EXPECT_THAT(record::read_array(Value::empty_object()), FailsWith("invalid type: map, expected a sequence"));
    // The list itself is an array, so the failure describes the element that could not be
    // converted, and does not say where it stood.
    EXPECT_THAT(record::read_strings(Value::array({ Value("a"), Value(2) })),
        FailsWith("invalid type: integer `2`, expected a string"));

    // The outermost values of each range must still be accepted.
    EXPECT_EQ(*record::read_u64(Value(UINT64_MAX)), UINT64_MAX);
    EXPECT_EQ(*record::read_i64(Value(INT64_MIN)), INT64_MIN);
    // A value built as unsigned reads as i64 as long as it fits; what counts is the number, not
    // the signedness it was stored with.
    EXPECT_EQ(*record::read_i64(Value(uint64_t(INT64_MAX))), INT64_MAX);
    // Integers widen to f64, but not the other way round: read_u64 refuses 1.0 above.
    EXPECT_EQ(*record::read_f64(Value(3)), 3.0);
    EXPECT_EQ(*record::read_f64(Value(-3)), -3.0);
    EXPECT_EQ(*record::read_strings(Value::empty_array()), std::vector<std::string>());
}

TEST(RecordFields, ReadsPresentKeysAndTreatsNullOptionalsAsAbsent)
{
    auto const full = read_insert(object({ { "parent", Value("root") },
        { "node", Value::object({ { "id", Value("n") } }) }, { "index", Value(2) }, { "handle", Value("h") } }));
    ASSERT_THAT(full, IsOk());
    EXPECT_EQ(full->parent, "root");
    EXPECT_EQ(full->node, Value::object({ { "id", Value("n") } }));
    EXPECT_EQ(full->index, 2u);
    EXPECT_EQ(full->handle, "h");

    // Null appears under two keys with different results. "node" accepts any value, so null is its
    // value and the required key counts as present. "index" is optional, so null means that it was
    // not given.
    auto const sparse = read_insert(object({ { "parent", Value("root") }, { "node", Value() }, { "index", Value() } }));
    ASSERT_THAT(sparse, IsOk());
    EXPECT_EQ(sparse->node, Value()) << "null is a value for a key of any type";
    EXPECT_EQ(sparse->index, std::nullopt);
    EXPECT_EQ(sparse->handle, std::nullopt);
}

TEST(RecordFields, ReportsTheFirstFailureInReadingOrderWhateverTheGetterOrder)
{
    struct Case {
        std::string_view name;
        Value value;
        std::string_view error;
    };
    // Each case fixes one step of the order. With {"index": "x", "handle": 3} both values are
    // wrong, and "handle" is reported because it sorts before "index". With {"index": "x",
    // "extra": 1} the unknown key wins for the same reason, while "zzz" loses to "handle". With
    // {"index": -1} the bad index is reported although "parent" is missing, since missing keys are
    // looked at only after the present ones.
    Case const cases[] = {
        { "not an object", Value("insert"),
            "invalid type: string \"insert\", expected struct variant Operation::Insert" },
        { "array", Value::empty_array(), "invalid type: sequence, expected struct variant Operation::Insert" },
        { "no keys: first required key in declared order", Value::empty_object(), "missing field `parent`" },
        { "second required key", object({ { "parent", Value("p") } }), "missing field `node`" },
        { "unknown key", object({ { "parent", Value("p") }, { "node", Value() }, { "extra", Value(1) } }),
            "unknown field `extra`, expected one of `parent`, `node`, `index`, `handle`" },
        { "wrong type before a missing key", object({ { "index", Value(-1) } }),
            "invalid value: integer `-1`, expected u64" },
        { "present keys in ascending order", object({ { "index", Value("x") }, { "handle", Value(3) } }),
            "invalid type: integer `3`, expected a string" },
        { "unknown key before a later wrong type", object({ { "index", Value("x") }, { "extra", Value(1) } }),
            "unknown field `extra`, expected one of `parent`, `node`, `index`, `handle`" },
        { "wrong type before a later unknown key", object({ { "handle", Value(3) }, { "zzz", Value(1) } }),
            "invalid type: integer `3`, expected a string" },
        { "null for a required string", object({ { "parent", Value() }, { "node", Value() } }),
            "invalid type: null, expected a string" },
        { "float index", object({ { "parent", Value("p") }, { "node", Value() }, { "index", Value(1.0) } }),
            "invalid type: floating point `1.0`, expected u64" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(read_insert(c.value, GetterOrder::Declared), FailsWith(c.error));
        // The same text is expected as with the declared order, even where the getter that fails
        // first is a different one.
        EXPECT_THAT(read_insert(c.value, GetterOrder::Reversed), FailsWith(c.error));
    }
}

TEST(RecordFields, SkipsUnknownKeysWhenAsked)
{
    // The same shape of object is refused with "unknown field `extra`" when unknown keys are not
    // skipped.
    auto const value = object({ { "parent", Value("p") }, { "node", Value(1) }, { "extra", Value(1) } });
    auto const insert = read_insert(value, GetterOrder::Declared, Unknown::Skip);
    ASSERT_THAT(insert, IsOk());
    EXPECT_EQ(insert->parent, "p");
}

TEST(RecordFields, RefusesEveryKeyOfARecordWithoutFields)
{
    // No getter is ever called on these fields, so this shows that unknown keys are found without
    // one. The empty key list is passed as a span because C++ has no arrays of length zero.
    record::Fields fields(
        object({ { "a", Value(1) } }), "struct Empty", std::span<std::string_view const>(), Unknown::Refuse);
    EXPECT_THAT(fields.finish(), FailsWith("unknown field `a`, there are no fields"));
}

// A defaulted list differs from an optional one: absence gives an empty list, but a null is
// refused as the wrong type instead of being treated as absence.
TEST(RecordFields, DefaultedListsAreEmptyWhenAbsentAndRefuseNull)
{
    static constexpr std::string_view keys[] = { "target", "unset" };
    // The value of "target" is thrown away, but the key is still read as a required one, so each
    // object below has to supply it.
    auto const read = [](Value const& value) -> Result<std::vector<std::string>> {
        record::Fields fields(value, "struct variant Operation::Update", keys, Unknown::Refuse);
        (void)fields.required_string("target");
        auto unset = fields.defaulted_strings("unset");
        // The list is handed out only once the whole record has been accepted; after a failure it
        // would not be known whether the list is real.
        TRY(fields.finish());
        return unset;
    };
    auto const absent = read(object({ { "target", Value("t") } }));
    ASSERT_THAT(absent, IsOk());
    EXPECT_TRUE(absent->empty());
    auto const given
        = read(object({ { "target", Value("t") }, { "unset", Value::array({ Value("a"), Value("b") }) } }));
    ASSERT_THAT(given, IsOk());
    EXPECT_EQ(*given, (std::vector<std::string> { "a", "b" }));
    EXPECT_THAT(read(object({ { "target", Value("t") }, { "unset", Value() } })),
        FailsWith("invalid type: null, expected a sequence"));
    EXPECT_THAT(read(object({ { "target", Value("t") }, { "unset", Value::array({ Value(1) }) } })),
        FailsWith("invalid type: integer `1`, expected a string"));
}

TEST(RecordFields, NestedReadersKeepTheirMessageAtTheirKeysPlace)
{
    static constexpr std::string_view keys[] = { "entries", "label" };
    // A reader in the shape that Fields::required takes: a value in, a Result out. It stops at the
    // first element that fails and returns that element's error as it is.
    auto const read_entries = [](Value const& value) -> Result<std::vector<Insert>> {
        auto const items = TRY(record::read_array(value));
        std::vector<Insert> entries;
        for (auto const& item : items.as_array())
            entries.push_back(TRY(read_insert(item)));
        return entries;
    };
    auto const read = [&](Value const& value) -> Result<std::vector<Insert>> {
        record::Fields fields(value, "struct Import", keys, Unknown::Refuse);
        // The nested reader's failure is held back like that of a built-in getter and competes
        // with the other keys by the position of "entries", not by the time at which it ran.
        auto entries = fields.required("entries", read_entries);
        (void)fields.optional_string("label");
        TRY(fields.finish());
        return entries;
    };
    // The smallest object that read_insert accepts: "node" is null but present, and both optional
    // keys are left out.
    auto const entry = object({ { "parent", Value("p") }, { "node", Value() } });
    auto const ok = read(object({ { "entries", Value::array({ entry, entry }) } }));
    ASSERT_THAT(ok, IsOk());
    EXPECT_EQ(ok->size(), 2u);

    // "entries" comes before "label" in byte order, so its nested failure is the one reported.
    EXPECT_THAT(read(object({ { "entries", Value::array({ entry, Value::empty_object() }) }, { "label", Value(1) } })),
        FailsWith("missing field `parent`"));
    // "entries" is missing here too, but the wrong type of the present "label" is reported before
    // any missing key.
    EXPECT_THAT(read(object({ { "label", Value(1) } })), FailsWith("invalid type: integer `1`, expected a string"));
    EXPECT_THAT(read(Value::empty_object()), FailsWith("missing field `entries`"));
}

// Reads each kind once through its own getter. "f" holds the integer 2 and is read as 2.0, which
// shows that the getters convert numbers as read_f64 does.
TEST(RecordFields, TypedGettersCoverEachKind)
{
    static constexpr std::string_view keys[] = { "b", "i", "f", "o", "a", "v" };
    auto const value = object({ { "b", Value(true) }, { "i", Value(-4) }, { "f", Value(2) },
        { "o", Value::object({ { "k", Value(1) } }) }, { "a", Value::array({ Value(1) }) }, { "v", Value("x") } });
    record::Fields fields(value, "struct Sample", keys, Unknown::Refuse);
    EXPECT_TRUE(fields.required_bool("b"));
    EXPECT_EQ(fields.required_i64("i"), -4);
    EXPECT_EQ(fields.required_f64("f"), 2.0);
    EXPECT_EQ(fields.required_object("o"), Value::object({ { "k", Value(1) } }));
    EXPECT_EQ(fields.required_array("a"), Value::array({ Value(1) }));
    EXPECT_EQ(fields.optional_value("v"), Value("x"));
    // Until this passes, the comparisons above have only looked at values that might have come
    // from a failed getter.
    EXPECT_THAT(fields.finish(), IsOk());

    // A second Fields over the same object starts without any failure. Its only getter asks for
    // the array "a" as an object. The optional getter refuses the wrong type, since only absence
    // and null count as not given.
    record::Fields wrong(value, "struct Sample", keys, Unknown::Refuse);
    (void)wrong.optional_object("a");
    EXPECT_THAT(wrong.finish(), FailsWith("invalid type: sequence, expected a map"));
}
