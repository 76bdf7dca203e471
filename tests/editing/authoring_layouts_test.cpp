/*
 * Pins how new text gets its look and its place on a slide. Three helpers are covered, from the
 * simplest up: contrast() chooses a text colour for a background, text_style() takes family and
 * colour from texts already in the document, and placeholders() produces the text nodes of a
 * layout. The expected values build on each other, since the light and dark colours checked for
 * contrast() return as fallbacks in the later tests. Slides are passed as pointers into a parsed
 * document, with null for no slide, so that document has to stay alive during the call.
 */
#include "editing/authoring/layouts.h"
#include "foundation/json_reader.h"
#include "support/documents.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Accepts bare JSON values too, so a colour case can be a string, 0 or null as well as an object.
json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

TEST(Contrast, PicksLightTextOnDarkBackgrounds)
{
    struct Case {
        std::string_view name;
        std::string_view value;
        std::string_view colour;
    };
    // The two greys differ by one step of blue, 128 against 129, and still get different answers,
    // so rounding the brightness before the comparison could merge them. Input that does not yield
    // three hexadecimal pairs gets the dark text colour, and the short form #000 is not expanded.
    // The é takes two bytes in UTF-8, so cutting the string into pairs by bytes splits it; this
    // must lead to the same fallback.
    static constexpr Case cases[] = {
        { "black", R"("#000000")", "#f4f6f5" },
        { "white", R"("#ffffff")", "#252b29" },
        { "grey just below the middle", R"("#808080")", "#f4f6f5" },
        { "grey just above it", R"("#808081")", "#252b29" },
        { "two leading hashes", R"("##000000")", "#f4f6f5" },
        { "an alpha pair is ignored", R"("#00000080")", "#f4f6f5" },
        { "too short", R"("#000")", "#252b29" },
        { "not hexadecimal", R"("#zz0000")", "#252b29" },
        { "a pair split inside a character", R"("#0é0000")", "#252b29" },
        { "a number", "0", "#252b29" },
        { "absent", "null", "#252b29" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(authoring::contrast(parse(c.value)), c.colour);
    }
}

TEST(TextStyle, FollowsTheDocumentsFamilyAndTheSlidesColours)
{
    struct Case {
        std::string_view name;
        std::string_view children;
        bool with_slide;
        authoring::TextStyle style;
    };
    // Sora and Inter each occur three times across both slides, and Sora comes first. On slide a,
    // #222222 is the more frequent colour, but it belongs to Inter texts, so Sora's single #111111
    // is expected.
    static constexpr std::string_view k_tie = R"([
        {"id": "a", "type": "frame", "fill": "#000000", "children": [
            {"id": "1", "type": "text", "fontFamily": "Sora", "fill": "#111111"},
            {"id": "2", "type": "text", "fontFamily": "Inter", "fill": "#222222"},
            {"id": "3", "type": "text", "fontFamily": "Inter", "fill": "#222222"},
            {"id": "4", "type": "text", "fontFamily": "Sora"}]},
        {"id": "b", "type": "frame", "children": [
            {"id": "5", "type": "text", "fontFamily": "Sora"}, {"id": "6", "type": "text", "fontFamily": "Inter"}]}])";
    // Mono would win by two to one if the group's texts counted. The explicit "enabled": true on
    // one of them does not bring it back, because a disabled ancestor hides everything below it.
    static constexpr std::string_view k_hidden = R"([
        {"id": "a", "type": "frame", "fill": "#ffffff", "children": [
            {"id": "1", "type": "text", "fontFamily": "Sora", "fill": "#111111"},
            {"id": "g", "type": "group", "enabled": false, "children": [
                {"id": "2", "type": "text", "enabled": true, "fontFamily": "Mono", "fill": "#222222"},
                {"id": "3", "type": "text", "fontFamily": "Mono", "fill": "#222222"}]}]}])";
    static constexpr std::string_view k_empty = R"([{"id": "a", "type": "frame", "fill": "#101010"}])";
    // The families tie at two each, so Sora wins by order. Its one coloured text then outweighs
    // two Mono texts in #333333.
    static constexpr std::string_view k_other_family = R"([
        {"id": "a", "type": "frame", "children": [
            {"id": "1", "type": "text", "fontFamily": "Sora", "fill": "#111111"},
            {"id": "2", "type": "text", "fontFamily": "Sora"},
            {"id": "3", "type": "text", "fontFamily": "Mono", "fill": "#333333"},
            {"id": "4", "type": "text", "fontFamily": "Mono", "fill": "#333333"}]}])";
    Case const cases[] = {
        { "equal counts go to the family met first; the family's colour wins", k_tie, true, { "Sora", "#111111" } },
        { "a disabled group hides its texts", k_hidden, true, { "Sora", "#111111" } },
        { "no texts: the default family and the colour for the fill", k_empty, true, { "Inter", "#f4f6f5" } },
        { "no slide", k_empty, false, { "Inter", "#252b29" } },
        { "texts of another family decide only without one of the family", k_other_family, true,
            { "Sora", "#111111" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const document = test_documents::document_of(c.children);
        // Points into the document declared just above, which must therefore outlive the
        // text_style() call.
        auto const* slide = c.with_slide ? &document.value()["children"][0] : nullptr;
        EXPECT_EQ(authoring::text_style(document, slide), c.style);
    }
}

TEST(Placeholders, LayOutEachLayoutForTheSlideSize)
{
    struct Case {
        std::string_view name;
        authoring::Layout layout;
        double width, height;
        // Label, y and font size of each placeholder.
        std::vector<std::tuple<std::string, double, double>> texts;
    };
    // Positions follow the slide height: the section title sits at 42 percent, so 1080 gives
    // 453.6, rounded to 454, and 20000 gives 8400. Font sizes scale as well but stay within 12 and
    // 400. At height 100 the title's 98 would shrink to about 9 and is raised to 12; at 20000 the
    // section's 82 would pass 1,500 and is cut to 400.
    Case const cases[] = {
        { "title", authoring::Layout::Title, 1920, 1080, { { "Title", 367, 98 }, { "Subtitle", 540, 48 } } },
        { "title and body", authoring::Layout::TitleBody, 1920, 1080, { { "Title", 108, 76 }, { "Body", 292, 48 } } },
        { "section", authoring::Layout::Section, 1920, 1080, { { "Section title", 454, 82 } } },
        { "the lower font bound", authoring::Layout::Title, 1920, 100,
            { { "Title", 34, 12 }, { "Subtitle", 50, 12 } } },
        { "the upper font bound", authoring::Layout::Section, 1920, 20000, { { "Section title", 8400, 400 } } },
        { "blank", authoring::Layout::Blank, 1920, 1080, {} },
    };
    auto const document = test_documents::document_of("[]");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const nodes = authoring::placeholders(document, c.layout, nullptr, "#ffffff", c.width, c.height);
        // Stops before the loop indexes c.texts, which would run past its end if more nodes came
        // back than expected. For the blank layout both are empty and this is the whole check.
        ASSERT_EQ(nodes.size(), c.texts.size());
        for (size_t i = 0; i < nodes.size(); ++i) {
            auto const& [label, y, size] = c.texts[i];
            EXPECT_EQ(nodes[i]["content"].get_string(), label);
            // One x and one width fit all cases because every slide here is 1920 wide; a case with
            // another width would need its own values.
            EXPECT_EQ(nodes[i]["x"].get_number(), 154.0);
            EXPECT_EQ(nodes[i]["width"].get_number(), 1612.0);
            EXPECT_EQ(nodes[i]["y"].get_number(), y);
            EXPECT_EQ(nodes[i]["fontSize"].get_number(), size);
            // The texts have a fixed width and grow in height, so a stored height would contradict
            // that.
            EXPECT_FALSE(nodes[i].contains("height"));
        }
    }
}

TEST(Placeholders, StyleTitlesAfterTheSlideTheyFollow)
{
    struct Case {
        std::string_view name;
        std::string_view slide;
        std::string_view title;
        std::string_view subtitle;
    };
    // The 90-point text has no family and is passed over as a model for the title; of the two at
    // 30, the first wins. Its weight stays the number 800, while the defaults are the strings
    // "700" and "400". A model without a colour is dropped entirely, so its weight of "900" is
    // lost too. On a slide without a fill, the text's own #aaaaaa is not used and the dark colour
    // for white applies.
    static constexpr Case cases[] = {
        { "the largest text sets the title; the first of equals",
            R"({"id": "a", "type": "frame", "fill": "#000000", "children": [
                {"id": "1", "type": "text", "fontFamily": "Sora", "fontSize": 30, "fill": "#aaaaaa", "fontWeight": 800},
                {"id": "2", "type": "text", "fontFamily": "Mono", "fontSize": 30, "fill": "#bbbbbb"},
                {"id": "3", "type": "text", "fontSize": 90, "fill": "#cccccc"}]})",
            R"(["Sora", 800, "#aaaaaa"])", R"(["Sora", "400", "#aaaaaa"])" },
        { "a title model without a weight",
            R"({"id": "a", "type": "frame", "fill": "#000000", "children": [
                {"id": "1", "type": "text", "fontFamily": "Mono", "fontSize": 30, "fill": "#aaaaaa"}]})",
            R"(["Mono", "700", "#aaaaaa"])", R"(["Mono", "400", "#aaaaaa"])" },
        { "a title model without a colour keeps the body's look",
            R"({"id": "a", "type": "frame", "fill": "#000000", "children": [
                {"id": "1", "type": "text", "fontFamily": "Mono", "fontSize": 30, "fontWeight": "900"}]})",
            R"(["Mono", "700", "#f4f6f5"])", R"(["Mono", "400", "#f4f6f5"])" },
        { "a slide without a fill: colours for white",
            R"({"id": "a", "type": "frame", "children": [
                {"id": "1", "type": "text", "fontFamily": "Mono", "fontSize": 30, "fill": "#aaaaaa"}]})",
            R"(["Mono", "700", "#252b29"])", R"(["Mono", "400", "#252b29"])" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const document = test_documents::document_of("[" + std::string(c.slide) + "]");
        auto const* after = &document.value()["children"][0];
        // The fallback to white matches the last case, where the slide names no fill of its own.
        auto const fill = (*after)["fill"].get_string().value_or("#ffffff");
        auto const nodes = authoring::placeholders(document, authoring::Layout::Title, after, fill, 1920, 1080);
        ASSERT_EQ(nodes.size(), 2u);
        // Collects the three style values into one array without converting them, so a weight of
        // 800 and one of "800" compare as different.
        auto const look = [](json::Value const& node) {
            return json::Value::array({ node["fontFamily"], node["fontWeight"], node["fill"] });
        };
        EXPECT_EQ(look(nodes[0]), parse(c.title));
        EXPECT_EQ(look(nodes[1]), parse(c.subtitle));
    }
}

}
