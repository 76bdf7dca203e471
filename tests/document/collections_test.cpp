/*
 * Checks how slide decks, saved exports and export filenames are stored under "metadata" and
 * "tessary" in a document tree, and how they turn into lists of slides to output. A test builds a
 * root from JSON text, calls a function that reads it or changes it in place, and compares the
 * tree or the error text. A refused change has to leave the root as it was. Many tests are tables
 * of cases; a case with two faults shows which check runs first.
 */
#include "document/collections.h"
#include "foundation/json_writer.h"
#include "support/json.h"
#include "support/matchers.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using collections::Deck;
using collections::EmptyList;
using collections::ExportSelection;
using json::Value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace {

using test_json::parse;

// Four slides on the canvas: s1, s2 and s3 in the first row, s4 below s1. The element with a
// number for an id is no top-level node.
constexpr std::string_view k_slides = R"({"format":"lumora","version":1,"children":[
    {"id":"s1","type":"frame","x":0,"y":0},
    {"id":"s2","type":"frame","x":2080,"y":0},
    {"id":"s3","type":"frame","x":4160,"y":0},
    {"id":7,"type":"frame"},
    {"id":"s4","type":"frame","x":0,"y":1240}]})";

// Parsing anew on each call gives the caller a tree of its own to change, without effect on other
// tests.
Value slides()
{
    return parse(k_slides);
}

// The slides with "metadata"."tessary" given as JSON text.
Value with_tessary(std::string_view tessary)
{
    // The whole "metadata" value is set here, so a test that needs keys beside "tessary" has to
    // build the metadata itself.
    return slides().with("metadata", Value::object({ { "tessary", parse(tessary) } }));
}

// The result refers into the given root, so read it while that root is alive and fetch it again
// after a change.
Value const& tessary_of(Value const& root)
{
    return root["metadata"]["tessary"];
}

// The ids come back in list order, which lets a test check with one comparison both which records
// are left and where they stand.
std::vector<std::string> ids_of(Value const& list)
{
    std::vector<std::string> ids;
    for (auto const& item : list.as_array())
        ids.emplace_back(item["id"].as_string());
    return ids;
}

// No check runs here, so a test can build a deck that has to be refused, such as one with an empty
// name or no slides.
Deck deck(std::string id, std::string name, std::vector<std::string> node_ids)
{
    return Deck { std::move(id), std::move(name), std::move(node_ids) };
}

// The slide list is the one scope set here; deck and named decks stay unset, and paper and scale
// keep their defaults. A test that wants another scope has to reset the slide list first, as two
// scopes together are refused.
ExportSelection slide_export(
    std::string id, std::string name, std::vector<std::string> node_ids, std::string format = "pdf")
{
    ExportSelection selection;
    selection.id = std::move(id);
    selection.name = std::move(name);
    selection.node_ids = std::move(node_ids);
    selection.format = std::move(format);
    return selection;
}

// Counts upwards from `first`: prefix "s", count 200 and first 100 give s100 to s299. With
// different starts, two lists overlap by a known amount.
std::vector<std::string> numbered(std::string_view prefix, size_t count, size_t first = 0)
{
    std::vector<std::string> ids;
    for (size_t i = first; i < first + count; ++i)
        ids.push_back(fmt::format("{}{}", prefix, i));
    return ids;
}

// A root whose "children" are the given slide ids.
Value root_with_slides(std::vector<std::string> const& ids)
{
    std::vector<Value> children;
    for (auto const& id : ids)
        children.push_back(Value::object({ { "id", Value(id) }, { "type", Value("frame") } }));
    return Value::object({ { "children", Value::array(std::move(children)) } });
}

// ---- Reading ------------------------------------------------------------------------------------

TEST(CollectionsRead, FindsNothingWithoutATessaryObject)
{
    struct Case {
        std::string_view name;
        std::string_view root;
    };
    // An array is not searched for "tessary": the version 2 inside it would be refused if it were
    // read, yet the result is an empty set of collections. Null metadata and a root without
    // children read as empty too.
    Case const cases[] = {
        { "no metadata", R"({"children":[]})" },
        { "metadata without tessary", R"({"metadata":{"other":1}})" },
        { "metadata that is an array", R"({"metadata":[{"tessary":{"version":2}}]})" },
        { "metadata that is null", R"({"metadata":null})" },
        { "no children", R"({})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const read = collections::read(parse(c.root));
        ASSERT_THAT(read, IsOk());
        EXPECT_EQ(*read, collections::Collections {});
    }
}

TEST(CollectionsRead, RefusesMetadataItDoesNotSupport)
{
    struct Case {
        std::string_view name;
        std::string_view tessary;
        std::string_view error;
    };
    // The version has to be the integer 1; neither 1.0 nor the text "1" will do. A list that is
    // present but null is an error, unlike a list that is absent. Decks and saved exports refuse
    // keys they do not know, so a misspelt field is reported instead of being dropped on the next
    // write.
    Case const cases[] = {
        { "version 1.0", R"({"version":1.0})", "Unsupported lumora document metadata" },
        { "version as a string", R"({"version":"1"})", "Unsupported lumora document metadata" },
        { "no version", R"({"decks":[]})", "Unsupported lumora document metadata" },
        { "version 2", R"({"version":2})", "Unsupported lumora document metadata" },
        { "tessary that is an array", R"([1])", "Unsupported lumora document metadata" },
        { "tessary that is null", R"(null)", "Unsupported lumora document metadata" },
        { "decks that are null", R"({"version":1,"decks":null})", "invalid type: null, expected a sequence" },
        { "decks that are an object", R"({"version":1,"decks":{}})", "invalid type: map, expected a sequence" },
        { "a deck that is a string", R"({"version":1,"decks":["d"]})",
            "invalid type: string \"d\", expected struct Deck" },
        { "a deck without a name", R"({"version":1,"decks":[{"id":"d","nodeIds":[]}]})", "missing field `name`" },
        { "a deck with a key beyond its fields", R"({"version":1,"decks":[{"id":"d","name":"D","nodeIds":[],"x":1}]})",
            "unknown field `x`, expected one of `id`, `name`, `nodeIds`" },
        { "saved exports that are a string", R"({"version":1,"exportSelections":"e"})",
            "invalid type: string \"e\", expected a sequence" },
        { "a saved export with a key beyond its fields",
            R"({"version":1,"exportSelections":[{"id":"e","name":"E","format":"pdf","nodeIds":["s1"],"pages":1}]})",
            "unknown field `pages`, expected one of `id`, `name`, `deckId`, `deckIds`, `nodeIds`, `format`, `paper`, "
            "`scale`" },
        { "a saved export scale of null",
            R"({"version":1,"exportSelections":[{"id":"e","name":"E","format":"pdf","nodeIds":["s1"],"scale":null}]})",
            "invalid type: null, expected f64" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(collections::read(with_tessary(c.tessary)), FailsWith(c.error));
    }
}

TEST(CollectionsRead, ReadsStoredDataAsItIs)
{
    // A stored deck may name slides deleted since; a saved export stored without paper and scale
    // takes the defaults; keys of other subsystems are passed over.
    auto const read = collections::read(with_tessary(R"({"version":1,"guides":[],"exportNames":{"d":"d.pdf"},
        "decks":[{"id":"d","name":"Deck","nodeIds":["gone","s1"]}],
        "exportSelections":[{"id":"e","name":"E","format":"png","deckId":"d","deckIds":null,"nodeIds":null}]})"));
    ASSERT_THAT(read, IsOk());
    EXPECT_THAT(read->decks, ElementsAre(deck("d", "Deck", { "gone", "s1" })));
    ASSERT_EQ(read->export_selections.size(), 1u);
    auto const& selection = read->export_selections[0];
    EXPECT_EQ(selection.deck_id, "d");
    // A stored null reads the same as an absent key: both leave the optional unset, which differs
    // from an empty list.
    EXPECT_EQ(selection.deck_ids, std::nullopt);
    EXPECT_EQ(selection.node_ids, std::nullopt);
    EXPECT_EQ(selection.paper, "legacy");
    EXPECT_EQ(selection.scale, 2.0);
    EXPECT_EQ(collections::paper(), "legacy");
}

TEST(CollectionsRead, ReadsAWholeNumberScale)
{
    // The JSON integer 3 has to be taken as the floating-point scale 3.0. The record also names no
    // deck and no slides, and reading accepts it: that a scope is chosen is checked when an export
    // is set or resolved.
    auto const selection
        = collections::read_export_selection(parse(R"({"id":"e","name":"E","format":"pdf","scale":3})"));
    ASSERT_THAT(selection, IsOk());
    EXPECT_EQ(selection->scale, 3.0);
}

// ---- Writing ------------------------------------------------------------------------------------

TEST(CollectionsWrite, CreatesTheMetadataObjectsOnTheFirstDeck)
{
    Value root = slides();
    // The first deck brings the whole structure with it: the metadata object, the version and both
    // lists, even the empty one for saved exports. The slides stay in the order given, s2 before
    // s1, as that order is part of the deck. The canvas children are not touched.
    ASSERT_THAT(collections::set_deck(root, deck("d1", "Main", { "s2", "s1" })), IsOk());
    EXPECT_EQ(root["metadata"],
        parse(
            R"({"tessary":{"version":1,"decks":[{"id":"d1","name":"Main","nodeIds":["s2","s1"]}],"exportSelections":[]}})"));
    EXPECT_EQ(root["children"], slides()["children"]);
}

TEST(CollectionsWrite, KeepsTheKeysOfOtherSubsystems)
{
    // Guides, layer locks, notes and export names stand for data this code does not change when it
    // sets a deck. They have to come through with their values intact, both beside "tessary" and
    // inside it, while the two missing lists are added.
    Value root = slides().with("metadata", parse(R"({"notes":{"s1":"Hi"},"tessary":{"version":1,"guides":[3],
        "layerLocks":{"s1":true},"exportNames":{}}})"));
    ASSERT_THAT(collections::set_deck(root, deck("d1", "Main", { "s1" })), IsOk());
    EXPECT_EQ(root["metadata"], parse(R"({"notes":{"s1":"Hi"},"tessary":{"version":1,"guides":[3],
        "layerLocks":{"s1":true},"exportNames":{},"decks":[{"id":"d1","name":"Main","nodeIds":["s1"]}],
        "exportSelections":[]}})"));
}

TEST(CollectionsWrite, RefusesMetadataThatIsNoObject)
{
    struct Case {
        std::string_view name;
        Value metadata;
        std::string_view error;
    };
    // Reading passes over metadata that is an array or null and finds nothing, but writing would
    // have to replace it and lose what is there. So a write refuses it. Null that is present is
    // therefore not the same as metadata that is absent, which is created.
    Case const cases[] = {
        { "metadata that is an array", parse("[]"), "Document metadata must be an object" },
        { "metadata that is null", Value(), "Document metadata must be an object" },
        { "tessary that is a string", parse(R"({"tessary":"x"})"), "Unsupported lumora document metadata" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Value root = slides().with("metadata", c.metadata);
        Value const before = root;
        EXPECT_THAT(collections::set_deck(root, deck("d1", "Main", { "s1" })), FailsWith(c.error));
        EXPECT_TRUE(root.same_as(before));
    }

    // The writer's own check, for a caller that writes without reading first.
    Value root = slides().with("metadata", parse(R"({"tessary":[]})"));
    // The message differs from the one in the table above because nothing is read first here:
    // setting a deck reads the collections before it writes, and the reader would already have
    // refused this array as unsupported.
    EXPECT_THAT(collections::write(root, {}), FailsWith("lumora metadata must be an object"));
}

// ---- Ids, names and slide lists -----------------------------------------------------------------

TEST(CollectionsLabel, ChecksTheIdAndThenTheName)
{
    // The names pair up two checks made by one call. Where the id and the name are both faulty, as
    // in "a b" with an empty name, the id is the one reported.
    struct Case {
        std::string_view name;
        std::string id;
        std::string label;
        std::string_view error; // empty: accepted
    };
    std::string const three_byte = "\u00e9\u20ac"; // 2 + 3 bytes
    // An id has 1 to 96 characters from ASCII letters, digits, dash and underscore. The limit on
    // names counts bytes of UTF-8, although the message speaks of characters: 80 signs of three
    // bytes make 240 and pass, 81 make 243 and fail. A name of white space alone counts as empty,
    // Unicode spaces included, but spaces around a real name are accepted.
    Case const cases[] = {
        { "an id of 96 characters", std::string(96, 'a'), "Main", "" },
        { "an id of 97 characters", std::string(97, 'a'), "Main", "Use an ID containing letters, digits, - or _" },
        { "an id with every allowed character", "aZ09-_", "Main", "" },
        { "an empty id", "", "Main", "Use an ID containing letters, digits, - or _" },
        { "an id with a space", "a b", "Main", "Use an ID containing letters, digits, - or _" },
        { "an id with a full stop", "a.b", "Main", "Use an ID containing letters, digits, - or _" },
        { "an id with a letter beyond ASCII", "d\u00e9", "Main", "Use an ID containing letters, digits, - or _" },
        { "the id before the name", "a b", "", "Use an ID containing letters, digits, - or _" },
        { "a name of 240 bytes", "d", std::string(240, 'n'), "" },
        { "a name of 241 bytes", "d", std::string(241, 'n'), "Enter a name of 1–240 characters" },
        { "a name of 80 three-byte characters", "d",
            [] {
                std::string s;
                for (int i = 0; i < 80; ++i)
                    s += "\u20ac";
                return s;
            }(),
            "" },
        { "a name of 81 three-byte characters", "d",
            [] {
                std::string s;
                for (int i = 0; i < 81; ++i)
                    s += "\u20ac";
                return s;
            }(),
            "Enter a name of 1–240 characters" },
        { "an empty name", "d", "", "Enter a name of 1–240 characters" },
        { "a name of spaces only", "d", "   ", "Enter a name of 1–240 characters" },
        { "a name of Unicode white space only", "d", "\u3000\u00a0\t", "Enter a name of 1–240 characters" },
        { "a name with spaces around it", "d", "  Main  ", "" },
        { "a name beyond ASCII", "d", three_byte, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty error text marks a case that has to be accepted, so one table holds both sides
        // of a limit.
        if (c.error.empty())
            EXPECT_THAT(collections::label(c.id, c.label), IsOk());
        else
            EXPECT_THAT(collections::label(c.id, c.label), FailsWith(c.error));
    }
}

TEST(CollectionsOrdered, ChecksTheSizeAndThenDuplicates)
{
    struct Case {
        std::string_view name;
        std::vector<std::string> ids;
        EmptyList empty;
        std::string_view error;
    };
    // Allowing an empty list lifts the lower bound alone: 257 slides are refused with either
    // setting. Duplicates need not be neighbours to be found, as in a, b, a.
    Case const cases[] = {
        { "256 slides", numbered("s", 256), EmptyList::Refuse, "" },
        { "257 slides", numbered("s", 257), EmptyList::Refuse, "Select 1–256 slides" },
        { "257 slides where empty is allowed", numbered("s", 257), EmptyList::Allow, "Select 1–256 slides" },
        { "no slide", {}, EmptyList::Refuse, "Select 1–256 slides" },
        { "no slide where allowed", {}, EmptyList::Allow, "" },
        { "a slide twice", { "a", "b", "a" }, EmptyList::Refuse, "Slide selections cannot contain duplicates" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error.empty())
            EXPECT_THAT(collections::ordered(c.ids, c.empty), IsOk());
        else
            EXPECT_THAT(collections::ordered(c.ids, c.empty), FailsWith(c.error));
    }
}

TEST(CollectionsExisting, NamesTheFirstSlideThatIsNoTopLevelNode)
{
    // The added group "g" is a top-level node and passes, while "inner" exists in the tree but one
    // level too deep. With both "inner" and "gone" faulty, the error names the one that comes
    // first in the given list, not the first in the tree.
    Value const root
        = slides().with("children", slides()["children"].appended(parse(R"({"id":"g","children":[{"id":"inner"}]})")));
    EXPECT_THAT(collections::existing(root, std::vector<std::string> { "s1", "g", "s4" }), IsOk());
    EXPECT_THAT(collections::existing(root, std::vector<std::string> {}), IsOk());
    EXPECT_THAT(collections::existing(root, std::vector<std::string> { "s1", "inner", "gone" }),
        FailsWith("Slide inner is missing or is no longer a top-level object"));
    // The tree does hold a node whose id is the number 7, but ids are compared as text and a
    // number is not turned into one.
    EXPECT_THAT(collections::existing(root, std::vector<std::string> { "7" }),
        FailsWith("Slide 7 is missing or is no longer a top-level object"));
}

TEST(CollectionsRootIds, TakesTheStringIdsOfTheChildren)
{
    // The child with a numeric id is left out without an error. Children that are an object, or no
    // children at all, give an empty set, so callers need not check the shape of the root first.
    EXPECT_THAT(collections::root_ids(slides()), UnorderedElementsAre("s1", "s2", "s3", "s4"));
    EXPECT_THAT(collections::root_ids(parse(R"({"children":{"id":"a"}})")), IsEmpty());
    EXPECT_THAT(collections::root_ids(parse("{}")), IsEmpty());
}

TEST(CollectionsBatchSlides, CombinesNamedDecksInOrder)
{
    std::vector<Deck> const decks { deck("a", "A", { "s1", "s2" }), deck("b", "B", { "s3", "s1" }),
        deck("c", "C", { "s4" }) };
    // The decks are joined in the order asked for, not the stored order, and a repeated slide
    // keeps its first place. Deck b gives s3, s1; deck a then adds s2, as its s1 is already there.
    auto const combined = collections::batch_slides(decks, std::vector<std::string> { "b", "a" });
    ASSERT_THAT(combined, IsOk());
    EXPECT_THAT(*combined, ElementsAre("s3", "s1", "s2"));

    struct Case {
        std::string_view name;
        std::vector<std::string> deck_ids;
        std::string_view error;
    };
    // The count is checked first, then duplicates, then whether the decks exist. The 65 ids name
    // no stored deck and still give the count error, and x, x is reported as a duplicate although
    // x is unknown.
    Case const cases[] = {
        { "no deck", {}, "Select 1–64 named decks" },
        { "65 decks", numbered("d", 65), "Select 1–64 named decks" },
        { "a deck twice", { "a", "b", "a" }, "Deck selections cannot contain duplicates" },
        { "duplicates before an unknown deck", { "x", "x" }, "Deck selections cannot contain duplicates" },
        { "an unknown deck", { "a", "x" }, "Deck not found" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(collections::batch_slides(decks, c.deck_ids), FailsWith(c.error));
    }
}

TEST(CollectionsBatchSlides, IsNotLimitedTo256Slides)
{
    // Deck a holds s0 to s199 and deck b s100 to s299, so 200 + 200 less the 100 they share gives
    // 300. The limit of 256 for one slide list is not applied to the combined one at this point.
    std::vector<Deck> const decks { deck("a", "A", numbered("s", 200)), deck("b", "B", numbered("s", 200, 100)) };
    auto const combined = collections::batch_slides(decks, std::vector<std::string> { "a", "b" });
    ASSERT_THAT(combined, IsOk());
    EXPECT_EQ(combined->size(), 300u);
}

// ---- Decks --------------------------------------------------------------------------------------

// The slides with 64 decks d0 … d63 named "Deck 0" … "Deck 63", each over s1.
Value with_64_decks()
{
    // The decks go in through the public call, so each has passed its checks. Ids and names have
    // to differ for that, or a deck would replace another or be refused; the same slide may be in
    // all of them.
    Value root = slides();
    for (size_t i = 0; i < collections::MAX_DECKS; ++i)
        VERIFY(collections::set_deck(root, deck(fmt::format("d{}", i), fmt::format("Deck {}", i), { "s1" })).is_ok());
    return root;
}

TEST(CollectionsSetDeck, RefusesFaultyDecks)
{
    struct Case {
        std::string_view name;
        Value root;
        Deck deck;
        std::string_view error;
    };
    // The second deck has an accented name, so the comparison of names can be tried with letters
    // beyond ASCII.
    Value const stored = with_tessary(
        R"({"version":1,"decks":[{"id":"main","name":"Main","nodeIds":["s1"]},{"id":"ete","name":"\u00c9t\u00e9","nodeIds":["s2"]}]})");
    // Where two things are wrong at once, the case fixes which is reported: a bad id comes before
    // unsupported metadata, and a missing slide before a name already taken. Names are compared
    // without regard to case, accented letters included. The 65th deck has a new id and a new
    // name, so the number of decks is its one fault.
    Case const cases[] = {
        { "an id with a space", slides(), deck("a b", "Main", { "s1" }),
            "Use an ID containing letters, digits, - or _" },
        { "a name of spaces", slides(), deck("d", "  ", { "s1" }), "Enter a name of 1–240 characters" },
        { "no slide", slides(), deck("d", "Main", {}), "Select 1–256 slides" },
        { "257 slides", slides(), deck("d", "Main", numbered("s", 257)), "Select 1–256 slides" },
        { "a slide twice", slides(), deck("d", "Main", { "s1", "s1" }), "Slide selections cannot contain duplicates" },
        { "a slide that is no top-level node", slides(), deck("d", "Main", { "s1", "gone", "also-gone" }),
            "Slide gone is missing or is no longer a top-level object" },
        { "the checks of the deck come before the metadata", with_tessary(R"({"version":2})"),
            deck("a b", "M", { "s1" }), "Use an ID containing letters, digits, - or _" },
        { "unsupported metadata", with_tessary(R"({"version":2})"), deck("d", "M", { "s1" }),
            "Unsupported lumora document metadata" },
        { "a name that differs only in letter case", stored, deck("other", "MAIN", { "s3" }),
            "A deck with this name already exists" },
        { "a name that differs only in the case of accented letters", stored, deck("other", "\u00e9T\u00c9", { "s3" }),
            "A deck with this name already exists" },
        { "missing slides before the name", stored, deck("other", "main", { "gone" }),
            "Slide gone is missing or is no longer a top-level object" },
        { "the 65th deck", with_64_decks(), deck("d64", "Deck 64", { "s1" }), "Document supports up to 64 decks" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The call changes its argument, so it works on a copy; the original in the case then
        // serves to show that a refusal changed nothing.
        Value root = c.root;
        EXPECT_THAT(collections::set_deck(root, c.deck), FailsWith(c.error));
        EXPECT_TRUE(root.same_as(c.root));
    }
}

TEST(CollectionsSetDeck, ReplacesADeckInPlace)
{
    // A deck whose id is already stored is replaced, and its new content is taken whole: name and
    // slide list both come from the new record. Deck a has to stay ahead of b, as the order of
    // decks is kept.
    Value root = slides();
    ASSERT_THAT(collections::set_deck(root, deck("a", "Alpha", { "s1" })), IsOk());
    ASSERT_THAT(collections::set_deck(root, deck("b", "Beta", { "s2" })), IsOk());
    // Its own name in other letter case does not count against it; the place is kept.
    ASSERT_THAT(collections::set_deck(root, deck("a", "ALPHA", { "s3", "s1" })), IsOk());
    EXPECT_EQ(tessary_of(root)["decks"],
        parse(R"([{"id":"a","name":"ALPHA","nodeIds":["s3","s1"]},{"id":"b","name":"Beta","nodeIds":["s2"]}])"));
}

TEST(CollectionsSetDeck, ReplacesAnyOf64Decks)
{
    Value root = with_64_decks();
    // The limit applies to adding. A document that is full can still have its decks changed, and
    // the count stays at 64.
    ASSERT_THAT(collections::set_deck(root, deck("d63", "Last", { "s2" })), IsOk());
    auto const read = collections::read(root);
    ASSERT_THAT(read, IsOk());
    EXPECT_EQ(read->decks.size(), 64u);
    EXPECT_EQ(read->decks.back(), deck("d63", "Last", { "s2" }));
}

TEST(CollectionsSetDeck, LetsAReplacementKeepADeletedSlide)
{
    Value root = with_tessary(R"({"version":1,"decks":[{"id":"d","name":"D","nodeIds":["gone","s1"]}]})");
    // Stored deck d already names "gone", so a new version of it may keep that slide, here even at
    // another place in the list. Without this rule, a deck with a deleted slide could not be
    // renamed or reordered until the slide was taken out. Deck e is new and has no such slide to
    // carry over, so the same id is refused there.
    EXPECT_THAT(collections::set_deck(root, deck("d", "D", { "s2", "gone" })), IsOk());
    EXPECT_THAT(collections::set_deck(root, deck("e", "E", { "gone" })),
        FailsWith("Slide gone is missing or is no longer a top-level object"));
}

TEST(CollectionsRemoveDeck, TurnsTheSavedExportsOfTheDeckIntoSlideLists)
{
    // s3 has been deleted since deck d1 was made.
    Value root = with_tessary(R"({"version":1,
        "decks":[{"id":"d1","name":"One","nodeIds":["s2","s9","s1"]},{"id":"d2","name":"Two","nodeIds":["s4"]}],
        "exportSelections":[
            {"id":"by-deck","name":"By deck","deckId":"d1","nodeIds":null,"format":"png","paper":"a4","scale":3},
            {"id":"only","name":"Only","deckId":null,"deckIds":["d1"],"nodeIds":null,"format":"pdf","paper":"legacy","scale":2},
            {"id":"both","name":"Both","deckId":null,"deckIds":["d1","d2"],"nodeIds":null,"format":"pdf","paper":"legacy","scale":2},
            {"id":"other","name":"Other","deckId":"d2","nodeIds":null,"format":"pdf","paper":"legacy","scale":2}],
        "exportNames":{"d1":"one.pdf","d2":"two.pdf"}})");
    // The four saved exports cover the four outcomes. One made from the deck itself gets the
    // slides of that deck that still exist: s2, s9, s1 becomes s2, s1. One whose only named deck
    // it was gets the same list. One that names d2 as well just loses d1, and one made from d2
    // stays as it is. The filename of d1 goes too, so that no name is left for an unknown deck.
    // The scales come back as 3.0 and 2.0.
    ASSERT_THAT(collections::remove_deck(root, "d1"), IsOk());
    EXPECT_EQ(tessary_of(root), parse(R"({"version":1,
        "decks":[{"id":"d2","name":"Two","nodeIds":["s4"]}],
        "exportSelections":[
            {"id":"by-deck","name":"By deck","deckId":null,"nodeIds":["s2","s1"],"format":"png","paper":"a4","scale":3.0},
            {"id":"only","name":"Only","deckId":null,"nodeIds":["s2","s1"],"format":"pdf","paper":"legacy","scale":2.0},
            {"id":"both","name":"Both","deckId":null,"deckIds":["d2"],"nodeIds":null,"format":"pdf","paper":"legacy","scale":2.0},
            {"id":"other","name":"Other","deckId":"d2","nodeIds":null,"format":"pdf","paper":"legacy","scale":2.0}],
        "exportNames":{"d2":"two.pdf"}})"));
}

TEST(CollectionsRemoveDeck, LeavesAnEmptySlideListWhenNoSlideSurvives)
{
    Value root = with_tessary(R"({"version":1,"decks":[{"id":"d","name":"D","nodeIds":["gone"]}],
        "exportSelections":[{"id":"e","name":"E","deckId":"d","format":"pdf"}]})");
    ASSERT_THAT(collections::remove_deck(root, "d"), IsOk());
    // The list is empty and not null: the saved export still has a slide list as its scope, just
    // one with nothing in it. It resolves later to no slides instead of failing for want of a
    // scope.
    EXPECT_EQ(tessary_of(root)["exportSelections"][size_t(0)]["nodeIds"], Value::empty_array());
    EXPECT_EQ(tessary_of(root)["decks"], Value::empty_array());
    // Removing a deck does not bring a filename object into being where the document had none.
    EXPECT_EQ(tessary_of(root).find("exportNames"), nullptr);
}

TEST(CollectionsRemoveDeck, RefusesAnUnknownDeck)
{
    Value root = with_tessary(R"({"version":1,"decks":[{"id":"d","name":"D","nodeIds":["s1"]}]})");
    // "D" is the name of the deck and "d" its id. The id has to match exactly, without the
    // tolerance for letter case that names get.
    EXPECT_THAT(collections::remove_deck(root, "D"), FailsWith("Deck not found"));
    // A document that has no metadata yet gives the same answer as one with other decks; the
    // lookup finds nothing in an empty list.
    Value empty = slides();
    EXPECT_THAT(collections::remove_deck(empty, "d"), FailsWith("Deck not found"));
    Value unsupported = with_tessary(R"({"version":"1"})");
    EXPECT_THAT(collections::remove_deck(unsupported, "d"), FailsWith("Unsupported lumora document metadata"));
}

// ---- Saved exports ------------------------------------------------------------------------------

TEST(CollectionsSetExport, RefusesFaultySavedExports)
{
    // The decks "empty" and "dup" are written straight into the JSON because setting a deck would
    // refuse both. The reader accepts them, so setting an export has to check the slides of the
    // deck it names.
    Value const stored = with_tessary(R"({"version":1,
        "decks":[{"id":"one","name":"One","nodeIds":["s1"]},{"id":"two","name":"Two","nodeIds":["s1","s2"]},
                 {"id":"empty","name":"Empty","nodeIds":[]},{"id":"dup","name":"Dup","nodeIds":["s1","s1"]}],
        "exportSelections":[{"id":"cover","name":"Cover","nodeIds":["s1"],"format":"png"}]})");
    // Takes the selection by value and hands back the changed copy, so the base stays valid and a
    // case shows just the fields in which it differs.
    auto with = [](ExportSelection selection, auto change) {
        change(selection);
        return selection;
    };
    // The base passes each check against the stored document: a PDF of two existing slides. The
    // fault in a case therefore comes from the change made to it, or from the root it is tried on.
    ExportSelection const base = slide_export("e", "Export", { "s1", "s2" });
    std::vector<ExportSelection> full;
    // Filled to the limit with e0 to e127. The base has the id "e", which is not among them, so
    // setting it on this root counts as adding one more and not as replacing.
    Value full_root = slides();
    for (size_t i = 0; i < collections::MAX_EXPORT_SELECTIONS; ++i)
        VERIFY(collections::set_export(full_root, slide_export(fmt::format("e{}", i), fmt::format("E{}", i), { "s1" }))
                   .is_ok());

    struct Case {
        std::string_view name;
        Value root;
        ExportSelection selection;
        std::string_view error;
    };
    // The cases run roughly in the order of the checks: id and name, format, paper, scale, scope,
    // then what needs the stored document. Format and paper have to be in lower case. The scale
    // limits are tried just outside at 0.09 and 8.01, and infinity is refused by the same rule.
    // Exactly one scope has to be set, so a deck beside the slide list of the base fails as surely
    // as no scope.
    Case const cases[] = {
        { "an id with a full stop", stored, with(base, [](auto& s) { s.id = "e.1"; }),
            "Use an ID containing letters, digits, - or _" },
        { "a name of 241 bytes", stored, with(base, [](auto& s) { s.name = std::string(241, 'n'); }),
            "Enter a name of 1–240 characters" },
        { "a format in capitals", stored, with(base, [](auto& s) { s.format = "PDF"; }), "Choose PNG or PDF" },
        { "a format of no kind", stored, with(base, [](auto& s) { s.format = "svg"; }), "Choose PNG or PDF" },
        { "a paper in capitals", stored, with(base, [](auto& s) { s.paper = "A4"; }),
            "Choose Original, Letter, or A4" },
        { "a paper of no kind", stored, with(base, [](auto& s) { s.paper = "original"; }),
            "Choose Original, Letter, or A4" },
        { "a scale of 0.09", stored, with(base, [](auto& s) { s.scale = 0.09; }), "Export scale must be 0.1–8" },
        { "a scale of 8.01", stored, with(base, [](auto& s) { s.scale = 8.01; }), "Export scale must be 0.1–8" },
        { "an infinite scale", stored, with(base, [](auto& s) { s.scale = HUGE_VAL; }), "Export scale must be 0.1–8" },
        { "a deck and a slide list", stored, with(base, [](auto& s) { s.deck_id = "one"; }),
            "Choose a deck, an ordered slide list, or named decks" },
        { "no scope", stored, with(base, [](auto& s) { s.node_ids.reset(); }),
            "Choose a deck, an ordered slide list, or named decks" },
        { "the format before the scope", stored,
            with(base,
                [](auto& s) {
                    // Both the scope and the format are faulty here; the error names the format,
                    // so that check comes first.
                    s.node_ids.reset();
                    s.format = "jpg";
                }),
            "Choose PNG or PDF" },
        { "the scope before the metadata", with_tessary(R"({"version":0})"),
            with(base, [](auto& s) { s.node_ids.reset(); }), "Choose a deck, an ordered slide list, or named decks" },
        { "unsupported metadata", with_tessary(R"({"version":0})"), base, "Unsupported lumora document metadata" },
        { "named decks as PNG", stored,
            with(base,
                [](auto& s) {
                    s.node_ids.reset();
                    s.deck_ids = { { "one" } };
                    // Deck "one" has a single slide, which would do for a PNG of that deck. As a
                    // named deck it is refused all the same, as named decks produce a PDF for each
                    // deck.
                    s.format = "png";
                }),
            "Named decks export as separate PDFs" },
        { "no named deck", stored,
            with(base,
                [](auto& s) {
                    s.node_ids.reset();
                    // A list that is set but empty counts as a chosen scope, so the error is about
                    // the number of decks. Leaving the optional unset would give the error for a
                    // missing scope instead.
                    s.deck_ids = std::vector<std::string> {};
                }),
            "Select 1–64 named decks" },
        { "65 named decks", stored,
            with(base,
                [](auto& s) {
                    s.node_ids.reset();
                    // None of these decks is stored, but the count is checked before they are
                    // looked up, so the error is about the number.
                    s.deck_ids = numbered("d", 65);
                }),
            "Select 1–64 named decks" },
        { "a named deck twice", stored,
            with(base,
                [](auto& s) {
                    s.node_ids.reset();
                    s.deck_ids = { { "one", "one" } };
                }),
            "Deck selections cannot contain duplicates" },
        { "an unknown named deck", stored,
            with(base,
                [](auto& s) {
                    s.node_ids.reset();
                    s.deck_ids = { { "one", "three" } };
                }),
            "Deck not found" },
        { "an unknown deck", stored,
            with(base,
                [](auto& s) {
                    s.node_ids.reset();
                    s.deck_id = "three";
                }),
            "Deck not found" },
        { "a deck without slides", stored,
            with(base,
                [](auto& s) {
                    s.node_ids.reset();
                    // The deck is found, and then its slides have to pass the same size check as a
                    // list given directly.
                    s.deck_id = "empty";
                }),
            "Select 1–256 slides" },
        { "a deck with a slide twice", stored,
            with(base,
                [](auto& s) {
                    s.node_ids.reset();
                    s.deck_id = "dup";
                }),
            "Slide selections cannot contain duplicates" },
        { "an empty slide list", stored, with(base, [](auto& s) { s.node_ids = std::vector<std::string> {}; }),
            "Select 1–256 slides" },
        { "a slide twice", stored,
            with(base,
                [](auto& s) {
                    s.node_ids = { { "s1", "s2", "s1" } };
                }),
            "Slide selections cannot contain duplicates" },
        { "a missing slide", stored,
            with(base,
                [](auto& s) {
                    s.node_ids = { { "s1", "gone" } };
                }),
            "Slide gone is missing or is no longer a top-level object" },
        { "a PNG selection of two slides", stored, with(base, [](auto& s) { s.format = "png"; }),
            "A saved PNG selection needs one slide; use PDF for several slides" },
        { "a PNG selection of a deck of two slides", stored,
            with(base,
                [](auto& s) {
                    s.format = "png";
                    s.node_ids.reset();
                    // The deck has to be resolved to its slides s1 and s2 before they can be
                    // counted, so the rule of one slide for PNG holds for a deck as well as for a
                    // list.
                    s.deck_id = "two";
                }),
            "A saved PNG selection needs one slide; use PDF for several slides" },
        { "a name that differs only in letter case", stored, with(base, [](auto& s) { s.name = "COVER"; }),
            "A saved export with this name already exists" },
        { "the 129th saved export", full_root, base, "Document supports up to 128 saved exports" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Value root = c.root;
        // The stored document has to be the same after the refusal, whichever check stopped the
        // call.
        EXPECT_THAT(collections::set_export(root, c.selection), FailsWith(c.error));
        EXPECT_TRUE(root.same_as(c.root));
    }
}

TEST(CollectionsSetExport, StoresTheScopeAsGiven)
{
    // One root serves all the cases below, so the saved exports pile up in it; the order checked
    // after the loop depends on that.
    Value root = with_tessary(R"({"version":1,"decks":[{"id":"one","name":"One","nodeIds":["s1"]},
        {"id":"big","name":"Big","nodeIds":["s2","s3"]}]})");
    struct Case {
        std::string_view name;
        ExportSelection selection;
    };
    // The id is also used as the name, which makes both unique for as long as the ids differ. The
    // scope is left for the case to set, because none is chosen by default.
    auto selection_of = [](std::string id, auto change) {
        ExportSelection s;
        s.id = id;
        s.name = id;
        s.format = "pdf";
        change(s);
        return s;
    };
    // Both ends of the scale range, 0.1 and 8, belong to it. PNG is accepted when the scope comes
    // to one slide, be it a list or a deck.
    Case const cases[] = {
        { "a scale of 0.1",
            selection_of("low",
                [](auto& s) {
                    s.node_ids = { { "s1" } };
                    s.scale = 0.1;
                }) },
        { "a scale of 8",
            selection_of("high",
                [](auto& s) {
                    s.node_ids = { { "s1" } };
                    s.scale = 8;
                }) },
        { "a PNG of one slide",
            selection_of("png",
                [](auto& s) {
                    s.node_ids = { { "s2" } };
                    s.format = "png";
                }) },
        { "a PNG of a deck of one slide",
            selection_of("png-deck",
                [](auto& s) {
                    s.deck_id = "one";
                    s.format = "png";
                }) },
        { "overlapping named decks",
            selection_of("named",
                [](auto& s) {
                    s.deck_ids = { { "big", "one" } };
                    s.paper = "letter";
                }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_THAT(collections::set_export(root, c.selection), IsOk());
        auto const read = collections::read(root);
        ASSERT_THAT(read, IsOk());
        // A new export goes to the end of the list, so the last one read back is the one just set.
        // The comparison covers all its fields, the unset scopes among them.
        EXPECT_EQ(read->export_selections.back(), c.selection);
    }
    EXPECT_THAT(ids_of(tessary_of(root)["exportSelections"]), ElementsAre("low", "high", "png", "png-deck", "named"));
    // The deck scope stays a deck scope: its slides are not resolved into the stored export.
    EXPECT_EQ(tessary_of(root)["exportSelections"][size_t(3)],
        parse(
            R"({"id":"png-deck","name":"png-deck","deckId":"one","nodeIds":null,"format":"png","paper":"legacy","scale":2.0})"));

    // Replacing keeps the place.
    ASSERT_THAT(collections::set_export(root,
                    selection_of("high",
                        [](auto& s) {
                            s.node_ids = { { "s3" } };
                            s.name = "HIGH";
                        })),
        IsOk());
    // The new name "HIGH" differs from the stored "high" in case alone, but that is the name of
    // the export being replaced and so does not count as taken. The id finds the record and its
    // second place is kept.
    EXPECT_THAT(ids_of(tessary_of(root)["exportSelections"]), ElementsAre("low", "high", "png", "png-deck", "named"));
    EXPECT_EQ(tessary_of(root)["exportSelections"][size_t(1)]["name"], Value("HIGH"));
}

TEST(CollectionsSetExport, AcceptsNamedDecksOfMoreThan256Slides)
{
    // Deck a takes s0 to s199 and deck b s100 to s299. With 200 slides each, both are within the
    // limit of one deck, and together they name 300 different slides.
    auto const ids = numbered("s", 300);
    Value root = root_with_slides(ids);
    ASSERT_THAT(
        collections::set_deck(root, deck("a", "A", std::vector<std::string>(ids.begin(), ids.begin() + 200))), IsOk());
    ASSERT_THAT(
        collections::set_deck(root, deck("b", "B", std::vector<std::string>(ids.begin() + 100, ids.end()))), IsOk());
    ExportSelection selection;
    selection.id = "all";
    selection.name = "All";
    selection.format = "pdf";
    selection.deck_ids = { { "a", "b" } };
    // Accepted because the limit of 256 is not put on the decks taken together when the export is
    // saved. It does apply when a single list of slides is asked for, where such an export is
    // refused.
    EXPECT_THAT(collections::set_export(root, selection), IsOk());
}

TEST(CollectionsRemoveExport, RemovesBySavedExportId)
{
    // The deck and the first saved export share the id e1 on purpose: the two kinds of id are kept
    // apart, and removing the export must not touch the deck.
    Value root = with_tessary(R"({"version":1,"decks":[{"id":"e1","name":"Deck","nodeIds":["s1"]}],
        "exportSelections":[{"id":"e1","name":"A","nodeIds":["s1"],"format":"pdf"},{"id":"e2","name":"B","nodeIds":["s2"],"format":"pdf"}]})");
    ASSERT_THAT(collections::remove_export(root, "e1"), IsOk());
    EXPECT_THAT(ids_of(tessary_of(root)["exportSelections"]), ElementsAre("e2"));
    EXPECT_THAT(ids_of(tessary_of(root)["decks"]), ElementsAre("e1"));
    // A second removal is an error and not silently accepted, so a caller learns that the id was
    // not there.
    EXPECT_THAT(collections::remove_export(root, "e1"), FailsWith("Saved export not found"));
}

// ---- Export filenames ---------------------------------------------------------------------------

TEST(CollectionsSetExportNames, RefusesFaultyFilenames)
{
    Value const stored = with_tessary(R"({"version":1,"decks":[{"id":"d1","name":"One","nodeIds":["s1"]},
        {"id":"d2","name":"Two","nodeIds":["s2"]}],"exportNames":{"d1":"one.pdf"}})");
    struct Case {
        std::string_view name;
        std::string_view filenames;
        std::string_view error;
    };
    // Keys are visited in ascending byte order, not as written: d1 with its number is reported
    // before the unknown zz that stands first in the text. The extension has to be ".pdf" in lower
    // case at the very end, with a name before it; nothing is trimmed or corrected. Separators, a
    // leading dot and a NUL are refused, as the result has to be a plain filename.
    Case const cases[] = {
        { "a key that is no deck id", R"({"d3":"x.pdf"})", "Unknown deck d3" },
        { "a value that is no text", R"({"d1":5})", "Export filenames must be text" },
        { "a null value", R"({"d1":null})", "Export filenames must be text" },
        { "keys in ascending byte order", R"({"zz":"x.pdf","d1":5})", "Export filenames must be text" },
        { "an upper-case extension", R"({"d1":"One.PDF"})", "Use a plain PDF filename" },
        { "the bare extension", R"({"d1":".pdf"})", "Use a plain PDF filename" },
        { "a hidden name", R"({"d1":".one.pdf"})", "Use a plain PDF filename" },
        { "a slash", R"({"d1":"a/b.pdf"})", "Use a plain PDF filename" },
        { "a backslash", R"({"d1":"a\\b.pdf"})", "Use a plain PDF filename" },
        { "a NUL character", R"({"d1":"a\u0000.pdf"})", "Use a plain PDF filename" },
        { "a space after the extension", R"({"d1":"one.pdf "})", "Use a plain PDF filename" },
        { "no extension", R"({"d1":"one"})", "Use a plain PDF filename" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Value root = stored;
        // The refusal has to keep the filename stored for d1, even in the cases where d1 itself
        // was given a bad one.
        EXPECT_THAT(collections::set_export_names(root, parse(c.filenames)), FailsWith(c.error));
        EXPECT_TRUE(root.same_as(stored));
    }
}

TEST(CollectionsSetExportNames, ReplacesTheFilenamesWhole)
{
    Value root = with_tessary(R"({"version":1,"decks":[{"id":"d1","name":"One","nodeIds":["s1"]},
        {"id":"d2","name":"Two","nodeIds":["s2"]}],"exportNames":{"d1":"one.pdf"}})");
    // The given object takes the place of the old one and is not merged into it: d1 is not
    // mentioned, so its filename goes. Spaces and capitals in the name are accepted as long as the
    // extension fits.
    ASSERT_THAT(collections::set_export_names(root, parse(R"({"d2":"Q3 Review 2024.pdf"})")), IsOk());
    EXPECT_EQ(tessary_of(root)["exportNames"], parse(R"({"d2":"Q3 Review 2024.pdf"})"));
    // An empty object is thus the way to clear all filenames; the key itself stays.
    ASSERT_THAT(collections::set_export_names(root, Value::empty_object()), IsOk());
    EXPECT_EQ(tessary_of(root)["exportNames"], Value::empty_object());
}

TEST(CollectionsSetExportNames, CreatesTheMetadataObjects)
{
    Value root = slides();
    // Even an empty set of filenames is written out, and the version and both empty lists come
    // with it, so the result can be read back as supported metadata.
    ASSERT_THAT(collections::set_export_names(root, Value::empty_object()), IsOk());
    EXPECT_EQ(
        root["metadata"], parse(R"({"tessary":{"version":1,"decks":[],"exportSelections":[],"exportNames":{}}})"));
}

// ---- Output scopes ------------------------------------------------------------------------------

// Slide "gone" was deleted after the decks were made.
Value const& scoped_root()
{
    // Parsed on first use and shared by the tests that follow, which is possible because resolving
    // takes the root without changing it. Several records could not be stored through the setters,
    // such as the export without a scope and those of lost decks; they stand for what an older or
    // edited document may hold.
    static Value const root = with_tessary(R"({"version":1,
        "decks":[{"id":"main","name":"Main","nodeIds":["s2","gone","s1"]},{"id":"rest","name":"Rest","nodeIds":["s3","s2"]},
                 {"id":"empty","name":"Empty","nodeIds":[]}],
        "exportSelections":[
            {"id":"of-main","name":"Of main","deckId":"main","format":"pdf"},
            {"id":"named","name":"Named","deckIds":["rest","main"],"format":"pdf"},
            {"id":"list","name":"List","nodeIds":["s4","s1"],"format":"pdf"},
            {"id":"emptied","name":"Emptied","nodeIds":[],"format":"pdf"},
            {"id":"no-slides","name":"No slides","format":"pdf"},
            {"id":"lost-deck","name":"Lost deck","deckId":"lost","format":"pdf"},
            {"id":"lost-named","name":"Lost named","deckIds":["lost"],"format":"pdf"}]})");
    return root;
}

TEST(CollectionsResolve, ResolvesEachScope)
{
    // The expected result has three parts: the slides to output, the slides named but gone, and
    // the id of the saved export when the request used one.
    struct Case {
        std::string_view name;
        std::string_view request;
        std::vector<std::string> node_ids;
        std::vector<std::string> missing;
        std::optional<std::string> selection;
    };
    // A scope counts by its type: a numeric deck id, a null selection id or a slide list given as
    // text is passed over, so the one well-formed scope is used. For the named decks, rest gives
    // s3, s2 and main adds s1; its s2 is already there and "gone" goes to the missing list. A
    // deleted slide in a deck does not stop the output. The emptied export succeeds with nothing
    // to output.
    Case const cases[] = {
        { "a slide list", R"({"nodeIds":["s3","s1"]})", { "s3", "s1" }, {}, std::nullopt },
        { "a slide list beside a deck id that is a number", R"({"nodeIds":["s4"],"deckId":3,"selectionId":null})",
            { "s4" }, {}, std::nullopt },
        { "a deck with a deleted slide", R"({"deckId":"main","format":"png"})", { "s2", "s1" }, { "gone" },
            std::nullopt },
        { "a saved export of a deck", R"({"selectionId":"of-main"})", { "s2", "s1" }, { "gone" }, "of-main" },
        { "a saved export of named decks", R"({"selectionId":"named"})", { "s3", "s2", "s1" }, { "gone" }, "named" },
        { "a saved slide list", R"({"selectionId":"list","nodeIds":"s1"})", { "s4", "s1" }, {}, "list" },
        { "a saved export left without slides", R"({"selectionId":"emptied"})", {}, {}, "emptied" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const resolved = collections::resolve_for_output(scoped_root(), parse(c.request));
        ASSERT_THAT(resolved, IsOk());
        EXPECT_EQ(resolved->node_ids, c.node_ids);
        EXPECT_EQ(resolved->missing_node_ids, c.missing);
        // The record itself is compared by id alone; for a request by slides or by deck the
        // optional has to stay unset.
        EXPECT_EQ(
            resolved->export_selection ? std::optional(resolved->export_selection->id) : std::nullopt, c.selection);
    }
}

TEST(CollectionsResolve, RefusesFaultyScopes)
{
    std::string const many_decks = [] {
        // Two decks of 200 slides each that share 100 make 300 distinct slides.
        std::string decks = R"({"version":1,"decks":[)";
        // The doubled braces in the format string come out as single ones, which the JSON needs
        // around the deck. The ids are joined by hand, with a comma before all but the first.
        auto deck_text = [](std::string_view id, size_t first) {
            std::string ids;
            for (auto const& slide : numbered("x", 200, first))
                ids += (ids.empty() ? "\"" : ",\"") + slide + "\"";
            return fmt::format(R"({{"id":"{}","name":"{}","nodeIds":[{}]}})", id, id, ids);
        };
        decks += deck_text("a", 0) + "," + deck_text("b", 100);
        // None of the x slides is in the tree this is added to, but the request is refused for its
        // number of slides and not for missing ones.
        decks += R"(],"exportSelections":[{"id":"big","name":"Big","deckIds":["a","b"],"format":"pdf"}]})";
        return decks;
    }();
    struct Case {
        std::string_view name;
        Value root;
        std::string_view request;
        std::string_view error;
    };
    // Exactly one well-formed scope has to be given: two are refused, and so is a single one of
    // the wrong type, as it does not count. A list given directly is held to more than a deck: a
    // deleted slide in it is an error, not an entry among the missing. Ids of decks and of saved
    // exports are looked up apart, so "main" is no saved export.
    Case const cases[] = {
        { "a deck and a saved export", scoped_root(), R"({"deckId":"main","selectionId":"list"})",
            "Choose nodeIds, deckId, or selectionId" },
        { "no scope", scoped_root(), R"({"format":"pdf"})", "Choose nodeIds, deckId, or selectionId" },
        { "a slide list given as a string", scoped_root(), R"({"nodeIds":"s1"})",
            "Choose nodeIds, deckId, or selectionId" },
        { "a request that is no object", scoped_root(), R"(["s1"])", "Choose nodeIds, deckId, or selectionId" },
        { "unsupported metadata", with_tessary(R"({"version":2})"), R"({"nodeIds":["s1"]})",
            "Unsupported lumora document metadata" },
        { "a deleted slide in a slide list", scoped_root(), R"({"nodeIds":["s1","gone"]})",
            "Slide gone is missing or is no longer a top-level object" },
        { "an empty slide list", scoped_root(), R"({"nodeIds":[]})", "Select 1–256 slides" },
        { "a slide twice", scoped_root(), R"({"nodeIds":["s1","s1"]})", "Slide selections cannot contain duplicates" },
        { "a slide id that is a number", scoped_root(), R"({"nodeIds":["s1",2]})",
            "invalid type: integer `2`, expected a string" },
        { "an unknown deck", scoped_root(), R"({"deckId":"lost"})", "Deck not found" },
        { "a deck without slides", scoped_root(), R"({"deckId":"empty"})", "Select 1–256 slides" },
        { "a saved export id that is a deck id", scoped_root(), R"({"selectionId":"main"})", "Saved export not found" },
        { "a saved export without a scope", scoped_root(), R"({"selectionId":"no-slides"})",
            "Saved export has no slides" },
        { "a saved export of a removed deck", scoped_root(), R"({"selectionId":"lost-deck"})", "Deck not found" },
        { "a saved export of removed named decks", scoped_root(), R"({"selectionId":"lost-named"})", "Deck not found" },
        { "named decks of more than 256 slides", with_tessary(many_decks), R"({"selectionId":"big"})",
            "Select 1–256 slides" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Metadata is checked even for a plain slide list, which needs nothing from it; an
        // unsupported version stops all requests alike.
        EXPECT_THAT(collections::resolve_for_output(c.root, parse(c.request)), FailsWith(c.error));
    }
}

TEST(CollectionsResolve, NeedsEverySlidePresentForACompleteScope)
{
    // The same request succeeds in the table above, where "gone" is reported as missing. This
    // stricter call turns a missing slide into an error, for callers that cannot go on with part
    // of a deck.
    EXPECT_THAT(collections::resolve(scoped_root(), parse(R"({"deckId":"main"})")),
        FailsWith("Slide gone is missing or is no longer a top-level object"));
    auto const complete = collections::resolve(scoped_root(), parse(R"({"selectionId":"list"})"));
    ASSERT_THAT(complete, IsOk());
    EXPECT_THAT(complete->node_ids, ElementsAre("s4", "s1"));
    ASSERT_TRUE(complete->export_selection.has_value());
    EXPECT_EQ(complete->export_selection->id, "list");
}

// ---- Summary ------------------------------------------------------------------------------------

TEST(CollectionsSummary, DescribesDecksAndSavedExports)
{
    Value const root = with_tessary(R"({"version":1,"exportNames":{"main":"x.pdf"},
        "decks":[{"id":"main","name":"Q3 Review","nodeIds":["s1","s2","gone"]},{"id":"lost","name":"-Intro-","nodeIds":["gone","x"]}],
        "exportSelections":[{"id":"e","name":"E","deckIds":["main"],"format":"pdf"}]})");
    // The stored lists are given back as they are, with deleted slides still in "nodeIds" and
    // named again as missing. The default filename is made from the name of the deck; the "x.pdf"
    // stored for main is not used for it. A deck whose slides are all gone still counts as
    // arranged.
    EXPECT_EQ(collections::summary(root), parse(R"({
        "decks":[
            {"id":"main","name":"Q3 Review","nodeIds":["s1","s2","gone"],"arranged":true,"missingNodeIds":["gone"],
             "defaultFilename":"q3-review.pdf"},
            {"id":"lost","name":"-Intro-","nodeIds":["gone","x"],"arranged":true,"missingNodeIds":["gone","x"],
             "defaultFilename":"intro.pdf"}],
        "exportSelections":[{"id":"e","name":"E","deckId":null,"deckIds":["main"],"nodeIds":null,"format":"pdf",
            "paper":"legacy","scale":2.0}]})"));
}

TEST(CollectionsSummary, ReportsCollectionsItCannotRead)
{
    // The summary has no failure of its own: collections that cannot be read give empty lists and
    // the text of the reader's error. One bad deck is enough to empty both lists. The "error" key
    // is left out when all is well, as for a document without metadata, so its presence tells the
    // two kinds of empty apart.
    EXPECT_EQ(collections::summary(with_tessary(R"({"version":2,"decks":[{"id":"d"}]})")),
        parse(R"({"decks":[],"exportSelections":[],"error":"Unsupported lumora document metadata"})"));
    EXPECT_EQ(collections::summary(with_tessary(R"({"version":1,"decks":[{"id":"d"}]})")),
        parse(R"({"decks":[],"exportSelections":[],"error":"missing field `name`"})"));
    EXPECT_EQ(collections::summary(slides()), parse(R"({"decks":[],"exportSelections":[]})"));
}

TEST(CollectionsSummary, TellsWhetherADeckReadsInOrderOnTheCanvas)
{
    // Row 1: s1, s2, s3. Row 2: s4 and two small slides, "low" a little lower than "small".
    // Row 3: s6, overlapped by the small root s7, and s8.
    Value const root = parse(R"({"children":[
        {"id":"s1","x":0,"y":0},{"id":"s2","x":2080,"y":0},{"id":"s3","x":4160,"y":0},
        {"id":"s4","x":0,"y":1240},
        {"id":"small","x":2080,"y":1240,"width":100,"height":100},{"id":"low","x":2400,"y":1250,"width":100,"height":100},
        {"id":"s6","x":0,"y":2480},{"id":"s7","x":1000,"y":2480,"width":400,"height":300},{"id":"s8","x":4000,"y":2480}]})");
    struct Case {
        std::string_view name;
        std::vector<std::string> deck;
        bool arranged;
    };
    // The order wanted is row by row and from left to right within a row. Slides left out and
    // missing ones do not count against a deck. "low" lies 10 units below "small" but in the same
    // row, so x decides. For s6 and s8 the order is right, yet s7, which is not in the deck, lies
    // over the slot of s6 and the deck counts as not arranged.
    Case const cases[] = {
        { "a row in order", { "s1", "s2", "s3" }, true },
        { "a row with gaps left out", { "s1", "s3" }, true },
        { "two slides swapped", { "s2", "s1" }, false },
        { "two rows in reading order", { "s1", "s2", "s4" }, true },
        { "the second row first", { "s4", "s1" }, false },
        { "one slide", { "s3" }, true },
        { "one slide among missing ones", { "gone", "s2", "lost" }, true },
        { "only missing slides", { "gone", "lost" }, true },
        { "a slot that another root overlaps", { "s6", "s8" }, false },
        { "small slides in a row", { "s4", "small", "low" }, true },
        { "small slides swapped", { "s4", "low", "small" }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Value tree = root;
        // Written directly, without the checks made when a deck is set, because some of these
        // decks name slides that are not in the tree. The second, empty part holds the saved
        // exports.
        ASSERT_THAT(collections::write(tree, { { deck("d", "D", c.deck) }, {} }), IsOk());
        EXPECT_EQ(collections::summary(tree)["decks"][size_t(0)]["arranged"], Value(c.arranged));
    }
}

TEST(CollectionsDeckFilename, MakesAPlainLowerCaseName)
{
    struct Case {
        std::string_view name;
        std::string_view deck_name;
        std::string_view filename;
    };
    // Letters and digits of any script are kept in lower case, with underscores and dashes. A run
    // of other characters becomes a single dash: the three between "Café" and "Plan" give one. In
    // "a - b" the written dash is kept between two such runs, which makes three. Dashes at the
    // ends are cut off, and a name with nothing left becomes "document". Letters are lowered one
    // at a time, so a sigma at the end of a word does not take its final form.
    Case const cases[] = {
        { "words", "Q3 Review", "q3-review.pdf" },
        { "an accented letter and a slash", "Caf\u00e9 / Plan", "caf\u00e9-plan.pdf" },
        { "punctuation only", "?!. ,", "document.pdf" },
        { "an empty name", "", "document.pdf" },
        { "dashes at the ends", "-Intro-", "intro.pdf" },
        { "dashes kept like letters", "a - b", "a---b.pdf" },
        { "underscores", "__Draft_2__", "__draft_2__.pdf" },
        { "capital accented letters", "\u00c9T\u00c9 2024", "\u00e9t\u00e9-2024.pdf" },
        { "a capital sigma taken on its own", "\u039f\u03a3", "\u03bf\u03c3.pdf" },
        { "other scripts' digits and letters", "\u0661\u0662 \u65e5\u672c", "\u0661\u0662-\u65e5\u672c.pdf" },
        { "a superscript digit", "x\u00b2", "x\u00b2.pdf" },
        { "a letter number", "\u216b Items", "\u217b-items.pdf" },
        { "an emoji between words", "Launch \U0001f680 Day", "launch-day.pdf" },
        { "white space beyond ASCII", "A\u3000B", "a-b.pdf" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(collections::deck_filename(c.deck_name), c.filename);
    }
}

// ---- Records ------------------------------------------------------------------------------------

TEST(CollectionsRecords, WriteTheirFieldsInDeclaredOrder)
{
    // The slides are written as given, b before a, and the text has no spaces. Comparing text and
    // not parsed values is what fixes the order of the fields here.
    EXPECT_EQ(collections::write_compact(deck("d", "D", { "b", "a" })), R"({"id":"d","name":"D","nodeIds":["b","a"]})");
    ExportSelection selection = slide_export("e", "E", { "s1" }, "png");
    // The scopes are not treated alike: an unset deck or slide list is written as null, while an
    // unset list of named decks leaves out its key. The scale is written with a decimal point even
    // when it is whole, so 2 appears as 2.0.
    EXPECT_EQ(collections::write_compact(selection),
        R"({"id":"e","name":"E","deckId":null,"nodeIds":["s1"],"format":"png","paper":"legacy","scale":2.0})");
    selection.node_ids.reset();
    // Named decks as PNG would be refused when saving, but writing a record checks nothing. With
    // the list set, its key appears between "deckId" and "nodeIds".
    selection.deck_ids = { { "d" } };
    selection.scale = 0.5;
    EXPECT_EQ(collections::write_compact(selection),
        R"({"id":"e","name":"E","deckId":null,"deckIds":["d"],"nodeIds":null,"format":"png","paper":"legacy","scale":0.5})");
    // The record can be turned into text directly or into a JSON value; parsing the text has to
    // give the same value, or the two forms would drift apart when a field is added to one of
    // them.
    EXPECT_EQ(collections::to_json(selection), parse(collections::write_compact(selection)));
}

}
