/*
 * Checks how rich text, a list of blocks made of runs, is projected to one plain string with style
 * ranges. Helpers build the JSON elements, rich_text::project either returns the projection or
 * fails, and the tests compare text, ranges or the exact message. Blocks are joined by line feeds,
 * and some kinds add a prefix. Offsets count UTF-16 units while the size limit counts bytes.
 * Inputs with several faults fix the order of the checks.
 */
#include "document/rich_text.h"
#include "support/json.h"
#include "support/matchers.h"
#include "support/rich_text.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

using json::Value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using test_json::array;
using test_json::object;
using test_json::parse;

using namespace test_rich_text;

TEST(RichTextProjection, JoinsBlocksWithPrefixesAndCountsUtf16Units)
{
    auto const numbered = block("c", "ordered", { styled("c", k_bold) }).with("number", 3);
    auto const projection
        = rich_text::project(element({ paragraph("a", { run("a") }), block("b", "bullet", { run("b") }), numbered }));
    ASSERT_THAT(projection, IsOk());
    EXPECT_EQ(projection->projected_content, "a\n\u2022 b\n3. c");
    EXPECT_THAT(projection->style_ranges, ElementsAre(range(9, 10, k_bold)));
}

TEST(RichTextProjection, EmptyBlocksProjectToNothing)
{
    // An empty blocks array is valid, whereas a missing one is refused further below.
    auto const projection = rich_text::project(element({}));
    ASSERT_THAT(projection, IsOk());
    EXPECT_EQ(projection->projected_content, "");
    EXPECT_THAT(projection->style_ranges, IsEmpty());
}

TEST(RichTextProjection, RangesCoverStyledRunsInTextOrder)
{
    auto const italic = object({ { "fontStyle", "italic" } });
    struct Case {
        std::string name;
        Value element;
        std::string content;
        std::vector<Value> ranges;
    };
    // The emoji is a surrogate pair, so x starts at 2. An empty styled run keeps its place as the
    // range 2 to 2 and is not dropped. In the heading case the line feed is unit 2 and the bullet
    // prefix units 3 and 4, so x is at 5; the heading itself adds no prefix.
    std::vector<Case> const cases = {
        { "unstyled runs give no range", element({ paragraph("p", { run("ab"), styled("cd", k_bold), run("e") }) }),
            "abcde", { range(2, 4, k_bold) } },
        { "a character beyond the BMP counts two", element({ paragraph("p", { run("😀"), styled("x", k_bold) }) }), "😀x",
            { range(2, 3, k_bold) } },
        { "an empty styled run gives an empty range",
            element({ paragraph("p", { run("ab"), styled("", k_bold), run("c") }) }), "abc", { range(2, 2, k_bold) } },
        { "line feeds and prefixes count",
            element({ block("h", "heading", { styled("Hé", italic) }), block("b", "bullet", { styled("x", k_bold) }) }),
            "Hé\n\u2022 x", { range(0, 2, italic), range(5, 6, k_bold) } },
        { "a block without runs still takes a line",
            element({ paragraph("a", {}), paragraph("b", { styled("x", k_bold) }) }), "\nx", { range(1, 2, k_bold) } },
        { "other members are ignored",
            object({ { "content", "x" },
                { "richText",
                    object(
                        { { "blocks", array({ paragraph("p", { run("x").with("href", 1) }).with("align", "center") }) },
                            { "version", 2 } }) },
                { "type", "text" } }),
            "x", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const projection = rich_text::project(c.element);
        // The projection is read through the result below, so a failure has to end the test first.
        ASSERT_THAT(projection, IsOk());
        EXPECT_EQ(projection->projected_content, c.content);
        EXPECT_EQ(projection->style_ranges, c.ranges);
    }
}

TEST(RichTextProjection, OrderedItemsUseANonNegativeIntegerOrOne)
{
    struct Case {
        std::string name;
        Value number;
        std::string prefix;
    };
    // The kind of number matters, not only its value: 3.0 is held as a floating-point number and
    // falls back to 1, while 3 would be used. The last case is the largest 64-bit unsigned value,
    // which a signed integer could not hold.
    std::vector<Case> const cases = {
        { "absent", Value(), "1. " },
        { "zero", Value(0), "0. " },
        { "twelve", Value(12), "12. " },
        { "negative", Value(-2), "1. " },
        { "fractional", Value(1.5), "1. " },
        { "written with a fraction", Value(3.0), "1. " },
        { "a string", Value("3"), "1. " },
        { "largest integer", Value(uint64_t { 18446744073709551615u }), "18446744073709551615. " },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = block("o", "ordered", { run("x") });
        // A null Value stands for an absent number in the table, so the member is left out and not
        // set to null.
        if (!c.number.is_null())
            item = item.with("number", c.number);
        auto const projection = rich_text::project(element({ item }));
        ASSERT_THAT(projection, IsOk());
        EXPECT_EQ(projection->projected_content, c.prefix + "x");
    }
    // The same holds for numbers read from text: 3e0 equals 3 but is written with an exponent, so
    // it counts as 1. With no runs, the prefix is all that is left.
    auto const read
        = rich_text::project(element({ parse(R"({"id": "o", "kind": "ordered", "number": 3e0, "runs": []})") }));
    ASSERT_THAT(read, IsOk());
    EXPECT_EQ(read->projected_content, "1. ");
    // A number on a paragraph has no effect, since only ordered items use it.
    auto const unnumbered = rich_text::project(element({ block("p", "paragraph", { run("x") }).with("number", 4) }));
    ASSERT_THAT(unnumbered, IsOk());
    EXPECT_EQ(unnumbered->projected_content, "x");
}

TEST(RichTextProjection, ContentMustMatchWhenPresent)
{
    auto const rich = element({ paragraph("a", { run("one") }), block("b", "bullet", { run("two") }) });
    EXPECT_THAT(rich_text::project(rich), IsOk());
    EXPECT_THAT(rich_text::project(rich.with("content", "one\n\u2022 two")), IsOk());
    // The match is exact: a missing bullet or one trailing space is refused. A null content counts
    // as present and fails, whereas leaving content out is accepted.
    for (auto const& content : { Value("one\ntwo"), Value("one\n\u2022 two "), Value(nullptr), Value(1) }) {
        EXPECT_THAT(rich_text::project(rich.with("content", content)),
            FailsWith("content must match the structured text projection"));
    }
}

TEST(RichTextProjection, RefusesMalformedBlocksAndRuns)
{
    // The block under test comes after a valid one with the id "first", so the checks must reach
    // beyond the first block, and the repeated-id case has an id to clash with.
    auto const with_block = [](Value one) { return element({ paragraph("first", { run("x") }), std::move(one) }); };
    // In the same way the run under test follows a valid run, inside the second block.
    auto const with_run = [&](Value one) { return with_block(paragraph("second", { run("y"), std::move(one) })); };
    struct Case {
        std::string name;
        Value element;
        std::string error;
    };
    // Cases with two faults show which check comes first. The object with only a numeric kind
    // lacks an id as well, and the message is about the id. Within a block the order is id, kind,
    // runs; within a run the text comes before the style. An empty id and a repeated id share one
    // message.
    std::vector<Case> const cases = {
        { "no richText", object({ { "content", "" } }), "richText needs a blocks array" },
        { "no blocks", object({ { "richText", Value::empty_object() } }), "richText needs a blocks array" },
        { "blocks as an object", object({ { "richText", object({ { "blocks", Value::empty_object() } }) } }),
            "richText needs a blocks array" },
        { "element not an object", array({}), "richText needs a blocks array" },
        { "block not an object", with_block(1), "Text blocks need IDs" },
        { "block without an id", with_block(paragraph("x", {}).without("id")), "Text blocks need IDs" },
        { "numeric block id", with_block(paragraph("x", {}).with("id", 2)), "Text blocks need IDs" },
        { "empty block id", with_block(paragraph("", {})), "Text block IDs must be distinct" },
        { "repeated block id", with_block(paragraph("first", {})), "Text block IDs must be distinct" },
        { "block without a kind", with_block(paragraph("x", {}).without("kind")), "Text blocks need a kind" },
        { "numeric kind", with_block(paragraph("x", {}).with("kind", 1)), "Text blocks need a kind" },
        { "unknown kind", with_block(block("x", "quote", {})), "Unsupported text block kind" },
        { "kind in another case", with_block(block("x", "Paragraph", {})), "Unsupported text block kind" },
        { "block without runs", with_block(paragraph("x", {}).without("runs")), "Text blocks need runs" },
        { "runs as an object", with_block(paragraph("x", {}).with("runs", Value::empty_object())),
            "Text blocks need runs" },
        { "run not an object", with_run("text"), "Text runs need text" },
        { "run without text", with_run(object({ { "style", k_bold } })), "Text runs need text" },
        { "numeric run text", with_run(object({ { "text", 1 } })), "Text runs need text" },
        { "line feed in a run", with_run(run("a\nb")), "Use separate blocks for paragraphs" },
        { "carriage return in a run", with_run(run("a\rb")), "Use separate blocks for paragraphs" },
        { "null style", with_run(styled("a", nullptr)), "Run styles must be objects" },
        { "string style", with_run(styled("a", "bold")), "Run styles must be objects" },
        { "id checked before kind", with_block(object({ { "kind", 1 } })), "Text blocks need IDs" },
        { "kind checked before runs", with_block(object({ { "id", "x" }, { "kind", "quote" }, { "runs", 1 } })),
            "Unsupported text block kind" },
        { "text checked before style", with_run(object({ { "style", 1 }, { "text", "a\n" } })),
            "Use separate blocks for paragraphs" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(rich_text::project(c.element), FailsWith(c.error));
    }
}

TEST(RichTextProjection, BlockAndRunLimits)
{
    // 96 characters is the longest id accepted. One more gives the same message as a repeated id.
    std::string const id_96(96, 'i');
    EXPECT_THAT(rich_text::project(element(paragraphs(4096))), IsOk());
    EXPECT_THAT(rich_text::project(element(paragraphs(4097))), FailsWith("Too many text blocks"));
    // The runs have no style, so they give no ranges and the run limit is tested by itself.
    EXPECT_THAT(rich_text::project(element({ paragraph("p", std::vector<Value>(4096, run("x"))) })), IsOk());
    EXPECT_THAT(rich_text::project(element({ paragraph("p", std::vector<Value>(4097, run("x"))) })),
        FailsWith("Too many text runs"));
    EXPECT_THAT(rich_text::project(element({ paragraph(id_96, {}) })), IsOk());
    EXPECT_THAT(
        rich_text::project(element({ paragraph(id_96 + "i", {}) })), FailsWith("Text block IDs must be distinct"));
}

TEST(RichTextProjection, ProjectionLimits)
{
    // This is 2 MiB, 2 * 1024 * 1024 bytes. The filler is one byte short of it, so a single
    // further byte, be it a letter or a line feed, lands exactly on the limit.
    constexpr size_t k_limit = 2'097'152;
    std::string const fill(k_limit - 1, 'a');
    struct Case {
        std::string name;
        Value element;
        bool fits;
    };
    // The bullet prefix is 3 bytes plus a space in UTF-8, so a run of k_limit - 4 bytes just fits.
    // Ranges are counted over the whole text: 2048 + 2049 = 4097 is one too many although neither
    // block reaches 4096 runs. Empty styled runs count as well.
    std::vector<Case> const cases = {
        { "content of exactly 2 MiB", element({ paragraph("p", { run(fill + "a") }) }), true },
        { "one byte more", element({ paragraph("p", { run(fill + "aa") }) }), false },
        { "a line feed counts", element({ paragraph("p", { run(fill) }), paragraph("q", {}) }), true },
        { "a line feed and a byte", element({ paragraph("p", { run(fill) }), paragraph("q", { run("a") }) }), false },
        { "a multi-byte prefix counts in bytes",
            element({ block("p", "bullet", { run(std::string(k_limit - 4, 'a')) }) }), true },
        { "a multi-byte prefix one byte over",
            element({ block("p", "bullet", { run(std::string(k_limit - 3, 'a')) }) }), false },
        { "4096 ranges over two blocks",
            element({ paragraph("p", std::vector<Value>(2048, styled("x", k_bold))),
                paragraph("q", std::vector<Value>(2048, styled("", k_bold))) }),
            true },
        { "4097 ranges over two blocks",
            element({ paragraph("p", std::vector<Value>(2048, styled("x", k_bold))),
                paragraph("q", std::vector<Value>(2049, styled("", k_bold))) }),
            false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fits)
            EXPECT_THAT(rich_text::project(c.element), IsOk());
        else
            EXPECT_THAT(rich_text::project(c.element), FailsWith("Structured text exceeds its limit"));
    }
}

TEST(RichTextProjection, LimitsAreCheckedAfterEveryBlockAndBeforeTheContent)
{
    // The run is one byte over the limit, so each element below has two faults and the message
    // tells which check runs first.
    auto const oversized = paragraph("p", { run(std::string(2'097'153, 'a')) });
    // The second block repeats the id p. That error wins, so the size is judged once the blocks
    // have been walked.
    EXPECT_THAT(
        rich_text::project(element({ oversized, paragraph("p", {}) })), FailsWith("Text block IDs must be distinct"));
    // The content does not match either, but the limit is reported, so the comparison comes last.
    EXPECT_THAT(rich_text::project(element({ oversized }).with("content", "a")),
        FailsWith("Structured text exceeds its limit"));
}
}
