/*
 * Exercises inline text styling: checking styles, cutting text into styled runs, moving ranges
 * when the text changes, and turning edit and format requests into document updates. Ranges count
 * UTF-16 units while content is UTF-8, so many cases use accented letters or an emoji to make the
 * two counts differ. Small builders produce nodes, ranges and expected runs, which are then
 * compared as whole values. Table-driven tests name their cases through SCOPED_TRACE, so a failure
 * tells which row broke. The request tests share one const fixture document and inspect the batch
 * that comes back, feeding a patch into a second document where two steps must follow each other.
 */
#include "document/document.h"
#include "editing/text.h"
#include "foundation/json_writer.h"
#include "foundation/utf.h"
#include "support/json.h"
#include "support/matchers.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using json::Value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using test_json::parse_relaxed;

// Start and end are UTF-16 offsets, with the end exclusive. Nothing is checked here, because tests
// also need empty ranges such as 1 to 1 and ends as large as UINT64_MAX.
Value range(uint64_t start, uint64_t end, Value style)
{
    return Value::object({ { "end", end }, { "start", start }, { "style", std::move(style) } });
}

// Uses the keyword form on purpose of comparison: runs are expected to carry "bold" exactly as
// stored, not turned into a number such as 700.
Value bold()
{
    return parse_relaxed(R"({"fontWeight": "bold"})");
}
Value red()
{
    return parse_relaxed(R"({"fill": "#f00"})");
}

// A text element's data with the given content and inline ranges.
Value text_node(std::string_view content, std::vector<Value> ranges)
{
    return Value::object({
        { "content", content },
        { "metadata",
            Value::object({ { "tessary", Value::object({ { "inlineStyles", Value::array(std::move(ranges)) } }) } }) },
        { "type", "text" },
    });
}

// Throws when cutting fails, so a test that expects runs stops with the full error text instead of
// reading a missing result. Tests that expect a failure call text::segments directly.
std::vector<text::Run> runs_of(Value const& node)
{
    auto runs = text::segments(node);
    if (runs.is_error())
        throw std::runtime_error("segments failed: " + runs.error().full_text());
    return runs.release_value();
}

text::Run run(std::string_view text, Value style)
{
    return { std::string(text), std::move(style) };
}

// An offset is a count of UTF-16 units and the answer is a count of UTF-8 bytes. In "a😀b", offset
// 3 is one unit for the letter plus two for the emoji, and the bytes before it are 1 + 4 = 5.
TEST(TextOffsets, ConvertsUtf16OffsetsToBytes)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        size_t offset;
        size_t byte;
    };
    Case const cases[] = {
        { "start of an empty text", "", 0, 0 },
        { "inside ASCII", "abc", 2, 2 },
        { "the UTF-16 length gives the byte length", "abc", 3, 3 },
        { "after a two-byte character", "éa", 1, 2 },
        { "after a three-byte character", "€a", 1, 3 },
        { "an emoji counts two units", "a😀b", 3, 5 },
        { "end after an emoji", "a😀", 3, 5 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const byte = text::utf16_to_byte(c.text, c.offset);
        // Has to be an ASSERT: the next line dereferences the result, which holds a value only on
        // success.
        ASSERT_THAT(byte, IsOk());
        EXPECT_EQ(*byte, c.byte);
    }
}

// Two failures are kept apart: an offset beyond the text, and one that falls between the halves of
// a surrogate pair. "a😀" is 3 units long, so 3 is still a valid end, 4 exceeds the content, and 2
// would split the emoji.
TEST(TextOffsets, RefusesOffsetsThatDoNotFitTheText)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        size_t offset;
        std::string_view error;
    };
    Case const cases[] = {
        { "one past the end", "abc", 4, "Text range exceeds content" },
        { "past the end of an empty text", "", 1, "Text range exceeds content" },
        { "one past the end after an emoji", "a😀", 4, "Text range exceeds content" },
        { "inside a surrogate pair", "a😀b", 2, "Text range splits a character" },
        { "inside the last surrogate pair", "😀", 1, "Text range splits a character" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(text::utf16_to_byte(c.text, c.offset), FailsWith(c.error));
    }
}

TEST(TextStyles, AcceptsEveryFormOfEachKey)
{
    // The rows sit on the edges of what is accepted. Weights run from 1 to 1000 inclusive, and as
    // strings they may have one leading plus or leading zeros. Colors take 3, 4, 6 or 8 hex digits
    // in either case, and the scheme of a link is matched without regard to case. The last row
    // sets all six keys at once.
    char const* const styles[] = {
        R"({"fontWeight": 700})",
        R"({"fontWeight": 1})",
        R"({"fontWeight": 1000})",
        R"({"fontWeight": "700"})",
        R"({"fontWeight": "+700"})",
        R"({"fontWeight": "0700"})",
        R"({"fontWeight": "bold"})",
        R"({"fontWeight": "semibold"})",
        R"({"fontWeight": "medium"})",
        R"({"fontWeight": "normal"})",
        R"({"fontStyle": "normal"})",
        R"({"fontStyle": "italic"})",
        R"({"underline": true, "strikethrough": false})",
        R"({"fill": "#abc"})",
        R"({"fill": "#ABCD"})",
        R"({"fill": "#a1b2c3"})",
        R"({"fill": "#a1b2c3d4"})",
        R"({"href": ""})",
        R"({"href": "https://example.com/a?b#c"})",
        R"({"href": "HTTP://Example.com"})",
        R"({"href": "mailto:someone@example.com"})",
        R"({"fill": "#000", "fontStyle": "italic", "fontWeight": 400, "href": "http://h", "strikethrough": true, "underline": true})",
    };
    for (auto const* style : styles) {
        SCOPED_TRACE(style);
        EXPECT_THAT(text::validate_style(parse_relaxed(style)), IsOk());
    }
}

// A style can be wrong in several ways but only one message comes back, so the order of the checks
// is part of the behavior. The last four rows pin it: decorations, font style, weight, fill, and
// the link after those. With a bad fill, weight 0 and a numeric link together, the weight is what
// gets reported.
TEST(TextStyles, RefusesInvalidStylesWithTheFirstFailure)
{
    struct Case {
        std::string_view name;
        std::string_view style;
        std::string_view error;
    };
    // A numeric weight must be written as an integer: 700.0 and 7e2 are refused although both
    // equal 700. The script link uses the raw string delimiter j because its text contains a
    // parenthesis followed by a quote, which would end a plain raw string early.
    Case const cases[] = {
        { "an empty style", "{}", "Unsupported inline style" },
        { "an unknown key", R"({"color": "#000"})", "Unsupported inline style" },
        { "an unknown key beside valid ones", R"({"fontWeight": 700, "size": 3})", "Unsupported inline style" },
        { "not an object", "[]", "Unsupported inline style" },
        { "weight 0", R"({"fontWeight": 0})", "Invalid text weight" },
        { "weight 1001", R"({"fontWeight": 1001})", "Invalid text weight" },
        { "a weight written as a float", R"({"fontWeight": 700.0})", "Invalid text weight" },
        { "a weight with an exponent", R"({"fontWeight": 7e2})", "Invalid text weight" },
        { "a negative weight", R"({"fontWeight": -700})", "Invalid text weight" },
        { "a negative weight string", R"({"fontWeight": "-700"})", "Invalid text weight" },
        { "an empty weight string", R"({"fontWeight": ""})", "Invalid text weight" },
        { "a lone plus", R"({"fontWeight": "+"})", "Invalid text weight" },
        { "two plus signs", R"({"fontWeight": "++700"})", "Invalid text weight" },
        { "a weight string of 0", R"({"fontWeight": "0"})", "Invalid text weight" },
        { "a weight string of 1001", R"({"fontWeight": "1001"})", "Invalid text weight" },
        { "a weight string with spaces", R"({"fontWeight": " 700"})", "Invalid text weight" },
        { "a capitalised keyword", R"({"fontWeight": "Bold"})", "Invalid text weight" },
        { "a weight that is a boolean", R"({"fontWeight": true})", "Invalid text weight" },
        { "an oblique style", R"({"fontStyle": "oblique"})", "Use normal or italic text" },
        { "a style that is a number", R"({"fontStyle": 1})", "Use normal or italic text" },
        { "underline as a string", R"({"underline": "true"})", "Inline decoration must be true or false" },
        { "strikethrough as a number", R"({"strikethrough": 1})", "Inline decoration must be true or false" },
        { "five hex digits", R"({"fill": "#abcde"})", "Inline text color must be a hex color" },
        { "no hash", R"({"fill": "abc"})", "Inline text color must be a hex color" },
        { "not hexadecimal", R"({"fill": "#ggg"})", "Inline text color must be a hex color" },
        { "a hash alone", R"({"fill": "#"})", "Inline text color must be a hex color" },
        { "a fill that is not text", R"({"fill": 255})", "Inline text color must be a hex color" },
        { "a link that is not text", R"({"href": 5})", "Link URL must be text" },
        { "a link without a scheme", R"({"href": "example.com"})",
            "Enter a valid link URL: relative URL without a base" },
        { "a link without a host", R"({"href": "https://"})", "Enter a valid link URL: empty host" },
        { "a link with a bad port", R"({"href": "http://h:70000"})", "Enter a valid link URL: invalid port number" },
        { "a link with a space in its host", R"({"href": "http://a b"})",
            "Enter a valid link URL: invalid domain character" },
        { "an ftp link", R"({"href": "ftp://files.example.com"})", "Use an HTTP, HTTPS, or email link" },
        { "a script link", R"j({"href": "javascript:alert(1)"})j", "Use an HTTP, HTTPS, or email link" },
        { "decorations are checked first", R"({"fontWeight": 0, "underline": 1})",
            "Inline decoration must be true or false" },
        { "then the font style", R"({"fill": "x", "fontStyle": "x", "fontWeight": 0})", "Use normal or italic text" },
        { "then the weight", R"({"fill": "x", "fontWeight": 0, "href": 1})", "Invalid text weight" },
        { "then the fill", R"({"fill": "x", "href": 1})", "Inline text color must be a hex color" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(text::validate_style(parse_relaxed(c.style)), FailsWith(c.error));
    }
}

// Values that are not strings give empty text rather than an error. The segments test relies on
// the same rule when a node whose content is the number 5 yields no runs.
TEST(TextPlain, CopiesStringsAndGivesEmptyTextOtherwise)
{
    EXPECT_EQ(text::plain(Value("héllo")), "héllo");
    EXPECT_EQ(text::plain(Value(3)), "");
    EXPECT_EQ(text::plain(Value()), "");
    EXPECT_EQ(text::plain(Value::empty_object()), "");
}

// The range edges cut the text at 0, 3, 5 and 8. Units 3 to 5 lie in both ranges, so "de" gets the
// keys of both styles, while "abc" and "fgh" keep one style each.
TEST(TextSegments, CutsOverlappingRangesIntoMergedRuns)
{
    auto const runs = runs_of(text_node("abcdefgh", { range(0, 5, bold()), range(3, 8, red()) }));
    EXPECT_THAT(runs,
        ElementsAre(run("abc", bold()), run("de", parse_relaxed(R"({"fill": "#f00", "fontWeight": "bold"})")),
            run("fgh", red())));
}

// Covers how runs are cut and which style wins. Later entries in the array override earlier ones
// key by key, whatever their start or length, so the order of the ranges carries meaning and must
// survive any change to the cutting.
TEST(TextSegments, CutsTextsIntoRuns)
{
    auto const italic = parse_relaxed(R"({"fontStyle": "italic"})");
    struct Case {
        std::string_view name;
        Value node;
        std::vector<text::Run> runs;
    };
    // Edges cut even when they style nothing: the range 1 to 1 splits "abc" into "a" and "bc", and
    // these equal neighbors are not joined again. In the rich text row the projected text is "ab",
    // a newline and "• c". The styles of its runs count as earlier ranges, so for "b" the metadata
    // fill #222 beats #111 while weight 700 stays. The newline belongs to no styled run and gets
    // only the metadata fill.
    std::vector<Case> const cases = {
        { "an empty text gives no runs", text_node("", { range(0, 0, bold()) }), {} },
        { "a text without ranges is one unstyled run", text_node("abc", {}), { run("abc", Value::empty_object()) } },
        { "a text without metadata", parse_relaxed(R"({"content": "abc"})"), { run("abc", Value::empty_object()) } },
        { "content that is not a string is empty text", parse_relaxed(R"({"content": 5})"), {} },
        { "ranges that are not an array are ignored",
            parse_relaxed(R"({"content": "ab", "metadata": {"tessary": {"inlineStyles": 3}}})"),
            { run("ab", Value::empty_object()) } },
        { "an empty range styles no run", text_node("abc", { range(1, 1, bold()) }),
            { run("a", Value::empty_object()), run("bc", Value::empty_object()) } },
        { "a later range wins key by key",
            text_node("abcd",
                { range(0, 4, parse_relaxed(R"({"fill": "#111", "fontWeight": 700})")),
                    range(1, 3, parse_relaxed(R"({"fill": "#222"})")) }),
            { run("a", parse_relaxed(R"({"fill": "#111", "fontWeight": 700})")),
                run("bc", parse_relaxed(R"({"fill": "#222", "fontWeight": 700})")),
                run("d", parse_relaxed(R"({"fill": "#111", "fontWeight": 700})")) } },
        { "an earlier range does not win back where a later one ends",
            text_node(
                "abc", { range(0, 2, red()), range(0, 1, parse_relaxed(R"({"fill": "#00f"})")), range(0, 3, bold()) }),
            { run("a", parse_relaxed(R"({"fill": "#00f", "fontWeight": "bold"})")),
                run("b", parse_relaxed(R"({"fill": "#f00", "fontWeight": "bold"})")), run("c", bold()) } },
        { "the same span twice keeps both in order",
            text_node("ab", { range(0, 2, red()), range(0, 2, parse_relaxed(R"({"fill": "#0f0"})")) }),
            { run("ab", parse_relaxed(R"({"fill": "#0f0"})")) } },
        { "ranges over characters beyond the BMP", text_node("a😀b", { range(1, 3, italic) }),
            { run("a", Value::empty_object()), run("😀", italic), run("b", Value::empty_object()) } },
        { "styles are not checked when cutting", text_node("ab", { range(0, 1, parse_relaxed(R"({"x": 1})")) }),
            { run("a", parse_relaxed(R"({"x": 1})")), run("b", Value::empty_object()) } },
        { "rich text gives the text and its ranges first", parse_relaxed(R"({"richText": {"blocks": [
                {"id": "a", "kind": "paragraph", "runs": [{"text": "ab", "style": {"fill": "#111", "fontWeight": 700}}]},
                {"id": "b", "kind": "bullet", "runs": [{"text": "c"}]}]},
              "metadata": {"tessary": {"inlineStyles": [{"start": 1, "end": 3, "style": {"fill": "#222"}}]}}})"),
            { run("a", parse_relaxed(R"({"fill": "#111", "fontWeight": 700})")),
                run("b", parse_relaxed(R"({"fill": "#222", "fontWeight": 700})")),
                run("\n", parse_relaxed(R"({"fill": "#222"})")), run("\u2022 c", Value::empty_object()) } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the whole list, so a missing, extra or reordered run fails just as a wrong
        // style does.
        EXPECT_EQ(runs_of(c.node), c.runs);
    }
}

// Each range is read in a fixed order: start, its conversion, end, its conversion, the order of
// the two, then the style. Rows with more than one fault prove it. Start 4 with end 1 on "abc" is
// reported as exceeding the content, not as a reversed range, because the start is converted
// first.
TEST(TextSegments, RefusesRangesThatDoNotFit)
{
    // Takes the range as raw JSON so that keys can be left out or have the wrong type, which the
    // range builder can't express. Doubled braces are literal braces to fmt. The content is
    // inserted without escaping, so it must not contain quotes or backslashes.
    auto const with_range = [](std::string_view content, std::string_view range) {
        return parse_relaxed(
            fmt::format(R"({{"content": "{}", "metadata": {{"tessary": {{"inlineStyles": [{}]}}}}}})", content, range));
    };
    struct Case {
        std::string_view name;
        Value node;
        std::string_view error;
    };
    // The last two rows fail before any inline range matters. When a node has both content and
    // rich text, the stored content has to equal the projected text, and "xyz" can't match a
    // projection of no blocks.
    std::vector<Case> const cases = {
        { "a missing start", with_range("abc", R"({"end": 1, "style": {}})"), "Invalid inline start" },
        { "a negative start", with_range("abc", R"({"start": -1, "end": 1, "style": {}})"), "Invalid inline start" },
        { "a fractional start", with_range("abc", R"({"start": 0.5, "end": 1, "style": {}})"), "Invalid inline start" },
        { "a range that is not an object", with_range("abc", "7"), "Invalid inline start" },
        { "a start past the end", with_range("abc", R"({"start": 4, "end": 1, "style": {}})"),
            "Text range exceeds content" },
        { "the start is converted before the end is read", with_range("a😀", R"({"start": 2, "style": {}})"),
            "Text range splits a character" },
        { "a missing end", with_range("abc", R"({"start": 1, "style": {}})"), "Invalid inline end" },
        { "an end written as a float", with_range("abc", R"({"start": 1, "end": 2.0, "style": {}})"),
            "Invalid inline end" },
        { "an end past the end", with_range("abc", R"({"start": 0, "end": 4, "style": {}})"),
            "Text range exceeds content" },
        { "an end inside a surrogate pair", with_range("😀", R"({"start": 0, "end": 1, "style": {}})"),
            "Text range splits a character" },
        { "an end before the start", with_range("abc", R"({"start": 2, "end": 1, "style": {}})"),
            "Invalid text range" },
        { "a missing style", with_range("abc", R"({"start": 0, "end": 1})"), "Inline style missing" },
        { "a style that is not an object", with_range("abc", R"({"start": 0, "end": 1, "style": "bold"})"),
            "Inline style missing" },
        { "the rich text projection fails", parse_relaxed(R"({"richText": {"blocks": 1}})"),
            "richText needs a blocks array" },
        { "rich text whose content differs from its projection",
            parse_relaxed(R"({"content": "xyz", "richText": {"blocks": []}})"),
            "content must match the structured text projection" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(text::segments(c.node), FailsWith(c.error));
    }
}

// The limit applies to the total of metadata ranges and ranges that come from rich text, so
// neither source can be counted alone.
TEST(TextSegments, CountsRichTextRangesTowardsTheLimit)
{
    // Repeats one range as often as allowed. Identical spans still count one by one, so exactly
    // MAX_RANGES passes and one more fails.
    std::vector<Value> ranges(text::MAX_RANGES, range(0, 1, bold()));
    EXPECT_THAT(text::segments(text_node("ab", ranges)), IsOk());
    ranges.push_back(range(0, 1, bold()));
    EXPECT_THAT(text::segments(text_node("ab", ranges)), FailsWith("Too many inline styles"));

    // Back to exactly the limit, which passed above, so the failure below can come only from the
    // rich text.
    ranges.pop_back();
    // Content is dropped because it would otherwise have to match the projected text "ab", and the
    // test would fail for a different reason. The single rich text run brings the total to
    // MAX_RANGES + 1, which shows that a run counts even when its style is an empty object.
    auto rich
        = text_node("", ranges)
              .without("content")
              .with("richText",
                  parse_relaxed(
                      R"({"blocks": [{"id": "a", "kind": "paragraph", "runs": [{"text": "ab", "style": {}}]}]})"));
    EXPECT_THAT(text::segments(rich), FailsWith("Too many inline styles"));
}

// The most ranges over the largest text: each range is checked against the text through one
// index, and every run must still carry exactly the styles that cover it.
TEST(TextSegments, CutsAMebibyteOfTextWithTheMostRanges)
{
    // Fills the text with whole 8-byte groups and stops before the limit would be passed, so no
    // character is cut at the end. One group mixes characters of one, two and four bytes, so that
    // byte and unit offsets drift apart along the text.
    std::string content;
    while (content.size() + 8 <= text::MAX_TEXT_BYTES)
        content += "ab\u00e9\U0001F600"; // 8 bytes, 5 UTF-16 units
    size_t const units = utf::utf16_length(content);
    std::vector<Value> ranges;
    // Integer division by 5 and multiplication by 5 round the step down to a multiple of one
    // group's units: 159 would become 155. Each edge then falls between groups and can't split the
    // emoji.
    size_t const step = units / (text::MAX_RANGES + 1) / 5 * 5;
    // Each range is two steps long and starts one step after the previous one, so neighbors
    // overlap by half. The last one ends at (MAX_RANGES + 1) * step, which is at most the text
    // length because the step was rounded down.
    for (size_t i = 0; i < text::MAX_RANGES; ++i)
        ranges.push_back(range(i * step, i * step + 2 * step, Value::object({ { "fill", i % 2 ? "#111" : "#222" } })));
    auto const runs = runs_of(text_node(content, ranges));

    // Joining the runs must give back the input byte for byte, which catches text that was lost,
    // repeated or cut at a wrong offset.
    std::string joined;
    for (auto const& piece : runs)
        joined += piece.text;
    EXPECT_EQ(joined, content);
    // The edges at multiples of the step make MAX_RANGES + 1 styled pieces, and the text left
    // after the last range makes one more, unstyled. This is an ASSERT because the lines below
    // index into the runs.
    ASSERT_EQ(runs.size(), text::MAX_RANGES + 2);
    // Two ranges cover each piece after the first; the later one, of odd index at odd pieces, wins.
    EXPECT_EQ(runs[0].style, Value::object({ { "fill", "#222" } }));
    // Piece 1 lies under range 0 with #222 and range 1 with #111, and the higher index wins. Piece
    // 2 goes back to #222 because range 2 is the later one there.
    EXPECT_EQ(runs[1].style, Value::object({ { "fill", "#111" } }));
    EXPECT_EQ(runs[2].style, Value::object({ { "fill", "#222" } }));
    // The last styled piece lies only under the second half of the last range, index MAX_RANGES -
    // 1. The expected #111 therefore also requires that index to be odd.
    EXPECT_EQ(runs[text::MAX_RANGES].style, Value::object({ { "fill", "#111" } }));
    EXPECT_EQ(runs.back().style, Value::empty_object());
}

// The old and new text are compared to find the one stretch that changed, and range edges move
// relative to it. From "abcdef" to "abef" the units 2 to 4 disappear, so a range of 1 to 4 keeps
// its start and its end moves back by two, giving 1 to 2.
TEST(TextRebase, MovesRangesWithTheChangedText)
{
    struct Case {
        std::string_view name;
        std::string_view old_text;
        uint64_t start;
        uint64_t end;
        std::string_view new_text;
        std::optional<std::pair<uint64_t, uint64_t>> moved; // none: the range is removed
    };
    // Text inserted exactly at an edge pushes that edge to the right: at a range's end this
    // extends the range, at its start it moves the range. Replacing the exact text of a range
    // keeps its start instead, so the range covers the replacement. "aaa" to "aaaa" could be read
    // as typing at either end; matching the prefix first puts the new letter last and leaves 0 to
    // 1 alone. é and è share their first UTF-8 byte, so the comparison has to work on whole
    // characters.
    Case const cases[] = {
        { "typing at the end extends the range", "abc", 0, 3, "abcd", { { 0, 4 } } },
        { "typing at the start moves the range right", "abc", 0, 3, "xabc", { { 1, 4 } } },
        { "deleting everything removes the range", "abc", 0, 3, "", std::nullopt },
        { "typing inside a range is covered by it", "abcd", 1, 3, "abXcd", { { 1, 4 } } },
        { "typing before a range shifts it", "abcd", 2, 4, "XXabcd", { { 4, 6 } } },
        { "typing after a range leaves it", "abcd", 0, 2, "abcdXX", { { 0, 2 } } },
        { "typing at a range's end extends it", "abcd", 0, 2, "abXcd", { { 0, 3 } } },
        { "typing at a range's start moves it", "abcd", 2, 4, "abXcd", { { 3, 5 } } },
        { "replacing a range's exact text keeps it over the new text", "abcd", 1, 3, "aXYZd", { { 1, 4 } } },
        { "a range inside deleted text is removed", "abcdef", 2, 4, "af", std::nullopt },
        { "a range cut by a deletion keeps what is left", "abcdef", 1, 4, "abef", { { 1, 2 } } },
        { "deleting before a range pulls it left", "abcdef", 4, 6, "cdef", { { 2, 4 } } },
        { "an unchanged text keeps the range", "abc", 1, 2, "abc", { { 1, 2 } } },
        { "offsets count UTF-16 units", "😀ab", 2, 4, "😀😀ab", { { 4, 6 } } },
        { "characters sharing their first byte differ whole", "aéb", 1, 2, "aèb", { { 1, 2 } } },
        { "a repeated letter is matched at the prefix", "aaa", 0, 1, "aaaa", { { 0, 1 } } },
        { "a range past the old text is held at the end and dropped", "abc", 5, 9, "abcdef", std::nullopt },
        { "a range past the new text is clamped", "abcdef", 1, 40, "abc", { { 1, 3 } } },
        { "the largest offsets are clamped", "ab", 0, UINT64_MAX, "abc", { { 0, 3 } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The range is placed in the node unchecked, so it may reach past the old text. For
        // "abcdef" with 1 to 40, the end is first held at 6, then follows the deletion down to 3.
        auto const node = text_node(c.old_text, { range(c.start, c.end, bold()) });
        auto const rebased = text::rebase_metadata(node, c.new_text);
        ASSERT_THAT(rebased, IsOk());
        ASSERT_TRUE(rebased->has_value());
        // The first star unwraps the result and the second the optional inside it. Both were
        // asserted above.
        auto const& ranges = (**rebased)["tessary"]["inlineStyles"];
        // A removed range leaves an empty array, not an absent result. An absent optional means
        // something else: that the node had no ranges to move.
        if (!c.moved) {
            EXPECT_EQ(ranges, Value::empty_array());
            continue;
        }
        std::vector<Value> expected;
        if (c.moved->first < c.moved->second)
            expected.push_back(range(c.moved->first, c.moved->second, bold()));
        EXPECT_EQ(ranges, Value::array(expected));
    }
}

// Only start and end may change. Unknown keys at each level stay, the empty styles are not
// rejected, and the ranges keep their array order although their starts descend, because that
// order decides which style wins.
TEST(TextRebase, KeepsTheRestOfTheMetadataAndTheRangesOrder)
{
    auto const node = parse_relaxed(R"({"content": "abcdef", "metadata": {"note": 1, "tessary": {"version": 1,
        "inlineStyles": [{"start": 3, "end": 6, "style": {"fill": "#111"}, "extra": true},
                         {"start": 2, "end": 3, "style": {}}, {"start": 0, "end": 1, "style": {}}]}}})");
    // "abcdef" and "abXYZ" share the prefix "ab" and no suffix, so old units 2 to 6 become new
    // units 2 to 5. An edge inside the changed part goes to its outer side: start 3 becomes 2 and
    // end 3 becomes 5. Two different ranges thus end up with the same span, and both are kept.
    auto const rebased = text::rebase_metadata(node, "abXYZ");
    ASSERT_THAT(rebased, IsOk());
    EXPECT_EQ(**rebased, parse_relaxed(R"({"note": 1, "tessary": {"version": 1,
        "inlineStyles": [{"start": 2, "end": 5, "style": {"fill": "#111"}, "extra": true},
                         {"start": 2, "end": 5, "style": {}}, {"start": 0, "end": 1, "style": {}}]}})"));
}

// Tells apart having nothing to move, which succeeds with an empty optional, from a range that
// can't be read, which is an error.
TEST(TextRebase, GivesNothingWithoutRangesAndRefusesBadOffsets)
{
    for (auto const* node : { R"({"content": "a"})", R"({"content": "a", "metadata": {"tessary": {}}})",
             R"({"content": "a", "metadata": {"tessary": {"inlineStyles": {}}}})", R"({"metadata": 3})" }) {
        SCOPED_TRACE(node);
        auto const rebased = text::rebase_metadata(parse_relaxed(node), "b");
        ASSERT_THAT(rebased, IsOk());
        EXPECT_FALSE(rebased->has_value());
    }
    for (auto const* bad : { R"({"end": 1})", R"({"start": -1, "end": 1})", R"({"start": 0, "end": 1.0})", "[]" }) {
        SCOPED_TRACE(bad);
        // The bad entry follows a valid one, so one unreadable range fails the whole call instead
        // of being skipped.
        auto const node = text_node("abc", { range(0, 1, bold()), parse_relaxed(bad) });
        EXPECT_THAT(text::rebase_metadata(node, "abcd"), FailsWith("Invalid text range"));
    }
}

// A document with text elements: "t" (with metadata kept beside its ranges), an element in a
// locked frame, an element locked through the lock table, an element inside a component
// instance, a rectangle, and texts with odd metadata.
class TextRequests : public ::testing::Test {
protected:
    // Wraps raw JSON for the children and the metadata into a document, and throws if it does not
    // parse, so a typo in a test's JSON shows up at once. Static, so that the member initializer
    // below can use it and tests can build further documents.
    static Document document_of(std::string_view children, std::string_view metadata = "{}")
    {
        auto text = fmt::format(R"({{"version": "2.8", "metadata": {}, "children": {}}})", metadata, children);
        auto document = Document::parse_scoped("/deck/deck.lumo", std::move(text), "/");
        if (document.is_error())
            throw std::runtime_error("bad document in test: " + document.error().full_text());
        return document.release_value();
    }

    // The text of "t" is 5 units long: three letters and the emoji at 3 to 5. Offset 4 therefore
    // splits a character and 6 is past the end. "card" refers to the reusable "comp", which makes
    // "card/label" the path of the label inside the instance. "tableLocked" has no flag of its
    // own; only the layerLocks entry in the document metadata locks it.
    Document const m_document = document_of(R"([
        {"id": "slide", "type": "frame", "children": [
            {"id": "t", "type": "text", "content": "abc😀",
             "metadata": {"note": "kept", "tessary": {"version": 1, "inlineStyles": [{"start": 0, "end": 1, "style": {"fill": "#111"}}]}}},
            {"id": "plain", "type": "text", "content": "hello"},
            {"id": "noContent", "type": "text"},
            {"id": "box", "type": "rectangle"},
            {"id": "badMeta", "type": "text", "content": "x", "metadata": 5},
            {"id": "badTessary", "type": "text", "content": "x", "metadata": {"tessary": []}},
            {"id": "badRanges", "type": "text", "content": "x", "metadata": {"tessary": {"inlineStyles": {}}}},
            {"id": "tableLocked", "type": "text", "content": "x"},
            {"id": "card", "type": "ref", "ref": "comp"}
        ]},
        {"id": "frozen", "type": "frame", "locked": true, "children": [{"id": "inFrozen", "type": "text", "content": "x"}]},
        {"id": "comp", "type": "frame", "reusable": true, "children": [{"id": "label", "type": "text", "content": "Hi"}]}
    ])",
        R"({"tessary": {"version": 1, "layerLocks": {"tableLocked": true}}})");

    // Insists that the batch holds exactly one operation and that it is an update. The returned
    // reference points into the batch, so the batch has to outlive it; the callers keep theirs in
    // a local variable.
    static editing::Operation::Update const& only_update(editing::Batch const& batch)
    {
        VERIFY(batch.size() == 1);
        auto const* update = batch.front().get_if<editing::Operation::Update>();
        VERIFY(update != nullptr);
        return *update;
    }
};

// The given ranges replace the stored ones: the old range 0 to 1 is gone from the patch. The patch
// carries the complete metadata object, so "note" and "version" have to be copied into it beside
// the new ranges. The weight stays the string "700".
TEST_F(TextRequests, EditSetsContentAndTheWholeSetOfRanges)
{
    auto const batch = text::edit(m_document,
        parse_relaxed(
            R"({"target": "t", "content": "xyz", "inlineStyles": [{"start": 1, "end": 3, "style": {"fontWeight": "700"}}]})"));
    ASSERT_THAT(batch, IsOk());
    auto const& update = only_update(*batch);
    EXPECT_EQ(update.target, "t");
    EXPECT_THAT(update.unset, IsEmpty());
    EXPECT_EQ(update.patch, parse_relaxed(R"({"content": "xyz", "metadata": {"note": "kept", "tessary": {"version": 1,
        "inlineStyles": [{"start": 1, "end": 3, "style": {"fontWeight": "700"}}]}}})"));
}

// Clearing stores an empty array rather than removing the key. Where no metadata existed, only the
// path down to that array is created, without a version. For an element in an instance the update
// keeps the full path as its target.
TEST_F(TextRequests, EditWithoutRangesClearsThemAndCreatesMissingMetadata)
{
    struct Case {
        std::string_view name;
        std::string_view target;
        std::string_view metadata;
    };
    Case const cases[] = {
        { "existing ranges are removed", "t", R"({"note": "kept", "tessary": {"version": 1, "inlineStyles": []}})" },
        { "metadata is created", "plain", R"({"tessary": {"inlineStyles": []}})" },
        { "inside a component instance", "card/label", R"({"tessary": {"inlineStyles": []}})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const request
            = Value::object({ { "content", "new" }, { "inlineStyles", Value::empty_array() }, { "target", c.target } });
        auto const batch = text::edit(m_document, request);
        ASSERT_THAT(batch, IsOk());
        EXPECT_EQ(only_update(*batch).target, c.target);
        EXPECT_EQ(only_update(*batch).patch,
            Value::object({ { "content", "new" }, { "metadata", parse_relaxed(c.metadata) } }));
    }
}

// Follows a request through its stages: finding the target, locks, element type, content, number
// of ranges, each range, and the metadata that will hold them.
TEST_F(TextRequests, EditRefusesBadRequests)
{
    // One byte over the limit and exactly at it. The letters are ASCII, so the length in
    // characters equals the size in bytes that the limit is measured in.
    std::string const long_text(text::MAX_TEXT_BYTES + 1, 'x');
    std::string const most_text(text::MAX_TEXT_BYTES, 'x');
    auto const many = [](size_t count) { return Value::array(std::vector<Value>(count, range(0, 1, bold()))); };
    // Content and ranges are taken as arbitrary JSON values so that rows can pass the wrong type.
    // Rows that leave a key out have to parse their own JSON.
    auto const request = [](std::string_view target, Value content, Value ranges) {
        return Value::object(
            { { "content", std::move(content) }, { "inlineStyles", std::move(ranges) }, { "target", target } });
    };
    auto const ranges = [](std::string_view json) { return parse_relaxed(json); };
    // The tail shared by the messages about a malformed range. Rows put the zero-based index in
    // front: with a valid first entry and a second one lacking its style, the message must name
    // inlineStyles[1].
    std::string const shape_help
        = "needs start, end, and a style object, such as {\"start\": 0, \"end\": 4, \"style\": "
          "{\"fontWeight\": \"700\"}}. Pass [] for text in the element's own style";
    struct Case {
        std::string_view name;
        Value request;
        std::string error;
    };
    // The style of a range is checked before its offsets, so an entry with underline 0 and no
    // offsets reports the decoration. Next comes a check that the range contains text, which also
    // catches a missing or negative end. A missing start gets past it and is reported only when
    // the text is cut, as are offsets that exceed the content or split a character.
    std::vector<Case> const cases = {
        { "no target", parse_relaxed(R"({"content": "x", "inlineStyles": []})"), "Select text" },
        { "a target that is not text", parse_relaxed(R"({"target": 3, "content": "x", "inlineStyles": []})"),
            "Select text" },
        { "an unknown target", request("nowhere", "x", Value::empty_array()), "Layer not found: nowhere" },
        { "an unknown path inside an instance", request("card/nope", "x", Value::empty_array()),
            "Layer not found: card/nope. A path with / names an element inside a component instance. For any other "
            "element, pass its ID, such as \"nope\"" },
        { "a text in a locked frame", request("inFrozen", "x", Value::empty_array()), "Text is locked" },
        { "a text locked in the lock table", request("tableLocked", "x", Value::empty_array()), "Text is locked" },
        { "an element that is not text", request("box", "x", Value::empty_array()), "Select text" },
        { "content that is not a string", request("t", 5, Value::empty_array()), "Content must be text" },
        { "no content", parse_relaxed(R"({"target": "t", "inlineStyles": []})"), "Content must be text" },
        { "content over 1 MiB", request("plain", long_text, Value::empty_array()), "Text exceeds 1 MiB" },
        { "ranges that are not an array", request("t", "x", Value::empty_object()), "Inline styles must be an array" },
        { "no ranges", parse_relaxed(R"({"target": "t", "content": "x"})"), "Inline styles must be an array" },
        { "too many ranges", request("plain", "x", many(text::MAX_REQUEST_RANGES + 1)),
            "Keep at most 4,096 inline ranges" },
        { "a range without a style",
            request(
                "t", "abc", ranges(R"([{"start": 0, "end": 1, "style": {"fill": "#000"}}, {"start": 0, "end": 1}])")),
            "inlineStyles[1] " + shape_help },
        { "a range that is not an object", request("t", "abc", ranges("[null]")), "inlineStyles[0] " + shape_help },
        { "a style that fails its check",
            request("t", "abc", ranges(R"([{"start": 0, "end": 1, "style": {"fill": "red"}}])")),
            "Inline text color must be a hex color" },
        { "an empty style", request("t", "abc", ranges(R"([{"start": 0, "end": 1, "style": {}}])")),
            "Unsupported inline style" },
        { "the style is checked before the offsets", request("t", "abc", ranges(R"([{"style": {"underline": 0}}])")),
            "Inline decoration must be true or false" },
        { "an empty range", request("t", "abc", ranges(R"([{"start": 1, "end": 1, "style": {"underline": true}}])")),
            "Inline ranges must contain text" },
        { "a reversed range", request("t", "abc", ranges(R"([{"start": 2, "end": 1, "style": {"underline": true}}])")),
            "Inline ranges must contain text" },
        { "a missing end", request("t", "abc", ranges(R"([{"start": 0, "style": {"underline": true}}])")),
            "Inline ranges must contain text" },
        { "a negative end", request("t", "abc", ranges(R"([{"start": 0, "end": -1, "style": {"underline": true}}])")),
            "Inline ranges must contain text" },
        { "a missing start is found when cutting",
            request("t", "abc", ranges(R"([{"end": 1, "style": {"underline": true}}])")), "Invalid inline start" },
        { "a range past the text",
            request("t", "abc", ranges(R"([{"start": 5, "end": 6, "style": {"underline": true}}])")),
            "Text range exceeds content" },
        { "a range splitting an emoji",
            request("t", "a😀", ranges(R"([{"start": 0, "end": 2, "style": {"underline": true}}])")),
            "Text range splits a character" },
        { "metadata that is not an object", request("badMeta", "x", Value::empty_array()),
            "Text metadata must be an object to add formatting" },
        { "lumora metadata that is not an object", request("badTessary", "x", Value::empty_array()),
            "Invalid lumora text metadata" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(text::edit(m_document, c.request), FailsWith(c.error));
    }
    // Both limits are inclusive: the largest text with the largest number of ranges is accepted in
    // a single request.
    EXPECT_THAT(text::edit(m_document, request("plain", most_text, many(text::MAX_REQUEST_RANGES))), IsOk());
}

// The new range goes after the stored ones, where it wins over them on any shared key. The patch
// has no content key, which is how the text is left alone. Units 3 to 5 of "abc😀" are the two
// halves of the emoji, so the range covers one whole character.
TEST_F(TextRequests, FormatAppendsARangeAndLeavesTheTextAlone)
{
    auto const batch = text::format(
        m_document, parse_relaxed(R"({"target": "t", "style": {"fontStyle": "italic"}, "start": 3, "end": 5})"));
    ASSERT_THAT(batch, IsOk());
    auto const& update = only_update(*batch);
    EXPECT_EQ(update.target, "t");
    EXPECT_THAT(update.unset, IsEmpty());
    EXPECT_EQ(update.patch, parse_relaxed(R"({"metadata": {"note": "kept", "tessary": {"version": 1, "inlineStyles": [
        {"start": 0, "end": 1, "style": {"fill": "#111"}}, {"start": 3, "end": 5, "style": {"fontStyle": "italic"}}]}}})"));

    // This element has no metadata yet, so the patch creates just enough of it to hold the range.
    auto const created = text::format(
        m_document, parse_relaxed(R"({"target": "plain", "style": {"underline": true}, "start": 0, "end": 5})"));
    ASSERT_THAT(created, IsOk());
    EXPECT_EQ(only_update(*created).patch,
        parse_relaxed(
            R"({"metadata": {"tessary": {"inlineStyles": [{"start": 0, "end": 5, "style": {"underline": true}}]}}})"));
}

// Formatting stores both ranges and leaves the overlap to be resolved when the text is cut.
TEST_F(TextRequests, FormattingTheSameSpanTwiceLetsTheSecondWin)
{
    auto const first = text::format(m_document,
        parse_relaxed(R"({"target": "plain", "style": {"fill": "#111", "underline": true}, "start": 1, "end": 3})"));
    ASSERT_THAT(first, IsOk());
    // The fixture document is const and a batch only describes the change, so the first result is
    // written out as JSON into a new document. Without this step the second call would not see the
    // first range.
    auto const once
        = document_of(fmt::format(R"([{{"id": "plain", "type": "text", "content": "hello", "metadata": {}}}])",
            json::write_compact(only_update(*first).patch["metadata"])));
    auto const second
        = text::format(once, parse_relaxed(R"({"target": "plain", "style": {"fill": "#222"}, "start": 1, "end": 3})"));
    ASSERT_THAT(second, IsOk());
    auto const metadata = only_update(*second).patch["metadata"];
    // Two entries, although both cover 1 to 3: the earlier one must stay because it still supplies
    // the underline.
    EXPECT_EQ(metadata["tessary"]["inlineStyles"].size(), 2u);
    // Over "el" the second fill #222 replaces #111, while underline, which the second style does
    // not mention, comes through from the first.
    EXPECT_THAT(runs_of(Value::object({ { "content", "hello" }, { "metadata", metadata } })),
        ElementsAre(run("h", Value::empty_object()), run("el", parse_relaxed(R"({"fill": "#222", "underline": true})")),
            run("lo", Value::empty_object())));
}

// Here the offsets come from the caller's selection in one request, so a missing start and a
// missing end each have their own message, unlike the ranges passed to edit.
TEST_F(TextRequests, FormatRefusesBadRequests)
{
    // Start and end are JSON values rather than integers, so that rows can pass -1, 0.5 or a
    // string.
    auto const request = [](std::string_view target, std::string_view style, Value start, Value end) {
        return Value::object({ { "end", std::move(end) }, { "start", std::move(start) },
            { "style", parse_relaxed(style) }, { "target", target } });
    };
    struct Case {
        std::string_view name;
        Value request;
        std::string_view error;
    };
    // An element without content is treated as empty text, so 0 to 1 exceeds it. Stored ranges
    // that are not an array are an error here, because appending needs an array; cutting and
    // rebasing treat the same metadata as having no ranges.
    std::vector<Case> const cases = {
        { "no target", parse_relaxed(R"({"style": {"underline": true}, "start": 0, "end": 1})"), "Select text" },
        { "an unknown target", request("nowhere", R"({"underline": true})", 0, 1), "Layer not found: nowhere" },
        { "a locked text", request("inFrozen", R"({"underline": true})", 0, 1), "Text is locked" },
        { "an element that is not text", request("box", R"({"underline": true})", 0, 1), "Select text" },
        { "no style", parse_relaxed(R"({"target": "t", "start": 0, "end": 1})"), "Provide text styling" },
        { "a style that is not an object", request("t", R"("bold")", 0, 1), "Provide text styling" },
        { "an empty style", request("t", "{}", 0, 1), "Unsupported inline style" },
        { "an unknown style key", request("t", R"({"color": "#000"})", 0, 1), "Unsupported inline style" },
        { "a style that fails its check", request("t", R"({"fontWeight": 0})", 0, 1), "Invalid text weight" },
        { "no start", parse_relaxed(R"({"target": "t", "style": {"underline": true}, "end": 1})"),
            "Text start required" },
        { "a negative start", request("t", R"({"underline": true})", -1, 1), "Text start required" },
        { "a fractional start", request("t", R"({"underline": true})", 0.5, 1), "Text start required" },
        { "no end", parse_relaxed(R"({"target": "t", "style": {"underline": true}, "start": 0})"),
            "Text end required" },
        { "an end as text", request("t", R"({"underline": true})", 0, "1"), "Text end required" },
        { "a start past the text", request("t", R"({"underline": true})", 6, 7), "Text range exceeds content" },
        { "an end past the text", request("t", R"({"underline": true})", 0, 6), "Text range exceeds content" },
        { "an end inside the emoji", request("t", R"({"underline": true})", 0, 4), "Text range splits a character" },
        { "start equal to end", request("t", R"({"underline": true})", 2, 2), "Select at least one character" },
        { "start after end", request("t", R"({"underline": true})", 3, 1), "Select at least one character" },
        { "a text without content", request("noContent", R"({"underline": true})", 0, 1),
            "Text range exceeds content" },
        { "metadata that is not an object", request("badMeta", R"({"underline": true})", 0, 1),
            "Text metadata must be an object to add formatting" },
        { "lumora metadata that is not an object", request("badTessary", R"({"underline": true})", 0, 1),
            "Invalid lumora text metadata" },
        { "ranges that are not an array", request("badRanges", R"({"underline": true})", 0, 1),
            "Invalid inline style metadata" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(text::format(m_document, c.request), FailsWith(c.error));
    }
}

// The limit is checked against the count after appending: MAX_RANGES - 1 stored ranges leave room
// for one, MAX_RANGES leave none.
TEST_F(TextRequests, FormatKeepsRoomForOneMoreRange)
{
    // Writes the stored ranges straight into the document's JSON, so the starting count does not
    // depend on what text::edit accepts in one request.
    auto const with_stored = [](size_t count) {
        std::vector<Value> ranges(count, range(0, 1, Value::object({ { "underline", true } })));
        auto const metadata
            = Value::object({ { "tessary", Value::object({ { "inlineStyles", Value::array(ranges) } }) } });
        return document_of(fmt::format(
            R"([{{"id": "t", "type": "text", "content": "ab", "metadata": {}}}])", json::write_compact(metadata)));
    };
    auto const request = parse_relaxed(R"({"target": "t", "style": {"underline": false}, "start": 1, "end": 2})");
    auto const fits = text::format(with_stored(text::MAX_RANGES - 1), request);
    ASSERT_THAT(fits, IsOk());
    // The result holds exactly MAX_RANGES entries, which shows that the new range was added and
    // that none of the identical stored ones were merged away to make room.
    EXPECT_EQ(only_update(*fits).patch["metadata"]["tessary"]["inlineStyles"].size(), text::MAX_RANGES);
    EXPECT_THAT(text::format(with_stored(text::MAX_RANGES), request), FailsWith("Too many inline styles"));
}

}
