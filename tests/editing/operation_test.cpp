/*
 * Checks how editing operations are read from JSON and written back, down to the exact wording of
 * the messages. Refusal tests pair a JSON text with the message it must produce; the text goes
 * through the strict parser and then the operation reader. Accepting tests compare the result with
 * an operation built by hand or read from another spelling. One table of canonical texts drives
 * both the single-operation and the batch round trips, so a new kind of operation belongs in that
 * table, in the tag list and in the unknown-key cases. The tests share no mutable state, so their
 * order does not matter.
 */
#include "editing/operation.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "support/matchers.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

using editing::Batch;
using editing::Crop;
using editing::ImportEntry;
using editing::Operation;
using json::Value;

namespace {

// A text that does not parse is recorded as a test failure that prints the text, yet the caller
// still gets a default Value and carries on. Repeated keys are refused, so a typing slip in a case
// cannot silently drop one of its values.
Value parse(std::string_view text)
{
    auto value = json::read_strict(text, json::DuplicateKeys::Refuse);
    EXPECT_THAT(value, IsOk()) << text;
    // The expectation above does not end the function, so success has to be asked for again before
    // the value is taken out.
    return value.is_ok() ? value.release_value() : Value();
}

// Joins parsing and reading for a single operation. If the text itself is malformed, parse reports
// that first and the reader then works on a default Value, so the earliest failure in the log is
// the one to look at.
Result<Operation> read(std::string_view text)
{
    return editing::read_operation(parse(text));
}

// The keys of an object value, in the order it holds them.
std::vector<std::string> keys_of(Value const& value)
{
    std::vector<std::string> keys;
    // The order is kept as found and not sorted here, because the callers use it to prove in which
    // order the value holds its keys.
    for (auto const& member : value.as_object())
        keys.push_back(member.key.str());
    return keys;
}

// The tags as the unknown-variant message lists them, with the same order, backquotes and
// separators. The text is compared whole, so a kind that is added, renamed or moved must change
// here too, or each case that expects this message fails.
constexpr std::string_view k_all_tags = "`set_document_spec`, `set_studio_data`, `set_layer_state`, `set_image_fill`, "
                                        "`import`, `set_deck`, `remove_deck`, `set_export_names`, "
                                        "`set_export_selection`, `remove_export_selection`, `insert`, `update`, "
                                        "`delete`, `move`, `copy`, `replace`, `set_themes`, `set_variables`";

// One input that must be refused, with the full message it must give.
struct RefusalCase {
    std::string_view name;
    std::string_view json;
    // Owns its text, unlike the views above, because some messages are put together at run time
    // with fmt::format and a view of that temporary would dangle.
    std::string error;
};

// Runs a whole table of refusals. The check inside is an EXPECT, so one wrong message does not
// hide the cases after it.
void expect_refusals(std::span<RefusalCase const> cases)
{
    for (auto const& c : cases) {
        // Adds the case name to a failure, since the line number is the same for all cases of all
        // tables.
        SCOPED_TRACE(c.name);
        EXPECT_THAT(read(c.json), FailsWith(c.error));
    }
}

// Covers input that fails before any kind is chosen: a value that is neither object nor array, an
// object without `op`, and a tag that cannot be matched. Tags are matched with regard to case, so
// `Delete` is as unknown as `rename`.
TEST(OperationRead, RefusesValuesThatAreNoOperation)
{
    // The last case shows that the tag has priority: `a` sorts before `op` and belongs to no kind,
    // yet the message is about `nope`. Without a known kind there is no list of keys to check `a`
    // against.
    RefusalCase const cases[] = {
        { "a string", R"("delete")", "invalid type: string \"delete\", expected internally tagged enum Operation" },
        { "null", "null", "invalid type: null, expected internally tagged enum Operation" },
        { "a flag", "true", "invalid type: boolean `true`, expected internally tagged enum Operation" },
        { "a number", "12", "invalid type: integer `12`, expected internally tagged enum Operation" },
        { "an object without op", R"({"target":"a"})", "missing field `op`" },
        { "an empty object", "{}", "missing field `op`" },
        { "op that is a number", R"({"op":12,"target":"a"})",
            "invalid type: integer `12`, expected variant identifier" },
        { "op that is null", R"({"op":null})", "invalid type: null, expected variant identifier" },
        { "a tag with a capital letter", R"({"op":"Delete","target":"a"})",
            fmt::format("unknown variant `Delete`, expected one of {}", k_all_tags) },
        { "a tag of no kind", R"({"op":"rename","target":"a"})",
            fmt::format("unknown variant `rename`, expected one of {}", k_all_tags) },
        { "the tag is checked before the keys", R"({"a":1,"op":"nope"})",
            fmt::format("unknown variant `nope`, expected one of {}", k_all_tags) },
    };
    expect_refusals(cases);
}

// Many cases borrow a key from a related kind, such as `section` in `set_studio_data`, to prove
// that the kinds do not share one common key list. Most also lack required keys, so they show as
// well that an unknown key is reported ahead of a missing one.
TEST(OperationRead, RefusesKeysTheKindDoesNotCarry)
{
    // Every kind names its own keys, in declared order.
    RefusalCase const cases[] = {
        { "set_document_spec", R"({"op":"set_document_spec","key":"x"})",
            "unknown field `key`, expected `section` or `value`" },
        { "set_studio_data", R"({"op":"set_studio_data","section":"x"})",
            "unknown field `section`, expected `key` or `value`" },
        { "set_layer_state", R"({"op":"set_layer_state","hidden":true})",
            "unknown field `hidden`, expected one of `nodeIds`, `visible`, `locked`" },
        { "set_image_fill", R"({"op":"set_image_fill","index":0})",
            "unknown field `index`, expected one of `target`, `fillIndex`, `url`, `mode`, `crop`" },
        { "import", R"({"op":"import","entry":[]})", "unknown field `entry`, expected `entries`" },
        { "set_deck", R"({"op":"set_deck","id":"d"})", "unknown field `id`, expected `deck`" },
        { "remove_deck", R"({"op":"remove_deck","deck":{}})", "unknown field `deck`, expected `id`" },
        { "set_export_names", R"({"op":"set_export_names","names":{}})",
            "unknown field `names`, expected `filenames`" },
        { "set_export_selection", R"({"op":"set_export_selection","id":"e"})",
            "unknown field `id`, expected `selection`" },
        { "remove_export_selection", R"({"op":"remove_export_selection","selection":{}})",
            "unknown field `selection`, expected `id`" },
        { "insert", R"({"op":"insert","target":"a"})",
            "unknown field `target`, expected one of `parent`, `node`, `index`, `handle`" },
        { "update", R"({"op":"update","node":{}})",
            "unknown field `node`, expected one of `target`, `patch`, `unset`" },
        { "delete with a handle", R"({"op":"delete","target":"a","handle":"h"})",
            "unknown field `handle`, expected `target`" },
        { "move", R"({"op":"move","handle":"h"})",
            "unknown field `handle`, expected one of `target`, `parent`, `index`" },
        { "copy", R"({"op":"copy","node":{}})",
            "unknown field `node`, expected one of `target`, `parent`, `index`, `handle`" },
        { "replace", R"({"op":"replace","index":0})",
            "unknown field `index`, expected one of `target`, `node`, `handle`" },
        { "set_themes", R"({"op":"set_themes","variables":{}})",
            "unknown field `variables`, expected `themes` or `remove`" },
        { "set_variables", R"({"op":"set_variables","themes":{}})",
            "unknown field `themes`, expected `variables` or `remove`" },
    };
    // The wording depends on how many keys the kind has: one is named alone, two are joined by
    // "or", and three or more follow "one of". Giving a kind another key can therefore change more
    // than the list itself.
    expect_refusals(cases);
}

// Numbers are judged by the way they are written. -1 is an integer out of range, hence "invalid
// value", while 1.0 and 1e2 are floating point, hence "invalid type", although both are whole. The
// message prints the parsed number, which is why 1e2 comes back as `100.0`.
TEST(OperationRead, RefusesValuesOfTheWrongType)
{
    // Null is refused for the strings, lists and maps here, although it means none for keys such
    // as `index` and `crop`. A list such as `unset` or `remove` may be absent but not null, so a
    // writer must give an empty list or leave the key out.
    RefusalCase const cases[] = {
        { "a target that is null", R"({"op":"delete","target":null})", "invalid type: null, expected a string" },
        { "a target that is a number", R"({"op":"delete","target":7})",
            "invalid type: integer `7`, expected a string" },
        { "an index of -1", R"({"op":"move","target":"a","parent":"b","index":-1})",
            "invalid value: integer `-1`, expected u64" },
        { "an index of 1.5", R"({"op":"move","target":"a","parent":"b","index":1.5})",
            "invalid type: floating point `1.5`, expected u64" },
        { "an index of 1.0", R"({"op":"move","target":"a","parent":"b","index":1.0})",
            "invalid type: floating point `1.0`, expected u64" },
        { "an index with an exponent", R"({"op":"move","target":"a","parent":"b","index":1e2})",
            "invalid type: floating point `100.0`, expected u64" },
        { "an index given as a string", R"({"op":"move","target":"a","parent":"b","index":"1"})",
            "invalid type: string \"1\", expected u64" },
        { "a fill index of -2", R"({"op":"set_image_fill","target":"a","fillIndex":-2})",
            "invalid value: integer `-2`, expected u64" },
        { "a crop of three numbers", R"({"op":"set_image_fill","target":"a","crop":[0,0,1]})",
            "invalid length 3, expected an array of four numbers" },
        { "a crop of five numbers", R"({"op":"set_image_fill","target":"a","crop":[0,0,1,1,1]})",
            "invalid length 5, expected an array of four numbers" },
        { "a crop holding a string", R"({"op":"set_image_fill","target":"a","crop":[0,"0",1,1]})",
            "invalid type: string \"0\", expected f64" },
        { "a crop that is a number", R"({"op":"set_image_fill","target":"a","crop":1})",
            "invalid type: integer `1`, expected an array of four numbers" },
        { "a url that is a number", R"({"op":"set_image_fill","target":"a","url":3})",
            "invalid type: integer `3`, expected a string" },
        { "a visible flag given as text", R"({"op":"set_layer_state","nodeIds":[],"visible":"yes"})",
            "invalid type: string \"yes\", expected a boolean" },
        { "node ids holding a number", R"({"op":"set_layer_state","nodeIds":["a",2]})",
            "invalid type: integer `2`, expected a string" },
        { "node ids that are null", R"({"op":"set_layer_state","nodeIds":null})",
            "invalid type: null, expected a sequence" },
        { "an unset of null", R"({"op":"update","target":"a","patch":{},"unset":null})",
            "invalid type: null, expected a sequence" },
        { "a patch that is an array", R"({"op":"update","target":"a","patch":[]})",
            "invalid type: sequence, expected a map" },
        { "a patch that is null", R"({"op":"update","target":"a","patch":null})",
            "invalid type: null, expected a map" },
        { "filenames that are a string", R"({"op":"set_export_names","filenames":"a.pdf"})",
            "invalid type: string \"a.pdf\", expected a map" },
        { "themes that are null", R"({"op":"set_themes","themes":null})", "invalid type: null, expected a map" },
        { "a remove list that is null", R"({"op":"set_variables","variables":{},"remove":null})",
            "invalid type: null, expected a sequence" },
        { "entries that are an object", R"({"op":"import","entries":{}})", "invalid type: map, expected a sequence" },
    };
    // A crop can fail in two ways: three or five sound numbers give a message about the length,
    // while a wrong element gives one about its own type, as with the text "0" in second place.
    expect_refusals(cases);
}

// A missing key is looked for in declared order, not in sorted order. An insert with nothing but
// `op` reports `parent`, although `node` sorts before it and is missing too.
TEST(OperationRead, RefusesMissingRequiredKeysInDeclaredOrder)
{
    // The cases also carry optional keys, such as `index` for the copy and an empty `unset` for
    // the update, to show that these do not make up for a required one.
    RefusalCase const cases[] = {
        { "an insert with no key but op", R"({"op":"insert"})", "missing field `parent`" },
        { "an insert without node", R"({"op":"insert","parent":"a"})", "missing field `node`" },
        { "a delete without target", R"({"op":"delete"})", "missing field `target`" },
        { "a copy without parent", R"({"op":"copy","target":"a","index":0})", "missing field `parent`" },
        { "an update without patch", R"({"op":"update","target":"a","unset":[]})", "missing field `patch`" },
        { "a set_document_spec without value", R"({"op":"set_document_spec","section":"themes"})",
            "missing field `value`" },
        { "a set_layer_state without node ids", R"({"op":"set_layer_state","visible":true})",
            "missing field `nodeIds`" },
        { "a set_themes without themes", R"({"op":"set_themes","remove":[]})", "missing field `themes`" },
    };
    expect_refusals(cases);
}

// Pins down which of several faults is reported. Keys that are present are visited in ascending
// order, and the first one that is unknown or has a wrong type ends the reading; absent keys are
// looked at after that.
TEST(OperationRead, ReportsTheFirstFailureInReadingOrder)
{
    // The two delete cases differ in sort order alone: `aaa` comes before `target` and so is
    // reported as unknown, while `zzz` comes after it and is never reached, because the 5 in
    // `target` fails first.
    RefusalCase const cases[] = {
        // "handle" sorts before "parent", so its wrong type is met first.
        { "the present keys in ascending order", R"({"op":"insert","parent":1,"node":{},"handle":2})",
            "invalid type: integer `2`, expected a string" },
        { "an unknown key before a wrong type", R"({"op":"delete","aaa":1,"target":5})",
            "unknown field `aaa`, expected `target`" },
        { "a wrong type before an unknown key", R"({"op":"delete","target":5,"zzz":1})",
            "invalid type: integer `5`, expected a string" },
        { "a present key before an absent one", R"({"op":"insert","index":-1})",
            "invalid value: integer `-1`, expected u64" },
        { "an unknown key before a missing key", R"({"op":"update","zzz":1})",
            "unknown field `zzz`, expected one of `target`, `patch`, `unset`" },
    };
    expect_refusals(cases);
}

// The structs nested in an operation follow the same rules as the operation: unknown keys, missing
// keys and wrong types are all refused. Their messages are passed on bare, so nothing in them
// tells which entry or which outer key was at fault.
TEST(OperationRead, RefusesFaultyImportEntriesDecksAndSavedExports)
{
    // A deck must be an object even though an operation may be written as an array; the deck given
    // as a sequence holds all three fields in declared order and is refused all the same.
    RefusalCase const cases[] = {
        { "an entry that is a string", R"({"op":"import","entries":["x"]})",
            "invalid type: string \"x\", expected struct ImportEntry" },
        { "an entry without node", R"({"op":"import","entries":[{"parent":"document"}]})", "missing field `node`" },
        { "an entry without parent", R"({"op":"import","entries":[{"node":{}}]})", "missing field `parent`" },
        { "an entry with a key it does not carry",
            R"({"op":"import","entries":[{"parent":"p","node":{},"target":"t"}]})",
            "unknown field `target`, expected one of `parent`, `node`, `source`, `index`, `handle`" },
        { "an entry index of 1.0", R"({"op":"import","entries":[{"parent":"p","node":{},"index":1.0}]})",
            "invalid type: floating point `1.0`, expected u64" },
        { "the second entry fails",
            R"({"op":"import","entries":[{"parent":"p","node":{}},{"parent":"p","node":{},"source":1}]})",
            "invalid type: integer `1`, expected a string" },
        { "a deck that is an array", R"({"op":"set_deck","deck":["d","Main",[]]})",
            "invalid type: sequence, expected struct Deck" },
        { "a deck without slides", R"({"op":"set_deck","deck":{"id":"d","name":"Main"}})", "missing field `nodeIds`" },
        { "a deck with a key beyond its fields",
            R"({"op":"set_deck","deck":{"id":"d","name":"M","nodeIds":[],"color":1}})",
            "unknown field `color`, expected one of `id`, `name`, `nodeIds`" },
        { "a deck name of null", R"({"op":"set_deck","deck":{"id":"d","name":null,"nodeIds":[]}})",
            "invalid type: null, expected a string" },
        { "a saved export without format",
            R"({"op":"set_export_selection","selection":{"id":"e","name":"E","nodeIds":["a"]}})",
            "missing field `format`" },
        { "a saved export with a key beyond its fields",
            R"({"op":"set_export_selection","selection":{"id":"e","name":"E","format":"pdf","slides":[]}})",
            "unknown field `slides`, expected one of `id`, `name`, `deckId`, `deckIds`, `nodeIds`, `format`, `paper`, "
            "`scale`" },
        { "a saved export paper of null",
            R"({"op":"set_export_selection","selection":{"id":"e","name":"E","format":"pdf","paper":null}})",
            "invalid type: null, expected a string" },
        { "a saved export scale of null",
            R"({"op":"set_export_selection","selection":{"id":"e","name":"E","format":"pdf","scale":null}})",
            "invalid type: null, expected f64" },
        { "a saved export scale given as text",
            R"({"op":"set_export_selection","selection":{"id":"e","name":"E","format":"pdf","scale":"2"}})",
            "invalid type: string \"2\", expected f64" },
        { "saved export deck ids holding a number",
            R"({"op":"set_export_selection","selection":{"id":"e","name":"E","format":"pdf","deckIds":[1]}})",
            "invalid type: integer `1`, expected a string" },
    };
    // For a saved export, null for `paper` or `scale` is an error and does not select the default;
    // the key has to be absent for that.
    expect_refusals(cases);
}

// In the array form the tag comes first and the fields follow in declared order. The lengths in
// the messages count the fields without the tag, so `["insert","p",{}]` has length 2 and not 3.
TEST(OperationRead, RefusesFaultyArrayForms)
{
    // Positions cannot be skipped, so an insert needs all 4 elements, with null for an absent
    // index or handle. An update may drop its last element, `unset`, which gives the "2 or 3
    // elements"; null in that place is still refused.
    RefusalCase const cases[] = {
        { "an empty array", "[]", "missing field `op`" },
        { "a tag that is a number", "[5]", "invalid type: integer `5`, expected variant identifier" },
        { "a tag of no kind", R"(["Delete","a"])",
            fmt::format("unknown variant `Delete`, expected one of {}", k_all_tags) },
        { "an insert without index and handle", R"(["insert","p",{}])",
            "invalid length 2, expected struct variant Operation::Insert with 4 elements" },
        { "a delete with an element too many", R"(["delete","a","b"])",
            "invalid length 2, expected struct variant Operation::Delete with 1 element" },
        { "a delete without target", R"(["delete"])",
            "invalid length 0, expected struct variant Operation::Delete with 1 element" },
        { "an update without patch", R"(["update","a"])",
            "invalid length 1, expected struct variant Operation::Update with 2 or 3 elements" },
        { "an update with an element too many", R"(["update","a",{},[],[]])",
            "invalid length 4, expected struct variant Operation::Update with 2 or 3 elements" },
        { "an update whose unset is null", R"(["update","a",{},null])", "invalid type: null, expected a sequence" },
        { "a required text of null", R"(["delete",null])", "invalid type: null, expected a string" },
        { "an element fails before the length", R"(["insert",1])", "invalid type: integer `1`, expected a string" },
        { "an index of -1", R"(["move","a","b",-1])", "invalid value: integer `-1`, expected u64" },
    };
    // Elements are read before the length is judged: `["insert",1]` is three elements short, but
    // the message is about the 1 that should be a string.
    expect_refusals(cases);
}

// The tag does not have to be the first key in the text, as it is in the written form.
TEST(OperationRead, FindsOpAnywhereAmongTheKeys)
{
    auto const operation = read(R"({"target":"card","op":"delete"})");
    // Ends the test on failure, because the line below dereferences the result, which holds an
    // operation only if the reading succeeded.
    ASSERT_THAT(operation, IsOk());
    EXPECT_EQ(*operation, (Operation { Operation::Delete { "card" } }));
}

// Tells apart three meanings of a key that is absent or null: none for an optional field, an empty
// list for `unset`, and null as ordinary data for a field that holds a free JSON value.
TEST(OperationRead, GivesNoneAndEmptyListsForAbsentKeys)
{
    // `index` is null and `handle` is absent, and both must come out as nullopt, so the difference
    // between the two spellings is lost once the operation is read.
    auto const insert = read(R"({"op":"insert","parent":"p","node":{"type":"text"},"index":null})");
    ASSERT_THAT(insert, IsOk());
    EXPECT_EQ(
        *insert, (Operation { Operation::Insert { "p", parse(R"({"type":"text"})"), std::nullopt, std::nullopt } }));

    // An absent `unset` becomes an empty list, not a missing one, so code that applies the update
    // needs no extra case for it.
    auto const update = read(R"({"op":"update","target":"a","patch":{}})");
    ASSERT_THAT(update, IsOk());
    EXPECT_EQ(*update, (Operation { Operation::Update { "a", Value::empty_object(), {} } }));

    // The crop is optional as a whole, so null is accepted here even though a null element inside
    // the array would not be a number.
    auto const fill = read(R"({"op":"set_image_fill","target":"i","crop":null})");
    ASSERT_THAT(fill, IsOk());
    EXPECT_EQ(fill->get_if<Operation::SetImageFill>()->crop, std::nullopt);

    // A value key holds null as a value.
    auto const spec = read(R"({"op":"set_document_spec","section":"rendering","value":null})");
    ASSERT_THAT(spec, IsOk());
    EXPECT_TRUE(spec->get_if<Operation::SetDocumentSpec>()->value.is_null());
}

// Crop elements may be written as integers and are stored as doubles. The last one is the largest
// unsigned 64-bit integer, which a double cannot hold exactly; it rounds to 18446744073709551616,
// and so does the literal it is compared with, so the two are equal.
TEST(OperationRead, ReadsCropsOfIntegersAndFractions)
{
    auto const fill = read(R"({"op":"set_image_fill","target":"i","crop":[0,0.25,1,18446744073709551615]})");
    ASSERT_THAT(fill, IsOk());
    EXPECT_EQ(fill->get_if<Operation::SetImageFill>()->crop, (Crop { 0.0, 0.25, 1.0, 18446744073709551615.0 }));
}

// Compares the array form with the object form of the same operation instead of a value built by
// hand, so the test holds only if both readers fill in absent fields alike.
TEST(OperationRead, ReadsTheArrayForm)
{
    struct Case {
        std::string_view name;
        std::string_view array;
        std::string_view object;
    };
    // The insert spells its absent index and handle as null in the array, whereas the object
    // leaves both keys out; both must give none.
    Case const cases[] = {
        { "a delete", R"(["delete","card"])", R"({"op":"delete","target":"card"})" },
        { "an update without unset", R"(["update","a",{}])", R"({"op":"update","target":"a","patch":{}})" },
        { "an insert with null for none", R"(["insert","p",{"type":"text"},null,null])",
            R"({"op":"insert","parent":"p","node":{"type":"text"}})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const from_array = read(c.array);
        // Leaves the whole test and not just this case, since the comparison below dereferences
        // both results. Cases after a failing one are then not run.
        ASSERT_THAT(from_array, IsOk());
        auto const from_object = read(c.object);
        ASSERT_THAT(from_object, IsOk());
        EXPECT_EQ(*from_array, *from_object);
    }
}

// A batch is all or nothing: one bad element makes the whole reading fail, even when the elements
// before it were sound.
TEST(BatchRead, ReadsElementsInOrderAndStopsAtTheFirstFailure)
{
    EXPECT_THAT(editing::read_batch(parse("{}")), FailsWith("invalid type: map, expected a sequence"));
    EXPECT_THAT(editing::read_batch(parse("null")), FailsWith("invalid type: null, expected a sequence"));
    // No element number is added to the element's message.
    EXPECT_THAT(editing::read_batch(parse(R"([{"op":"delete","target":"a"},{"op":"nope"}])")),
        FailsWith(fmt::format("unknown variant `nope`, expected one of {}", k_all_tags)));

    // An empty array is a valid batch of no operations, not an error.
    auto const empty = editing::read_batch(parse("[]"));
    ASSERT_THAT(empty, IsOk());
    EXPECT_TRUE(empty->empty());

    // The two written forms may be mixed within one batch, since the form is chosen for each
    // element on its own.
    auto const two = editing::read_batch(parse(R"([{"op":"delete","target":"a"},["delete","b"]])"));
    ASSERT_THAT(two, IsOk());
    EXPECT_EQ(*two, (Batch { Operation { Operation::Delete { "a" } }, Operation { Operation::Delete { "b" } } }));
}

// parse_batch starts from text, where a repeated key can still be seen; a value that is already
// parsed could not show it. The check reaches into free JSON as well, as the second case shows
// with `x` twice inside a patch.
TEST(BatchRead, ParsesTextRefusingKeysGivenTwice)
{
    EXPECT_THAT(
        editing::parse_batch(R"([{"op":"delete","target":"a","target":"b"}])"), FailsWith("duplicate field `target`"));
    EXPECT_THAT(editing::parse_batch(R"([{"op":"update","target":"a","patch":{"x":1,"x":2}}])"),
        FailsWith("duplicate field `x`"));
    // Spaces around the array and between its parts are accepted and leave no trace in the result.
    auto const batch = editing::parse_batch(R"( [ {"op": "delete", "target": "a"} ] )");
    ASSERT_THAT(batch, IsOk());
    EXPECT_EQ(batch->size(), 1u);
}

// Every kind in its canonical compact text (declared key order) and in the array form.
struct RoundTripCase {
    std::string_view name;
    // Must match the writer's output byte for byte, including nulls for absent fields, and it is
    // also used as input.
    std::string_view compact;
    // The same operation as an array, often with the keys of nested objects shuffled or optional
    // ones left out, to prove that neither affects the result.
    std::string_view array;
};

// Fixed keys stand in declared order, but the keys of free JSON such as `node` or `value` are in
// ascending order, so `content` comes before `type`. Doubles keep a fraction: a crop given as
// `[0,0.25,1,0.5]` is written as `[0.0,0.25,1.0,0.5]`. In saved exports an absent `deckIds` is
// left out, while an absent `deckId` or `nodeIds` is written as null. A new row must keep to these
// rules, or the exact text comparison fails.
constexpr RoundTripCase k_round_trips[] = {
    { "set_document_spec", R"({"op":"set_document_spec","section":"themes","value":{"a":[1,2.5,null],"b":-3}})",
        R"(["set_document_spec","themes",{"b":-3,"a":[1,2.5,null]}])" },
    { "set_document_spec of null", R"({"op":"set_document_spec","section":"rendering","value":null})",
        R"(["set_document_spec","rendering",null])" },
    { "set_studio_data", R"({"op":"set_studio_data","key":"guides","value":[1,"x"]})",
        R"(["set_studio_data","guides",[1,"x"]])" },
    { "set_layer_state", R"({"op":"set_layer_state","nodeIds":["a","b"],"visible":true,"locked":null})",
        R"(["set_layer_state",["a","b"],true,null])" },
    { "set_image_fill",
        R"({"op":"set_image_fill","target":"img","fillIndex":0,"url":"a.png","mode":"fill","crop":[0.0,0.25,1.0,0.5]})",
        R"(["set_image_fill","img",0,"a.png","fill",[0,0.25,1,0.5]])" },
    { "set_image_fill with nothing set",
        R"({"op":"set_image_fill","target":"img","fillIndex":null,"url":null,"mode":null,"crop":null})",
        R"(["set_image_fill","img",null,null,null,null])" },
    { "import",
        R"({"op":"import","entries":[{"parent":"document","node":{"id":"a","type":"frame"},"source":"{\"type\": \"frame\", \"id\": \"a\"}","index":2,"handle":"paste0"},{"parent":"$paste0","node":{"id":"b"},"index":null,"handle":null}]})",
        R"(["import",[{"handle":"paste0","index":2,"source":"{\"type\": \"frame\", \"id\": \"a\"}","node":{"type":"frame","id":"a"},"parent":"document"},{"parent":"$paste0","node":{"id":"b"}}]])" },
    { "set_deck", R"({"op":"set_deck","deck":{"id":"d1","name":"Main","nodeIds":["s1","s2"]}})",
        R"(["set_deck",{"nodeIds":["s1","s2"],"name":"Main","id":"d1"}])" },
    { "remove_deck", R"({"op":"remove_deck","id":"d1"})", R"(["remove_deck","d1"])" },
    { "set_export_names", R"({"op":"set_export_names","filenames":{"d1":"main.pdf","d2":7}})",
        R"(["set_export_names",{"d2":7,"d1":"main.pdf"}])" },
    { "set_export_selection over named decks",
        R"({"op":"set_export_selection","selection":{"id":"e1","name":"Hand-out","deckId":null,"deckIds":["d1","d2"],"nodeIds":null,"format":"pdf","paper":"a4","scale":1.5}})",
        R"(["set_export_selection",{"scale":1.5,"paper":"a4","format":"pdf","deckIds":["d1","d2"],"name":"Hand-out","id":"e1"}])" },
    { "set_export_selection over slides",
        R"({"op":"set_export_selection","selection":{"id":"e2","name":"Cover","deckId":null,"nodeIds":["s1"],"format":"png","paper":"legacy","scale":2.0}})",
        R"(["set_export_selection",{"id":"e2","name":"Cover","nodeIds":["s1"],"format":"png"}])" },
    { "set_export_selection of a deck",
        R"({"op":"set_export_selection","selection":{"id":"e3","name":"Deck","deckId":"d1","nodeIds":null,"format":"pdf","paper":"letter","scale":0.1}})",
        R"(["set_export_selection",{"id":"e3","name":"Deck","deckId":"d1","deckIds":null,"format":"pdf","paper":"letter","scale":0.1}])" },
    { "remove_export_selection", R"({"op":"remove_export_selection","id":"e1"})",
        R"(["remove_export_selection","e1"])" },
    { "insert", R"({"op":"insert","parent":"s1","node":{"content":"Hi","type":"text"},"index":3,"handle":"title"})",
        R"(["insert","s1",{"type":"text","content":"Hi"},3,"title"])" },
    { "update", R"({"op":"update","target":"s1/t","patch":{"x":1},"unset":["fill","stroke"]})",
        R"(["update","s1/t",{"x":1},["fill","stroke"]])" },
    { "update with an empty unset", R"({"op":"update","target":"t","patch":{},"unset":[]})", R"(["update","t",{}])" },
    { "delete", R"({"op":"delete","target":"s1"})", R"(["delete","s1"])" },
    { "move", R"({"op":"move","target":"t","parent":"s2","index":null})", R"(["move","t","s2",null])" },
    { "copy", R"({"op":"copy","target":"t","parent":"s2","index":0,"handle":"dup"})", R"(["copy","t","s2",0,"dup"])" },
    { "replace", R"({"op":"replace","target":"t","node":{"type":"rectangle"},"handle":null})",
        R"(["replace","t",{"type":"rectangle"},null])" },
    { "set_themes", R"({"op":"set_themes","themes":{"dark":{"mode":"dark"}},"remove":["light"]})",
        R"(["set_themes",{"dark":{"mode":"dark"}},["light"]])" },
    { "set_variables", R"({"op":"set_variables","variables":{"brand":{"type":"color","value":"#fff"}},"remove":[]})",
        R"(["set_variables",{"brand":{"value":"#fff","type":"color"}}])" },
};

// Follows each row from text to operation, to text again, to a value and back to an operation,
// then reads the array form too. Comparing at each stage shows whether the reader, the text writer
// or the value writer is at fault.
TEST(OperationWrite, RoundTripsEveryKindThroughBothWrittenForms)
{
    for (auto const& c : k_round_trips) {
        SCOPED_TRACE(c.name);
        auto const operation = read(c.compact);
        ASSERT_THAT(operation, IsOk());
        // Compares exact text, so a change in key order, spacing or number format fails here even
        // if the result would still read back to the same operation.
        EXPECT_EQ(editing::write_compact(*operation), c.compact);
        // The value form holds the same keys and values as the compact text.
        auto const value = editing::to_json(*operation);
        EXPECT_EQ(value, parse(c.compact));
        // Reads the value just produced and not the parsed text, so the value writer's own output
        // is shown to be acceptable input.
        auto const again = editing::read_operation(value);
        ASSERT_THAT(again, IsOk());
        EXPECT_EQ(*again, *operation);
        // The array form reads to the same operation.
        auto const from_array = read(c.array);
        ASSERT_THAT(from_array, IsOk());
        EXPECT_EQ(*from_array, *operation);
    }
}

// Builds the expected text from the rows of the same table, so the batch writer must give the
// single texts unchanged, joined by commas without spaces.
TEST(OperationWrite, WritesABatchAsOneArray)
{
    Batch batch;
    std::string expected = "[";
    for (auto const& c : k_round_trips) {
        auto operation = read(c.compact);
        ASSERT_THAT(operation, IsOk());
        batch.push_back(operation.release_value());
        // The opening bracket makes the size 1, so the first text gets no comma and the later ones
        // do. The view is turned into a string because it cannot be added to a literal.
        expected += (expected.size() > 1 ? "," : "") + std::string(c.compact);
    }
    expected += "]";
    EXPECT_EQ(editing::write_compact(batch), expected);
    EXPECT_EQ(editing::to_json(batch), parse(expected));
    // With no elements neither writer may fall back to null or an empty text; both must give an
    // empty array, which read_batch accepts.
    EXPECT_EQ(editing::write_compact(Batch {}), "[]");
    EXPECT_EQ(editing::to_json(Batch {}), Value::empty_array());
}

// The text and the value differ in key order. The text puts `op` first and then the declared
// order, whereas the value holds its keys in ascending order, which places `op` between `node` and
// `parent`.
TEST(OperationWrite, WritesAnInsertWithEveryKey)
{
    auto const insert = read(R"({"parent":"p","op":"insert","node":{"type":"text","id":"x","content":"A"}})");
    ASSERT_THAT(insert, IsOk());
    // `index` and `handle` were not given but appear as null, so a reader of the output finds the
    // same keys on any insert.
    EXPECT_EQ(editing::write_compact(*insert),
        R"({"op":"insert","parent":"p","node":{"content":"A","id":"x","type":"text"},"index":null,"handle":null})");
    EXPECT_EQ(
        keys_of(editing::to_json(*insert)), (std::vector<std::string> { "handle", "index", "node", "op", "parent" }));
}

// An import entry treats its three optional fields in two ways: `source` disappears when it is
// none, while `index` and `handle` stay as null. The text and the value must agree on this.
TEST(OperationWrite, LeavesOutAnAbsentImportSource)
{
    // The members follow the declared order, so the three empty ones are source, index and handle.
    ImportEntry entry { "document", parse(R"({"type":"frame"})"), std::nullopt, std::nullopt, std::nullopt };
    EXPECT_EQ(
        editing::write_compact(entry), R"({"parent":"document","node":{"type":"frame"},"index":null,"handle":null})");
    EXPECT_EQ(keys_of(editing::to_json(entry)), (std::vector<std::string> { "handle", "index", "node", "parent" }));

    // The source is kept as text and written as a JSON string; `{}` must come out in quotes and
    // not as an object. It takes its place between `node` and `index`.
    entry.source = "{}";
    entry.index = 4;
    EXPECT_EQ(editing::write_compact(entry),
        R"({"parent":"document","node":{"type":"frame"},"source":"{}","index":4,"handle":null})");
    EXPECT_EQ(editing::to_json(entry),
        parse(R"({"parent":"document","node":{"type":"frame"},"source":"{}","index":4,"handle":null})"));
}

// Absent `paper` and `scale` are filled in while reading, as "legacy" and 2.0, and are then
// written out like given values. After one round trip a default can no longer be told from an
// explicit choice.
TEST(OperationWrite, GivesSavedExportsTheirDefaults)
{
    auto const selection
        = read(R"({"op":"set_export_selection","selection":{"format":"pdf","id":"e","name":"E","deckId":"d"}})");
    ASSERT_THAT(selection, IsOk());
    EXPECT_EQ(editing::write_compact(*selection),
        R"({"op":"set_export_selection","selection":{"id":"e","name":"E","deckId":"d","nodeIds":null,"format":"pdf","paper":"legacy","scale":2.0}})");
}

}
