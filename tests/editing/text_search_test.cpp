/*
 * Checks literal text search over a document and the batch of updates that replacement builds from
 * its matches. Small builders turn JSON snippets into documents and requests, and others reduce
 * answers and batches to offsets, paths or targets that are easy to compare. Searches are judged
 * by their order, flags, limits and errors; replacements by the patches they send, and in the last
 * test by the document after those patches are applied. Offsets in matches and inline ranges are
 * half-open and count UTF-16 units, so an emoji takes two.
 */
#include "document/document.h"
#include "document/expansion.h"
#include "editing/apply.h"
#include "editing/text_search.h"
#include "foundation/json_writer.h"
#include "support/json.h"
#include "support/matchers.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using json::Value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::string_view_literals;

using test_json::parse_relaxed;

// Both arguments are inserted as ready JSON, so only the braces of the surrounding template are
// doubled for fmt. A document that fails to parse throws, which fails the test with the parser's
// message instead of letting it go on without a document.
Document document_of(std::string_view children, std::string_view metadata = "{}")
{
    auto text = fmt::format(R"({{"version": "2.8", "metadata": {}, "children": {}}})", metadata, children);
    auto document = Document::parse_scoped("/deck/deck.lumo", std::move(text), "/");
    if (document.is_error())
        throw std::runtime_error("bad document in test: " + document.error().full_text());
    return document.release_value();
}

// A document whose only slide holds one text element "t" with this content.
Document one_text(std::string_view content)
{
    // Building the node as a value and writing it out lets the JSON writer escape quotes,
    // backslashes, line breaks and NUL characters, so cases can pass raw text.
    auto const node = Value::object({ { "content", content }, { "id", "t" }, { "type", "text" } });
    auto const slide
        = Value::object({ { "children", Value::array({ node }) }, { "id", "slide" }, { "type", "frame" } });
    return document_of(json::write_compact(Value::array({ slide })));
}

// Takes the request by value and hands back the changed one, so a caller can nest calls and pass
// plain strings or booleans where a JSON value is wanted.
Value with(Value request, std::string_view key, Value value)
{
    return request.with(key, std::move(value));
}

Value query(std::string_view text)
{
    return Value::object({ { "query", text } });
}

// A match's place in its text, with the end excluded: "cat" at the start of a text is 0 to 3.
struct Span {
    uint64_t start;
    uint64_t end;
    bool operator==(Span const&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Span. Without it a failed comparison would print raw bytes.
void PrintTo(Span const& span, std::ostream* out)
{
    *out << "[" << span.start << ", " << span.end << ")";
}

std::vector<Span> spans_of(Value const& answer)
{
    std::vector<Span> spans;
    for (auto const& match : answer["matches"].as_array())
        spans.push_back({ match["start"].as_unsigned(), match["end"].as_unsigned() });
    return spans;
}

// Keeps the answer's order and its repeats, so a text with two matches is listed twice.
std::vector<std::string> paths_of(Value const& answer)
{
    std::vector<std::string> paths;
    for (auto const& match : answer["matches"].as_array())
        paths.emplace_back(match["path"].as_string());
    return paths;
}

// Stops the test if the operation is of another kind, so callers can read the target and patch
// directly. The reference points into the batch, which must outlive it.
editing::Operation::Update const& update_at(editing::Batch const& batch, size_t i)
{
    auto const* update = batch.at(i).get_if<editing::Operation::Update>();
    VERIFY(update != nullptr);
    return *update;
}

std::vector<std::string> targets_of(editing::Batch const& batch)
{
    std::vector<std::string> targets;
    for (size_t i = 0; i < batch.size(); ++i)
        targets.push_back(update_at(batch, i).target);
    return targets;
}

TEST(TextSearch, MatchesTheQueryLiterallyWithUnicodeWordsAndCase)
{
    struct Case {
        std::string_view name;
        std::string_view content;
        std::string_view query;
        bool whole_word;
        bool case_sensitive;
        std::vector<Span> spans;
    };
    // In the first case "a.b" starts at 2 and ends at 5, while the one in "a.bc" is dropped
    // because a letter follows it. In the emoji case the first "cat" starts at 3, after two units
    // for the emoji and one for the space; the second emoji takes 7 and 8, so the next match
    // starts at 9. The NUL case needs the sv suffix, since a plain literal converted to a view
    // would end at the NUL.
    Case const cases[] = {
        { "a whole word with a dot", "x a.b y a.bc axb", "a.b", true, false, { { 2, 5 } } },
        { "the dot is no wildcard", "axb a.bc", "a.b", false, false, { { 4, 7 } } },
        { "case is ignored by default", "Hello HELLO hello", "Hello", false, false,
            { { 0, 5 }, { 6, 11 }, { 12, 17 } } },
        { "case kept when asked", "Hello HELLO hello", "Hello", false, true, { { 0, 5 } } },
        { "letters beyond ASCII fold their case", "ÄRGER und ärger", "ärger", false, false, { { 0, 5 }, { 10, 15 } } },
        { "letters beyond ASCII are word characters", "Ärgernis ärger", "ärger", true, false, { { 9, 14 } } },
        { "offsets count UTF-16 units after an emoji", "😀 cat 😀cat", "cat", false, false, { { 3, 6 }, { 9, 12 } } },
        { "matches do not overlap", "aaaaa", "aa", false, false, { { 0, 2 }, { 2, 4 } } },
        { "pattern syntax in the query is literal", R"(x \E(a|b)*$ \Qy)", R"(\E(a|b)*$ \Q)", false, false,
            { { 2, 14 } } },
        { "a line break in the query", "one\ntwo", "e\nt", false, false, { { 2, 5 } } },
        { "a NUL character", "a\0b"sv, "\0"sv, false, false, { { 1, 2 } } },
        { "no match", "abc", "abd", false, false, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // All three options are given in each case, so only the cases about defaults depend on the
        // values being false, not on the members being absent.
        auto const request = Value::object(
            { { "caseSensitive", c.case_sensitive }, { "query", c.query }, { "wholeWord", c.whole_word } });
        auto const answer = text::search(one_text(c.content), request);
        ASSERT_THAT(answer, IsOk());
        EXPECT_EQ(spans_of(*answer), c.spans);
        EXPECT_EQ((*answer)["count"], Value(c.spans.size()));
    }
}

// A slide with a plain text, a hidden group, an instance of a component, a locked frame and a
// text locked through the lock table; the component is itself a top-level node.
class SearchDocument : public ::testing::Test {
protected:
    // The word appears once in the component but is found under two paths: "label" in the
    // definition and "card/label" through the instance. The lock on "tabled" sits in the
    // document's metadata, keyed by id, while "iced" is locked only through its parent.
    Document const m_document = document_of(R"([
        {"id": "slide", "type": "frame", "children": [
            {"id": "title", "type": "text", "name": "Title", "content": "A cat and a cat"},
            {"id": "ghost", "type": "frame", "enabled": false, "children": [
                {"id": "faded", "type": "text", "content": "cat"}]},
            {"id": "card", "type": "ref", "ref": "comp"},
            {"id": "frozen", "type": "frame", "locked": true, "children": [
                {"id": "iced", "type": "text", "content": "cat"}]},
            {"id": "tabled", "type": "text", "content": "cat"}
        ]},
        {"id": "comp", "type": "frame", "reusable": true, "children": [
            {"id": "label", "type": "text", "content": "cat"}]},
        {"id": "other", "type": "frame", "children": [{"id": "note", "type": "text", "content": "cat  nap"}]}
    ])",
        R"({"tessary": {"version": 1, "layerLocks": {"tabled": true}}})");
};

TEST_F(SearchDocument, ReportsEveryMatchWithItsElement)
{
    // The note has no name of its own, so the answer names it by its text with the two spaces
    // collapsed into one, while the text member keeps both.
    auto const answer = text::search(m_document, with(query("cat"), "nodeIds", parse_relaxed(R"(["other"])")));
    ASSERT_THAT(answer, IsOk());
    EXPECT_EQ(*answer, parse_relaxed(R"({"count": 1, "matches": [{"component": false, "end": 3, "hidden": false,
        "locked": false, "name": "cat nap", "path": "note", "root": "other", "start": 0, "text": "cat  nap"}]})"));
}

TEST_F(SearchDocument, FlagsHiddenComponentAndLockedMatches)
{
    struct Flags {
        std::string path;
        std::string root;
        bool hidden;
        bool component;
        bool locked;
        bool operator==(Flags const&) const = default;
    };
    auto const answer = text::search(m_document, query("cat"));
    ASSERT_THAT(answer, IsOk());
    std::vector<Flags> flags;
    for (auto const& match : (*answer)["matches"].as_array()) {
        flags.push_back({ std::string(match["path"].as_string()), std::string(match["root"].as_string()),
            match["hidden"].as_bool(), match["component"].as_bool(), match["locked"].as_bool() });
    }
    // "faded" is hidden and "iced" locked through their parents. The component flag marks text
    // inside a definition: "label" has it, "card/label" does not, although it shows the same text.
    // A path gains a prefix only when it passes through an instance, so "faded" stands without
    // "ghost".
    EXPECT_THAT(flags,
        ElementsAre(Flags { "title", "slide", false, false, false }, Flags { "title", "slide", false, false, false },
            Flags { "faded", "slide", true, false, false }, Flags { "card/label", "slide", false, false, false },
            Flags { "iced", "slide", false, false, true }, Flags { "tabled", "slide", false, false, true },
            Flags { "label", "comp", false, true, false }, Flags { "note", "other", false, false, false }));
    EXPECT_EQ((*answer)["matches"][0]["name"], Value("Title"));
}

TEST_F(SearchDocument, SearchesTheListedRootsInTheirOrder)
{
    struct Case {
        std::string_view name;
        std::string_view ids;
        std::vector<std::string> paths;
    };
    // An empty array and a value that is not an array differ: the first searches no root, the
    // second searches them all. Entries that are not strings are passed over, so 7 and null cause
    // no error.
    Case const cases[] = {
        { "an empty list searches nothing", "[]", {} },
        { "roots in the listed order, other entries ignored", R"(["other", 7, null, "comp"])", { "note", "label" } },
        { "a root listed twice is searched twice", R"(["comp", "comp"])", { "label", "label" } },
        { "a list that is not an array means every root", R"("comp")",
            { "title", "title", "faded", "card/label", "iced", "tabled", "label", "note" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const answer = text::search(m_document, with(query("cat"), "nodeIds", parse_relaxed(c.ids)));
        ASSERT_THAT(answer, IsOk());
        EXPECT_EQ(paths_of(*answer), c.paths);
    }
}

TEST_F(SearchDocument, RefusesBadQueriesAndUnknownRoots)
{
    // Exactly as many bytes as a query may have; one more dot is the first length refused.
    std::string const longest(text::MAX_QUERY_BYTES, '.');
    struct Case {
        std::string_view name;
        Value request;
        std::string_view error;
    };
    // A missing query and an empty one give different messages. For the roots, being in the
    // document is not enough, as "title" shows, and a valid "comp" listed first does not save a
    // request that also names "nope".
    Case const cases[] = {
        { "no query", Value::empty_object(), "Enter search text" },
        { "a query that is not a string", parse_relaxed(R"({"query": 5})"), "Enter search text" },
        { "an empty query", query(""), "Enter 1–4,096 bytes of search text" },
        { "a query over 4,096 bytes", query(longest + "."), "Enter 1–4,096 bytes of search text" },
        { "a root that is not top-level", with(query("cat"), "nodeIds", parse_relaxed(R"(["title"])")),
            "Export selection title must be a top-level object" },
        { "an unknown root", with(query("cat"), "nodeIds", parse_relaxed(R"(["comp", "nope"])")),
            "Export selection nope must be a top-level object" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(text::search(m_document, c.request), FailsWith(c.error));
    }
    // The longest query, every byte escaped, still compiles, also as a whole word.
    EXPECT_THAT(text::search(m_document, query(longest)), IsOk());
    EXPECT_THAT(text::search(m_document, with(query(longest), "wholeWord", true)), IsOk());
}

TEST(TextSearch, StopsAtTheMatchLimit)
{
    // The third root refers to a component that does not exist, so a search that reaches it fails.
    // That makes it a marker for how far the search got.
    auto const document_with = [](size_t first, size_t second) {
        return document_of(fmt::format(R"([
            {{"id": "a", "type": "text", "content": "{}"}},
            {{"id": "b", "type": "text", "content": "{}"}},
            {{"id": "broken", "type": "ref", "ref": "missing"}}
        ])",
            std::string(first, 'x'), std::string(second, 'x')));
    };
    // Naming the first two roots keeps the broken one out of the way while the limit is tested.
    auto const request = with(query("x"), "nodeIds", parse_relaxed(R"(["a", "b"])"));
    // Matches add up over the roots: 9,999 and 1 make exactly 10,000, which is allowed, while
    // 9,999 and 2 go one over, though neither text alone does.
    auto const most = text::search(document_with(9'999, 1), request);
    ASSERT_THAT(most, IsOk());
    EXPECT_EQ((*most)["count"], Value(text::MAX_MATCHES));
    EXPECT_THAT(
        text::search(document_with(9'999, 2), request), FailsWith("More than 10,000 matches; narrow the search"));
    // The search ends at the match over the limit, before it reaches the root that fails.
    EXPECT_THAT(
        text::search(document_with(10'001, 0), query("x")), FailsWith("More than 10,000 matches; narrow the search"));
    // Shows that the broken root does fail once it is reached. Without this, the check above would
    // prove nothing about stopping early.
    EXPECT_THAT(text::search(document_with(1, 0), query("x")), FailsWith("Missing component missing: not found"));
}

TEST(TextReplace, MovesInlineRangesOverTheNewText)
{
    struct Case {
        std::string_view name;
        std::string_view content;
        std::string_view find;
        std::string_view replacement;
        std::string_view ranges;
        std::string_view new_content;
        std::string_view new_ranges;
    };
    // A start that falls inside a match moves to the match's start, and an end inside it moves to
    // the end of the new text. Offsets after a match shift by the difference in length: with "cat"
    // turned into "tiger", 6 becomes 8. In "aXbXc" each replacement adds one unit, so the range on
    // "b" moves by 1 and the one on "c" by 2. The tiger emoji takes two units for the three of
    // "cat", so the end goes from 7 to 6.
    Case const cases[] = {
        { "a range over the match grows", "a cat", "cat", "tiger", R"([{"start": 2, "end": 5}])", "a tiger",
            R"([{"start": 2, "end": 7}])" },
        { "a range over deleted text stays, empty", "a cat", "cat", "", R"([{"start": 2, "end": 5}])", "a ",
            R"([{"start": 2, "end": 2}])" },
        { "ranges before, around and after the match", "a cat sat", "cat", "tiger",
            R"([{"start": 0, "end": 1}, {"start": 0, "end": 9}, {"start": 6, "end": 9}])", "a tiger sat",
            R"([{"start": 0, "end": 1}, {"start": 0, "end": 11}, {"start": 8, "end": 11}])" },
        { "a range ending inside the match ends with the new text", "a cat", "cat", "tiger",
            R"([{"start": 0, "end": 3}])", "a tiger", R"([{"start": 0, "end": 7}])" },
        { "a range starting inside the match starts with it", "a cat", "cat", "tiger", R"([{"start": 3, "end": 5}])",
            "a tiger", R"([{"start": 2, "end": 7}])" },
        { "two matches, ranges moved by both", "aXbXc", "X", "YY",
            R"([{"start": 2, "end": 3}, {"start": 4, "end": 5}])", "aYYbYYc",
            R"([{"start": 3, "end": 4}, {"start": 6, "end": 7}])" },
        { "offsets beyond ASCII", "😀cat😀", "cat", "🐯", R"([{"start": 2, "end": 7}])", "😀🐯😀",
            R"([{"start": 2, "end": 6}])" },
        { "offsets that are not integers count as 0", "a cat", "cat", "tiger", R"([{"start": "x", "end": 5}])",
            "a tiger", R"([{"start": 0, "end": 7}])" },
        { "an entry that is not a range is kept", "a cat", "cat", "tiger", "[7]", "a tiger", "[7]" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The note and the version stand beside the ranges so the patch can be checked for keeping
        // members it has no reason to change.
        auto const document = document_of(fmt::format(R"([{{"id": "t", "type": "text", "content": {},
            "metadata": {{"note": 1, "tessary": {{"version": 1, "inlineStyles": {}}}}}}}])",
            json::write_compact(Value(c.content)), c.ranges));
        auto const batch = text::replace(document, with(query(c.find), "replacement", c.replacement));
        ASSERT_THAT(batch, IsOk());
        ASSERT_EQ(batch->size(), 1u);
        auto const& update = update_at(*batch, 0);
        EXPECT_EQ(update.target, "t");
        EXPECT_THAT(update.unset, IsEmpty());
        // The patch carries the metadata as a whole, not just the moved ranges. An entry that is
        // no range, or a style on one, would be lost if it were not copied over.
        EXPECT_EQ(update.patch,
            Value::object({ { "content", c.new_content },
                { "metadata",
                    parse_relaxed(fmt::format(
                        R"({{"note": 1, "tessary": {{"version": 1, "inlineStyles": {}}}}})", c.new_ranges)) } }));
    }
}

TEST(TextReplace, SendsOnlyTheTextWhenTheElementHasNoRanges)
{
    struct Case {
        std::string_view name;
        std::string_view metadata;
    };
    // With no range to move, the patch must leave metadata out altogether, even when the element
    // has some.
    Case const cases[] = {
        { "no metadata", "" },
        { "an empty array of ranges", R"(, "metadata": {"tessary": {"inlineStyles": []}})" },
        { "ranges that are not an array", R"(, "metadata": {"tessary": {"inlineStyles": {}}})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const document
            = document_of(fmt::format(R"([{{"id": "t", "type": "text", "content": "aXbXc"{}}}])", c.metadata));
        // The lowercase query finds both capitals because case is ignored by default, and the two
        // matches still make one update.
        auto const batch = text::replace(document, with(query("x"), "replacement", "YY"));
        ASSERT_THAT(batch, IsOk());
        ASSERT_EQ(batch->size(), 1u);
        EXPECT_EQ(update_at(*batch, 0).patch, parse_relaxed(R"({"content": "aYYbYYc"})"));
    }
}

TEST_F(SearchDocument, ReplacesTheMatchesItsOptionsAllow)
{
    // Lays the same query and replacement over the options, so the cases differ only in what they
    // allow.
    auto const request = [](std::string_view options) {
        return with(parse_relaxed(options), "query", "cat").with("replacement", "dog");
    };
    struct Case {
        std::string_view name;
        Value request;
        std::vector<std::string> targets;
    };
    // Targets come sorted by path, and "title" appears once for its two matches. Leaving
    // components out drops "label" but keeps "card/label", which belongs to the slide. Options of
    // the wrong kind count as absent: 0 does not mean false, and a start of -1 does not filter out
    // matches. The last two cases do without skipLocked because the target or the root already
    // keeps the locked texts out.
    Case const cases[] = {
        { "locked text skipped", request(R"({"skipLocked": true})"),
            { "card/label", "faded", "label", "note", "title" } },
        { "hidden text left out", request(R"({"skipLocked": true, "includeHidden": false})"),
            { "card/label", "label", "note", "title" } },
        { "component definitions left out", request(R"({"skipLocked": true, "includeComponents": false})"),
            { "card/label", "faded", "note", "title" } },
        { "options of another kind take their defaults",
            request(R"({"skipLocked": true, "includeHidden": 0, "includeComponents": "no", "target": 5, "start": -1})"),
            { "card/label", "faded", "label", "note", "title" } },
        { "one element", request(R"({"target": "card/label"})"), { "card/label" } },
        { "a locked element skipped around the others", request(R"({"nodeIds": ["other"]})"), { "note" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const batch = text::replace(m_document, c.request);
        ASSERT_THAT(batch, IsOk());
        EXPECT_EQ(targets_of(*batch), c.targets);
    }
}

TEST_F(SearchDocument, ReplacesOneOccurrenceByTargetAndStart)
{
    // In "A cat and a cat" the matches start at 2 and 12, so a start of 12 picks the second and
    // leaves the first as it was.
    auto const batch = text::replace(
        m_document, parse_relaxed(R"({"query": "cat", "replacement": "dog", "target": "title", "start": 12})"));
    ASSERT_THAT(batch, IsOk());
    ASSERT_EQ(batch->size(), 1u);
    EXPECT_EQ(update_at(*batch, 0).patch, parse_relaxed(R"({"content": "A cat and a dog"})"));
}

TEST_F(SearchDocument, RefusesReplacementsWithNothingToDo)
{
    auto const request = [](std::string_view options) { return with(parse_relaxed(options), "query", "cat"); };
    struct Case {
        std::string_view name;
        Value request;
        std::string_view error;
    };
    // Without skipLocked, one locked match among those chosen refuses the whole request, not just
    // that element. With it, the locked match is dropped first, and if none is left the answer is
    // that nothing matched. A start has to equal a match's start: 3 lies inside the match from 2
    // to 5 and finds nothing. Errors from the search itself come through unchanged.
    Case const cases[] = {
        { "no replacement", request("{}"), "Provide replacement text" },
        { "a replacement that is not a string", request(R"({"replacement": null})"), "Provide replacement text" },
        { "the search's errors", parse_relaxed(R"({"replacement": "x"})"), "Enter search text" },
        { "a locked match", request(R"({"replacement": "x"})"), "Matching text is locked" },
        { "a locked match outside the target passes", request(R"({"replacement": "x", "target": "iced"})"),
            "Matching text is locked" },
        { "every match locked and skipped", request(R"({"replacement": "x", "target": "iced", "skipLocked": true})"),
            "No matching text" },
        { "no root searched", request(R"({"replacement": "x", "nodeIds": []})"), "No matching text" },
        { "no match at the start", request(R"({"replacement": "x", "target": "title", "start": 3})"),
            "No matching text" },
        { "an unknown root", request(R"({"replacement": "x", "nodeIds": ["nope"]})"),
            "Export selection nope must be a top-level object" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(text::replace(m_document, c.request), FailsWith(c.error));
    }
}

TEST(TextReplace, ChangesEachElementOnceInPathOrder)
{
    auto const document = document_of(R"([
        {"id": "b", "type": "text", "content": "cat"},
        {"id": "a", "type": "text", "content": "cat cat"},
        {"id": "B", "type": "text", "content": "cat"}
    ])");
    // A root listed twice finds its matches twice, yet its text changes once.
    auto const batch = text::replace(
        document, parse_relaxed(R"({"query": "cat", "replacement": "dog", "nodeIds": ["b", "a", "B", "a"]})"));
    ASSERT_THAT(batch, IsOk());
    // The order is by byte value, so the capital comes before the lowercase letters, whatever
    // order the document or the request has.
    EXPECT_EQ(targets_of(*batch), (std::vector<std::string> { "B", "a", "b" }));
    // The second target is "a", with both its occurrences replaced by a single update.
    EXPECT_EQ(update_at(*batch, 1).patch, parse_relaxed(R"({"content": "dog dog"})"));
}

TEST(TextReplace, ChangesAtMost512Elements)
{
    // Every text has its own id and one match, so the count of elements is also the count of
    // matches and stays far below the search's own limit.
    auto const document_with = [](size_t count) {
        std::vector<Value> texts;
        for (size_t i = 0; i < count; ++i)
            texts.push_back(
                Value::object({ { "content", "cat" }, { "id", fmt::format("t{}", i) }, { "type", "text" } }));
        return document_of(json::write_compact(Value::array(std::move(texts))));
    };
    auto const request = parse_relaxed(R"({"query": "cat", "replacement": "dog"})");
    auto const most = text::replace(document_with(text::MAX_REPLACED_ELEMENTS), request);
    ASSERT_THAT(most, IsOk());
    // Exactly the limit passes as one batch; one element more refuses the request instead of
    // cutting the batch short.
    EXPECT_EQ(most->size(), text::MAX_REPLACED_ELEMENTS);
    EXPECT_THAT(text::replace(document_with(text::MAX_REPLACED_ELEMENTS + 1), request),
        FailsWith("Replace at most 512 text elements per batch"));
}

TEST(TextReplace, UpdatesApplyAsOneBatchWithRangesMovedOnce)
{
    auto const document = document_of(R"([
        {"id": "slide", "type": "frame", "children": [
            {"id": "t", "type": "text", "content": "a cat sat", "metadata": {"tessary": {"version": 1, "inlineStyles": [
                {"start": 2, "end": 5, "style": {"underline": true}}, {"start": 6, "end": 9, "style": {"fill": "#f00"}}]}}},
            {"id": "card", "type": "ref", "ref": "comp"}
        ]},
        {"id": "comp", "type": "frame", "reusable": true, "children": [
            {"id": "label", "type": "text", "content": "cat"}]}
    ])");
    // Only the slide is searched, so the component's text is reached through the instance and the
    // update is addressed to "card/label".
    auto const batch = text::replace(document,
        parse_relaxed(R"({"query": "cat", "replacement": "", "includeComponents": false, "nodeIds": ["slide"]})"));
    ASSERT_THAT(batch, IsOk());
    auto const edited = editing::apply(document, *batch, "seed");
    ASSERT_THAT(edited, IsOk());

    // The emptied range stays where the text was: the ranges sent are stored as they are, not
    // moved again by the update.
    auto const text = document::expanded_node(edited->document, "t");
    ASSERT_THAT(text, IsOk());
    EXPECT_EQ(text->data["content"], Value("a  sat"));
    // The first range, 2 to 5, covered the deleted word and shrinks to 2 and 2. The second moves
    // back by three, from 6 and 9 to 3 and 6, so it still covers "sat". Each style must stay with
    // its range.
    EXPECT_EQ(text->data["metadata"]["tessary"]["inlineStyles"],
        parse_relaxed(
            R"([{"start": 2, "end": 2, "style": {"underline": true}}, {"start": 3, "end": 6, "style": {"fill": "#f00"}}])"));
    // The label under the instance exists only once the component is expanded, so it is read from
    // the expanded document, while the definition below is read from the raw one.
    auto const label = document::expanded_node(edited->document, "card/label");
    ASSERT_THAT(label, IsOk());
    EXPECT_EQ(label->data["content"], Value(""));
    // The component itself is left alone.
    EXPECT_EQ((*edited->document.raw_node("label"))["content"], Value("cat"));
}

}
