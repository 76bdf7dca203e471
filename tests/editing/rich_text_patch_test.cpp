/*
 * Checks rich_text::patch, which brings the plain "content" and the structured "richText" of an
 * element patch into agreement. A patch with rich text gets its content from the projection of the
 * blocks, and a patch with content alone gets blocks worked out by comparing its lines with the
 * blocks the element already has. The function edits the patch in place, so the tests pass a copy
 * and then compare it with the expected patch, or with the original where it must stay as it was.
 */
#include "document/rich_text.h"
#include "editing/rich_text_patch.h"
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

// A text element as expansion gives it: its "content" is the projection of its blocks.
Value expanded(std::vector<Value> blocks)
{
    // The content is computed from the blocks and not typed by hand, because patch refuses an
    // element whose content and blocks disagree. VERIFY stops a test whose own blocks do not
    // project.
    auto rich = element(std::move(blocks)).with("type", "text");
    auto const projection = rich_text::project(rich);
    VERIFY(projection.is_ok());
    return rich.with("content", projection->projected_content);
}

Value content_patch(std::string_view content)
{
    return object({ { "content", content } });
}

// Unstyled runs in a block rebuilt from text are expected to carry this explicit empty style,
// while blocks that are kept must come back exactly as they went in.
Value const k_empty_style = Value::empty_object();

TEST(RichTextPatch, NewRichTextSetsTheContentToItsProjection)
{
    auto const rich
        = object({ { "blocks", array({ paragraph("a", { run("x") }), block("b", "bullet", { run("y") }) }) } });
    struct Case {
        std::string name;
        Value patch;
    };
    std::vector<Case> const cases = {
        { "without content", object({ { "richText", rich }, { "x", 1 } }) },
        { "with the same content", object({ { "content", "x\n\u2022 y" }, { "richText", rich }, { "x", 1 } }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto patch = c.patch;
        ASSERT_THAT(rich_text::patch(expanded({ paragraph("old", { run("old") }) }), patch), IsOk());
        EXPECT_EQ(patch, object({ { "content", "x\n\u2022 y" }, { "richText", rich }, { "x", 1 } }));
    }
}

TEST(RichTextPatch, RefusesRichTextThatDoesNotProjectAndLeavesThePatch)
{
    auto const rich = object({ { "blocks", array({ paragraph("a", { run("x") }) }) } });
    struct Case {
        std::string name;
        Value patch;
        std::string error;
    };
    // Content given along with rich text must equal the projection, which is "x" here. The last
    // two cases fail on the shape of the rich text itself, without any content to compare.
    std::vector<Case> const cases = {
        { "content that differs from the projection", object({ { "content", "y" }, { "richText", rich } }),
            "content must match the structured text projection" },
        { "content that is not text", object({ { "content", 1 }, { "richText", rich } }),
            "content must match the structured text projection" },
        { "rich text without blocks", object({ { "richText", Value::empty_object() } }),
            "richText needs a blocks array" },
        { "a block without runs",
            object({ { "richText",
                object({ { "blocks", array({ object({ { "id", "a" }, { "kind", "paragraph" } }) }) } }) } }),
            "Text blocks need runs" },
    };
    auto const target = expanded({ paragraph("a", { run("x") }) });
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto patch = c.patch;
        EXPECT_THAT(rich_text::patch(target, patch), FailsWith(c.error));
        // A refused patch must be unchanged, so a caller never sees one that is half filled in.
        EXPECT_EQ(patch, c.patch);
    }
}

TEST(RichTextPatch, EditingTheSecondOfThreeParagraphsKeepsTheOthers)
{
    // The alignment appears nowhere in the content. It survives only if the block of an unchanged
    // line is kept whole instead of being rebuilt from its text.
    auto const first = paragraph("first", { run("One") }).with("align", "center");
    auto const third = paragraph("third", { styled("Three", k_bold) });
    auto const target = expanded({ first, paragraph("second", { styled("Tw", k_bold), run("o") }), third });
    auto patch = content_patch("One\nTwo!\nThree").with("fill", "#000");
    ASSERT_THAT(rich_text::patch(target, patch), IsOk());
    // The edited line keeps the id of its block and the bold "Tw", and the added "!" joins the
    // unstyled "o" in one run.
    auto const second = block("second", "paragraph", { styled("Tw", k_bold), styled("o!", k_empty_style) });
    EXPECT_EQ(patch,
        object({ { "content", "One\nTwo!\nThree" }, { "fill", "#000" },
            { "richText", object({ { "blocks", array({ first, second, third }) } }) } }));
}

TEST(RichTextPatch, TurnsContentBackIntoBlocks)
{
    auto const italic = object({ { "fontStyle", "italic" } });
    auto const heading = block("h", "heading", { run("Title") }).with("level", 1);
    auto const bullet = block("b", "bullet", { run("item") });
    auto const numbered = block("n", "ordered", { run("step") }).with("number", 3);
    struct Case {
        std::string name;
        Value element;
        std::string content;
        std::vector<Value> blocks;
    };
    // A line equal to the projection of an unclaimed block keeps that block. Any other line
    // becomes a paragraph with the id of the block at its position, or "paragraph-edit-" and its
    // position from 1 if that block is claimed or absent. For "z" and "x" over blocks a and b, the
    // second line claims a, so the first cannot take that id and gets "paragraph-edit-1", and b is
    // dropped. If the id is in use the number goes up, as from 4 to 5.
    std::vector<Case> const cases = {
        { "unchanged lines keep their blocks whole", expanded({ heading, bullet, numbered }),
            "Title\n\u2022 item\n3. step", { heading, bullet, numbered } },
        { "an edited heading becomes a paragraph", expanded({ heading, bullet }), "Title 2\n\u2022 item",
            { block("h", "paragraph", { styled("Title 2", k_empty_style) }), bullet } },
        { "an edited bullet item keeps its sign as text", expanded({ heading, bullet }), "Title\n\u2022 item!",
            { heading, block("b", "paragraph", { styled("\u2022 item!", k_empty_style) }) } },
        { "a line added at the end gets a new id from its position", expanded({ heading, bullet, numbered }),
            "Title\n\u2022 item\n3. step\nmore",
            { heading, bullet, numbered, paragraph("paragraph-edit-4", { styled("more", k_empty_style) }) } },
        { "the next free number when that id is kept",
            expanded({ paragraph("paragraph-edit-4", { run("a") }), paragraph("y", { run("b") }),
                paragraph("z", { run("c") }) }),
            "a\nb\nc\nd",
            { paragraph("paragraph-edit-4", { run("a") }), paragraph("y", { run("b") }), paragraph("z", { run("c") }),
                paragraph("paragraph-edit-5", { styled("d", k_empty_style) }) } },
        { "swapped lines keep both blocks in their new order", expanded({ heading, bullet }), "\u2022 item\nTitle",
            { bullet, heading } },
        { "a position whose block moved on takes a new id",
            expanded({ paragraph("a", { run("x") }), paragraph("b", { run("y") }) }), "z\nx",
            { paragraph("paragraph-edit-1", { styled("z", k_empty_style) }), paragraph("a", { run("x") }) } },
        { "a repeated line keeps the first unclaimed block each time",
            expanded({ paragraph("a", { run("x") }), paragraph("b", { run("x") }) }), "x\nx\nx",
            { paragraph("a", { run("x") }), paragraph("b", { run("x") }),
                paragraph("paragraph-edit-3", { styled("x", k_empty_style) }) } },
        { "styles of the unchanged characters carry over",
            expanded({ paragraph("p", { run("Hello "), styled("world", k_bold) }) }), "Hello brave world",
            { paragraph("p", { styled("Hello brave ", k_empty_style), styled("world", k_bold) }) } },
        { "a split line shares out the styles",
            expanded({ paragraph("p", { styled("ab", italic), styled("cd", k_bold) }) }), "ab\ncd",
            { paragraph("p", { styled("ab", italic) }), paragraph("paragraph-edit-2", { styled("cd", k_bold) }) } },
        { "empty lines give blocks without runs", expanded({ paragraph("p", { run("x") }) }), "\n",
            { paragraph("p", {}), paragraph("paragraph-edit-2", {}) } },
        { "empty text keeps the first block that projects to nothing",
            expanded({ paragraph("a", { run("x") }), paragraph("b", { styled("", k_bold) }) }), "",
            { paragraph("b", { styled("", k_bold) }) } },
        { "empty text otherwise takes the first block's id", expanded({ heading, bullet }), "",
            { paragraph("h", {}) } },
        { "an element with no blocks", expanded({}), "new",
            { paragraph("paragraph-edit-1", { styled("new", k_empty_style) }) } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto patch = content_patch(c.content);
        ASSERT_THAT(rich_text::patch(c.element, patch), IsOk());
        EXPECT_EQ(
            patch, object({ { "content", c.content }, { "richText", object({ { "blocks", array(c.blocks) } }) } }));
    }
}

TEST(RichTextPatch, LeavesOtherPatchesAlone)
{
    auto const rich = expanded({ paragraph("a", { run("x") }) });
    struct Case {
        std::string name;
        Value element;
        Value patch;
    };
    // Content that is not text is ignored when it comes alone, although it is an error next to
    // rich text. An element without rich text takes new content as it is, and no blocks are made
    // for it.
    std::vector<Case> const cases = {
        { "no content and no rich text", rich, object({ { "fill", "#000" } }) },
        { "content that is not text", rich, object({ { "content", 3 } }) },
        { "an element without rich text", object({ { "content", "x" }, { "type", "text" } }), content_patch("y") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto patch = c.patch;
        ASSERT_THAT(rich_text::patch(c.element, patch), IsOk());
        EXPECT_EQ(patch, c.patch);
    }
}

TEST(RichTextPatch, PassesOnTheElementsProjectionFailure)
{
    // The patch holds no rich text, so the failure can come only from the element, whose content
    // "stale" does not match its block "x".
    auto const broken = element({ paragraph("a", { run("x") }) }).with("content", "stale");
    auto patch = content_patch("y");
    EXPECT_THAT(rich_text::patch(broken, patch), FailsWith("content must match the structured text projection"));
    EXPECT_EQ(patch, content_patch("y"));
}

}
