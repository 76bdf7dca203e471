/*
 * Lays out pages from JSON documents and compares where nodes end up with boxes worked out by
 * hand. A test has the renderer lay out one root and reads boxes by path from the page's report;
 * expected failures go to the renderer directly, because the page helper throws on an error. Boxes
 * are in page coordinates with the root at 0, 0, so a nested node's numbers include the offsets of
 * its parents. Two tests go wider: one lays out a generated deck of 200 slides, the other the
 * documents found under the sample and test folders.
 */
#include "document/document.h"
#include "fixtures/generate.h"
#include "render/page/outline_checks.h"
#include "render/page/page_layout.h"
#include "render/page/pages.h"
#include "support/matchers.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

using pages::renderer;

// A box as four floats, compared exactly. That works because the expected sums and halves are
// whole numbers, and measured text is compared with bounds or with other measured values instead.
struct Placed {
    float x;
    float y;
    float width;
    float height;
    bool operator==(Placed const&) const = default;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of Placed; without it
// a failed comparison prints raw bytes.
void PrintTo(Placed const& p, std::ostream* out)
{
    *out << "{" << p.x << ", " << p.y << ", " << p.width << " × " << p.height << "}";
}

// The page of the root "root", which must lay out.
render::Page page_of(Document const& document)
{
    auto page = renderer().layout(document, "root");
    // The thrown error fails the calling test with the full message, so tests that expect a
    // failure must call the renderer themselves.
    if (page.is_error())
        throw std::runtime_error("layout failed: " + page.error().full_text());
    return page.release_value();
}

// Where the report puts a node of the page.
Placed placed(render::Page const& page, std::string_view path)
{
    for (auto const& entry : page.report.bounds) {
        if (entry.path == path)
            return { entry.x, entry.y, entry.width, entry.height };
    }
    // Throwing makes a missing node fail the test; an empty box could be mistaken for a node of
    // size 0, such as the group in a later test.
    throw std::runtime_error("no bounds for " + std::string(path));
}

TEST(PageLayout, RefusesPagesOfNoOrExcessiveSize)
{
    struct Case {
        std::string_view name;
        std::string_view root;
        std::string_view error;
    };
    // Sizes are checked after fitting: neither child of 20000 is too large alone, but the row adds
    // up to 40000, above the largest side of 32768. A side of 0 is refused, whether it is given or
    // comes from an empty fitting root.
    static constexpr Case cases[] = {
        { "an empty fitting root",
            R"j({"id": "root", "type": "frame", "width": "fit_content", "height": "fit_content"})j",
            "Invalid or excessive page size 0 × 0" },
        { "a fitting row of two wide children",
            R"j({"id": "root", "type": "frame", "width": "fit_content", "height": 720, "children": [
                {"id": "a", "type": "rectangle", "width": 20000, "height": 10},
                {"id": "b", "type": "rectangle", "width": 20000, "height": 10}]})j",
            "Invalid or excessive page size 40000 × 720" },
        { "a root of no height", R"j({"id": "root", "type": "frame", "width": 100, "height": 0})j",
            "Invalid or excessive page size 100 × 0" },
        { "a disabled root", R"j({"id": "root", "type": "frame", "width": 100, "height": 100, "enabled": false})j",
            "Selected root is disabled" },
        { "a validation failure", R"j({"id": "root", "type": "frame", "layout": "grid"})j",
            "Unsupported layout at root" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(renderer().layout(pages::root(c.root), "root"), FailsWith(std::string(c.error)));
    }
    // The largest page there is.
    auto const largest = page_of(pages::root(R"j({"id": "root", "type": "frame", "width": 32768, "height": 32768})j"));
    EXPECT_EQ(placed(largest, "root"), (Placed { 0, 0, 32768, 32768 }));
}

TEST(PageLayout, ReadsPaddingForms)
{
    struct Case {
        std::string_view name;
        std::string_view padding;
        std::string_view error;
        Placed child;
    };
    // The order is that of CSS: [4, 8] puts the child at x 8 and y 4, and [1, 2, 3, 4] gives top 1
    // and left 4, so the child is at 4, 1. Null counts as no padding. Cases with an error leave
    // the box empty because the loop moves on before reading it.
    static constexpr Case cases[] = {
        { "one number", "10", "", { 10, 10, 20, 20 } },
        { "vertical and horizontal", "[4, 8]", "", { 8, 4, 20, 20 } },
        { "top, right, bottom, left", "[1, 2, 3, 4]", "", { 4, 1, 20, 20 } },
        { "null", "null", "", { 0, 0, 20, 20 } },
        { "one element", "[8]", "Padding needs a number, 2 values, or 4 values", {} },
        { "no element", "[]", "Padding needs a number, 2 values, or 4 values", {} },
        { "three elements", "[1, 2, 3]", "Padding needs a number, 2 values, or 4 values", {} },
        { "a text", R"j("8")j", "Invalid padding", {} },
        { "an element that is not a number", R"j([8, "x"])j", "Invalid padding number", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const document = pages::root(
            R"j({"id": "root", "type": "frame", "width": 100, "height": 100, "padding": )j" + std::string(c.padding)
            + R"j(, "children": [{"id": "a", "type": "rectangle", "width": 20, "height": 20}]})j");
        if (!c.error.empty()) {
            EXPECT_THAT(renderer().layout(document, "root"), FailsWith(std::string(c.error)));
            continue;
        }
        EXPECT_EQ(placed(page_of(document), "a"), c.child);
    }
    // A child's padding error is met before its parent's.
    auto const both = pages::root(R"j({"id": "root", "type": "frame", "width": 100, "height": 100, "padding": "x",
        "children": [{"id": "a", "type": "frame", "padding": [1]}]})j");
    EXPECT_THAT(renderer().layout(both, "root"), FailsWith("Padding needs a number, 2 values, or 4 values"));
}

TEST(PageLayout, SizesFillAndFitNodes)
{
    // A fallback size on the root is a number; below it the keyword fills the parent.
    auto const page = page_of(pages::root(R"j({"id": "root", "type": "frame", "width": "fill_container(1280)",
        "height": "fill_container(720)", "padding": 20, "children": [
            {"id": "inner", "type": "frame", "width": "fill_container(1280)", "height": 100}]})j"));
    EXPECT_EQ(placed(page, "root"), (Placed { 0, 0, 1280, 720 }));
    // The inner frame drops its fallback of 1280 and fills what the padding leaves: 1280 - 20 - 20
    // = 1240.
    EXPECT_EQ(placed(page, "inner"), (Placed { 20, 20, 1240, 100 }));
    EXPECT_EQ(page.report.width, 1280);

    // A root without sizes takes its content's size.
    auto const fitted = page_of(pages::root(R"j({"id": "root", "type": "frame", "layout": "vertical", "gap": 5,
        "children": [{"id": "a", "type": "rectangle", "width": 30, "height": 10},
                     {"id": "b", "type": "rectangle", "width": 50, "height": 10}]})j"));
    // The width is the wider child's 50; the height is 10 + 5 + 10 = 25, which puts b at 10 + 5 =
    // 15.
    EXPECT_EQ(placed(fitted, "root"), (Placed { 0, 0, 50, 25 }));
    EXPECT_EQ(placed(fitted, "b"), (Placed { 0, 15, 50, 10 }));
}

TEST(PageLayout, FillingChildrenShareTheRoomLeft)
{
    // A row with a filling child is a grid: the fixed child keeps its width, the fillers split the rest.
    auto const row = page_of(pages::root(R"j({"id": "root", "type": "frame", "width": 500, "height": 100, "gap": 10,
        "children": [{"id": "a", "type": "rectangle", "width": 100, "height": 10},
                     {"id": "b", "type": "rectangle", "width": "fill_container", "height": 10},
                     {"id": "c", "type": "rectangle", "width": "fill_container", "height": 10},
                     {"id": "free", "type": "rectangle", "layoutPosition": "absolute", "x": 7, "y": 8, "width": 1,
                      "height": 1}]})j"));
    EXPECT_EQ(placed(row, "a"), (Placed { 0, 0, 100, 10 }));
    // The fillers share 500 - 100 - 2 * 10 = 380, so b and c are 190 wide; b starts at 100 + 10
    // and c at 110 + 190 + 10. The absolute child must not count, as a third gap would shrink both
    // fillers to 185.
    EXPECT_EQ(placed(row, "b"), (Placed { 110, 0, 190, 10 }));
    EXPECT_EQ(placed(row, "c"), (Placed { 310, 0, 190, 10 }));
    EXPECT_EQ(placed(row, "free"), (Placed { 7, 8, 1, 1 }));
    EXPECT_EQ(row.tree.style(row.nodes.at("root")).display, render::layout::Display::Grid);

    // A freely growing text keeps its text's width and leaves the row a row.
    auto const text_row = page_of(pages::root(R"j({"id": "root", "type": "frame", "width": 500, "height": 100,
        "children": [{"id": "t", "type": "text", "content": "Hi", "width": "fill_container"},
                     {"id": "r", "type": "rectangle", "width": 10, "height": 10}]})j"));
    // Text width depends on the font, so it is held between bounds well below the row's 500 and
    // then used as the expected start of r. With no gap, r begins where the text ends.
    auto const text = placed(text_row, "t");
    EXPECT_GT(text.width, 0);
    EXPECT_LT(text.width, 100);
    EXPECT_EQ(placed(text_row, "r").x, text.width);
    EXPECT_EQ(text_row.tree.style(text_row.nodes.at("root")).display, render::layout::Display::Flex);

    // In a stack, filling heights split the height left.
    auto const stack = page_of(pages::root(R"j({"id": "root", "type": "frame", "layout": "vertical", "width": 100,
        "height": 400, "children": [{"id": "a", "type": "rectangle", "width": 10, "height": 100},
                                    {"id": "b", "type": "rectangle", "width": 10, "height": "fill_container"},
                                    {"id": "c", "type": "rectangle", "width": 10, "height": "fill_container"}]})j"));
    // Both fillers get (400 - 100) / 2 = 150, so c starts at 100 + 150 = 250.
    EXPECT_EQ(placed(stack, "b"), (Placed { 0, 100, 10, 150 }));
    EXPECT_EQ(placed(stack, "c"), (Placed { 0, 250, 10, 150 }));
}

TEST(PageLayout, PlacesFreeAndAbsoluteChildren)
{
    auto const page = page_of(pages::root(R"j({"id": "root", "type": "frame", "layout": "vertical", "width": 300,
        "height": 300, "padding": 10, "children": [
            {"id": "a", "type": "rectangle", "width": 50, "height": 50},
            {"id": "abs", "type": "rectangle", "layoutPosition": "absolute", "x": 30, "y": 40, "width": 5, "height": 5},
            {"id": "origin", "type": "rectangle", "layoutPosition": "absolute", "width": 5, "height": 5},
            {"id": "off", "type": "rectangle", "enabled": false, "width": 500, "height": 500},
            {"id": "b", "type": "rectangle", "width": 50, "height": 50},
            {"id": "group", "type": "group", "children": [
                {"id": "g1", "type": "rectangle", "x": 100, "y": 5, "width": 20, "height": 20}]},
            {"id": "none", "type": "frame", "layout": "none", "width": 100, "height": 100, "children": [
                {"id": "n1", "type": "rectangle", "x": -5, "y": 60, "width": 20, "height": 20}]}]})j"));
    // Absolute children are placed from the root's corner and not from inside its padding: x 30
    // stays 30, and missing coordinates mean 0.
    EXPECT_EQ(placed(page, "abs"), (Placed { 30, 40, 5, 5 }));
    EXPECT_EQ(placed(page, "origin"), (Placed { 0, 0, 5, 5 }));
    // Absolute and disabled children take no room and add no gap.
    EXPECT_EQ(placed(page, "b"), (Placed { 10, 60, 50, 50 }));
    // The group takes no room in the stack: b ends at 60 + 50 = 110, where both the group and the
    // next frame begin. Its child is still placed from the group's corner, at 10 + 100 and 110 +
    // 5.
    EXPECT_EQ(placed(page, "group"), (Placed { 10, 110, 0, 0 }));
    EXPECT_EQ(placed(page, "g1"), (Placed { 110, 115, 20, 20 }));
    EXPECT_EQ(placed(page, "none"), (Placed { 10, 110, 100, 100 }));
    // A negative x is kept, so 10 - 5 = 5 puts the child partly outside the frame's left edge, and
    // y is 110 + 60 = 170.
    EXPECT_EQ(placed(page, "n1"), (Placed { 5, 170, 20, 20 }));
    EXPECT_FALSE(page.nodes.contains("off"));

    // The root's own placement keys take no part.
    auto const moved = page_of(pages::root(R"j({"id": "root", "type": "frame", "x": 500, "y": 500,
        "layoutPosition": "absolute", "width": 10, "height": 10})j"));
    EXPECT_EQ(placed(moved, "root"), (Placed { 0, 0, 10, 10 }));
}

TEST(PageLayout, MeasuresTextByItsGrowthMode)
{
    // Near-identical boxes under different growth modes show what a given size is worth. Without a
    // mode the width of 20 is ignored, fixed-width keeps the width of 60 and lets the height grow
    // past 5, and fixed-width-height keeps both.
    auto const page = page_of(pages::root(R"j({"id": "root", "type": "frame", "layout": "vertical", "width": 400,
        "height": 600, "padding": 10, "children": [
            {"id": "free", "type": "text", "content": "A line that never wraps by itself", "width": 20, "height": 5},
            {"id": "fixed", "type": "text", "textGrowth": "fixed-width", "width": 60, "height": 5,
             "content": "A line that wraps at its own width"},
            {"id": "boxed", "type": "text", "textGrowth": "fixed-width-height", "width": 60, "height": 5,
             "content": "A line that wraps at its own width"},
            {"id": "filling", "type": "text", "textGrowth": "fixed-width", "width": "fill_container",
             "content": "Fills the stack"},
            {"id": "lines", "type": "text", "content": "one\ntwo\nthree"}]})j"));
    // The path must name a text of the page, since the entry is used as found and one without a
    // line count throws.
    auto const line_count = [&](std::string_view path) {
        auto const entry = std::find_if(page.report.bounds.begin(), page.report.bounds.end(),
            [&](auto const& bounds) { return bounds.path == path; });
        return entry->text_lines.value();
    };
    auto const free = placed(page, "free");
    EXPECT_GT(free.width, 100);
    // Measured sizes are rounded up to whole units; comparing with the ceiling checks this without
    // knowing the font.
    EXPECT_EQ(free.width, std::ceil(free.width));
    EXPECT_EQ(line_count("free"), 1u);

    auto const fixed = placed(page, "fixed");
    EXPECT_EQ(fixed.width, 60);
    EXPECT_GT(fixed.height, free.height * 2);
    EXPECT_GT(line_count("fixed"), 2u);

    EXPECT_EQ(placed(page, "boxed").width, 60);
    EXPECT_EQ(placed(page, "boxed").height, 5);
    // The stack leaves 400 - 2 * 10 = 380 for the filling text, enough to hold its words on one
    // line.
    EXPECT_EQ(placed(page, "filling").width, 380);
    EXPECT_EQ(line_count("filling"), 1u);
    EXPECT_EQ(line_count("lines"), 3u);
    EXPECT_EQ(placed(page, "lines").height, std::ceil(placed(page, "lines").height));
}

TEST(PageLayout, CountsAnIncludedStrokeInsideTheBox)
{
    // An included stroke adds its width to the padding, 10 + 2 = 12; otherwise the child stays at
    // 10 and the stroke takes no room.
    for (auto const& [include, inset] : { std::pair { "true", 12.0f }, std::pair { "false", 10.0f } }) {
        SCOPED_TRACE(include);
        auto const page = page_of(pages::root(R"j({"id": "root", "type": "frame", "width": 200, "height": 200,
            "padding": 10, "stroke": "#000000", "strokeWidth": 2, "layoutIncludeStroke": )j"
            + std::string(include)
            + R"j(, "children": [{"id": "a", "type": "rectangle", "width": 5, "height": 5}]})j"));
        EXPECT_EQ(placed(page, "a"), (Placed { inset, inset, 5, 5 }));
    }
    // Per-side widths, and a stroke that does not read.
    auto const sides = page_of(pages::root(R"j({"id": "root", "type": "frame", "layout": "vertical",
        "stroke": {"fill": "#000000", "thickness": {"top": 3, "left": 1}}, "layoutIncludeStroke": true,
        "children": [{"id": "a", "type": "rectangle", "width": 5, "height": 5}]})j"));
    // Sides left out count as 0, so the fitted width is 1 + 5 + 0 = 6 and the height 3 + 5 + 0 =
    // 8. The child moves by the left 1 and the top 3.
    EXPECT_EQ(placed(sides, "root"), (Placed { 0, 0, 6, 8 }));
    EXPECT_EQ(placed(sides, "a"), (Placed { 1, 3, 5, 5 }));
}

TEST(PageLayout, AGeneratedDeckLaysOutEveryRoot)
{
    fixtures::DeckShape shape;
    shape.slides = 200;
    auto const document = pages::parse("/tmp/generated-deck.lumo", fixtures::generate_deck(shape));
    auto const& roots = document.value()["children"].as_array();
    ASSERT_EQ(roots.size(), 200u);
    for (auto const& root : roots) {
        auto const id = root["id"].as_string();
        SCOPED_TRACE(id);
        auto const page = renderer().layout(document, id);
        // This has to stop the test on an error, since the lines below read through the result and
        // need a page in it.
        ASSERT_THAT(page, IsOk());
        EXPECT_EQ(page->report.width, 1920);
        EXPECT_EQ(page->report.height, 1080);
        // The report must have as many entries as there are layout nodes, so a node dropped from
        // it shows here.
        EXPECT_EQ(page->report.bounds.size(), page->nodes.size());
    }
}

TEST(PageLayout, LeavesTheDocumentAsItWas)
{
    auto const document = pages::root(R"j({"id": "root", "type": "frame", "width": "fill_container(300)", "height": 50,
        "children": [{"id": "i", "type": "icon_font", "iconFontName": "wrench", "width": 20, "height": 20}]})j");
    auto const before = document.value();
    auto const page = page_of(document);
    // The rewriting of older data shows in the page's own node tree: the fallback became 300 and
    // the icon font an icon.
    EXPECT_EQ(page.root.data["width"], json::Value(300.0));
    EXPECT_EQ(page.root.children[0].data["type"], json::Value("icon"));
    EXPECT_TRUE(document.value().same_as(before));
    // The document still holds the fallback text, so the rewriting must have worked on data of its
    // own.
    EXPECT_EQ(document.value()["children"][0]["width"], json::Value("fill_container(300)"));
}

}

// Every document the repository carries as a sample or a test fixture lays out root by root, or
// fails with a message that tells the user what to change. A new fixture that fails must be added
// here with its message.
TEST(PageLayout, LaysOutTheRepositoryDocuments)
{
    struct Expected {
        std::string_view file;
        std::string_view root;
        std::string_view error;
    };
    // The paths are relative to the source folder, in the form the loop builds for its lookup, and
    // file and root must both match. A listed root has to fail with its message: if it starts to
    // lay out, the test fails until its entry is removed.
    std::vector<Expected> const failures = {
        { "tests/fixtures/editing/deck.lumo", "intro",
            "Invalid fill at hero: Unsupported paint type solid; export refused instead of dropping it" },
        { "tests/fixtures/expansion/doubling.lumo", "S", "Variable resolution exceeds its work limit" },
        { "tests/service/fixtures/sixty_roots.pen", "slide01", "Unsupported visible node type image at photo" },
    };
    namespace stdfs = std::filesystem;
    stdfs::path const source = LUMORA_SOURCE_DIR;
    std::vector<stdfs::path> files;
    for (auto const* folder : { "samples", "tests" }) {
        for (auto const& entry : stdfs::recursive_directory_iterator(source / folder)) {
            if (entry.is_regular_file() && document::is_document_path(entry.path()))
                files.push_back(entry.path());
        }
    }
    // Directory order is unspecified, so sorting keeps the order of failures the same from run to
    // run.
    std::sort(files.begin(), files.end());
    // With a wrong source folder or filter the loop would otherwise pass by testing nothing.
    ASSERT_FALSE(files.empty());
    for (auto const& path : files) {
        auto const relative = path.lexically_relative(source).string();
        auto bytes = document::read_source(path);
        // A file that cannot be read fails the test, while one that reads but does not parse is
        // skipped below.
        ASSERT_THAT(bytes, IsOk());
        auto const document = Document::from_bytes(path, bytes.release_value());
        // Fixtures of the parser's refusals are not documents.
        if (document.is_error())
            continue;
        auto const& roots = document->value()["children"];
        for (auto const& root : roots.as_array()) {
            auto const id = root["id"].as_string();
            SCOPED_TRACE(relative + " " + std::string(id));
            auto const expected = std::find_if(
                failures.begin(), failures.end(), [&](auto const& f) { return f.file == relative && f.root == id; });
            auto const page = renderer().layout(*document, id);
            if (expected == failures.end())
                EXPECT_THAT(page, IsOk());
            else
                EXPECT_THAT(page, FailsWith(std::string(expected->error)));
        }
    }
}
