/*
 * Asks one shared renderer for the style of small JSON nodes and checks the faces, sizes,
 * decorations, line height and fill that come back. Each test parses its node with text_node(),
 * passes it to text_style() with a box width and height, and compares single fields of the result
 * or the text of the refusal. The box matters only to gradients, so the other tests pass a width
 * of 100 and an unknown height. Values of the wrong JSON type mostly fall back to a default, while
 * fills and fonts that cannot be drawn are errors.
 */
#include "foundation/json_reader.h"
#include "render/paragraph/text_style.h"
#include "render/renderer.h"
#include "support/matchers.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using render::Contextual;
using render::HeightKnown;
using render::Renderer;
using render::TextFill;

// Made on first use and shared by the tests, which read it only through a const reference. A
// failed creation throws with the full error text, so the test fails with the reason.
Renderer const& renderer()
{
    static Renderer const instance = [] {
        auto made = Renderer::create();
        if (made.is_error())
            throw std::runtime_error(made.error().full_text());
        return made.release_value();
    }();
    return instance;
}

// The path stands in for the layer's name in errors when the node has none, so the refusals below
// depend on this default.
Node text_node(std::string_view data, std::string path = "slide/title")
{
    auto value = json::read_strict(data);
    if (value.is_error())
        throw std::runtime_error(value.error().full_text());
    return Node { std::move(path), value.release_value(), {} };
}

// Parses an expected paint, so that it is compared as a JSON value and not by its spelling.
json::Value json_of(std::string_view text)
{
    return json::read_strict(text).release_value();
}

TEST(TextStyle, FamilyListIsTheNodesFaceThenTheFallbackFacesThenEmoji)
{
    auto const styled = renderer().text_style(text_node(R"({"type": "text"})"), HeightKnown::No, 100, 0);
    ASSERT_THAT(styled, IsOk());
    std::vector<std::string> names;
    for (auto const& face : styled->style.faces)
        names.push_back(face.name);
    // The order is part of the contract, not only the set: the node's own face comes first and the
    // emoji face last.
    EXPECT_THAT(names,
        ::testing::ElementsAre("Tessary-Sora|400|false", "Tessary-Inter|400|false", "Tessary-JetBrains Mono|400|false",
            "Tessary-Noto Sans Math|400|false", "Tessary-Noto Sans Symbols 2|400|false",
            "Tessary-Noto Sans Symbols|400|false", "Tessary-Emoji"));
    // Sora is built in, so the style has no installed face to carry along.
    EXPECT_FALSE(styled->installed);
    EXPECT_EQ(styled->style.font_size, 14.0f);
    EXPECT_EQ(styled->style.letter_spacing, 0.0f);
}

TEST(TextStyle, ReadsSizeSpacingWeightAndDecorations)
{
    auto const styled = renderer().text_style(text_node(R"({"type": "text", "fontSize": 20.5, "letterSpacing": -1,
        "fontFamily": "Newsreader", "fontWeight": "bold", "fontStyle": "italic", "underline": true,
        "strikethrough": true})"),
        HeightKnown::No, 100, 0);
    ASSERT_THAT(styled, IsOk());
    // The name joins family, weight and italic: "bold" becomes 700 and "italic" becomes true.
    EXPECT_EQ(styled->style.faces.front().name, "Tessary-Newsreader|700|true");
    EXPECT_EQ(styled->style.font_size, 20.5f);
    EXPECT_EQ(styled->style.letter_spacing, -1.0f);
    EXPECT_TRUE(styled->style.underline);
    EXPECT_TRUE(styled->style.line_through);

    // Only the JSON value true switches a decoration on.
    auto const plain = renderer().text_style(
        text_node(R"({"type": "text", "underline": "yes", "strikethrough": 1, "fontSize": "big"})"), HeightKnown::No,
        100, 0);
    ASSERT_THAT(plain, IsOk());
    EXPECT_FALSE(plain->style.underline);
    EXPECT_FALSE(plain->style.line_through);
    // A size that is not a number counts as missing and gives the default of 14.
    EXPECT_EQ(plain->style.font_size, 14.0f);
}

TEST(TextStyle, ContextualAlternatesAreOffForInterAndJetBrainsMonoOnly)
{
    struct Case {
        std::string_view name;
        std::string_view data;
        Contextual contextual;
    };
    // The JetBrains Mono case has weight 700 to show that the rule goes by family alone. "Inter
    // Tight" begins with "Inter" but is another family, so comparing only the beginning would be
    // wrong.
    Case const cases[] = {
        { "Inter", R"({"fontFamily": "Inter"})", Contextual::Off },
        { "JetBrains Mono", R"({"fontFamily": "JetBrains Mono", "fontWeight": 700})", Contextual::Off },
        { "Sora keeps the font's", R"({"fontFamily": "Sora"})", Contextual::Font },
        { "no family is Sora", R"({})", Contextual::Font },
        { "the family compared exactly", R"({"fontFamily": "Inter Tight"})", Contextual::Font },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const styled = renderer().text_style(text_node(c.data), HeightKnown::No, 100, 0);
        ASSERT_THAT(styled, IsOk());
        EXPECT_EQ(styled->style.contextual, c.contextual);
    }
}

TEST(TextStyle, LineHeightOnlyWithTheKey)
{
    struct Case {
        std::string_view name;
        std::string_view data;
        // An empty optional means that the key is missing, which is different from a factor of 1:
        // the first keeps the font's own metrics, the second overrides them.
        std::optional<float> line_height;
    };
    Case const cases[] = {
        { "a number", R"({"lineHeight": 1.5})", 1.5f },
        { "an integer", R"({"lineHeight": 2})", 2.0f },
        { "not a number is 1 with the override on", R"({"lineHeight": "tall"})", 1.0f },
        { "null counts as present", R"({"lineHeight": null})", 1.0f },
        { "no key: the font's own metrics", R"({})", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const styled = renderer().text_style(text_node(c.data), HeightKnown::No, 100, 0);
        ASSERT_THAT(styled, IsOk());
        // Compares the optional itself, so a missing override and an override of 1 cannot pass for
        // each other.
        EXPECT_EQ(styled->style.line_height, c.line_height);
    }
}

TEST(TextStyle, FillsGiveOnePaintBlackOrTransparent)
{
    struct Case {
        std::string_view name;
        std::string_view data;
        TextFill::Kind kind;
        std::string_view paint;
        // Alpha is the highest byte, so opaque black is 0xFF000000 and 0 is fully transparent.
        uint32_t color;
    };
    // A missing fill draws black, but a fill that is present and leaves no enabled paint draws
    // nothing. Disabled paints are dropped before the paints are counted, which is why the last
    // case is one solid fill and not an error. Short colours double each digit: "#0f0" becomes
    // 0xFF00FF00.
    Case const cases[] = {
        { "no fill key is black", R"({})", TextFill::Kind::Black, "null", 0xFF000000 },
        { "null is transparent", R"({"fill": null})", TextFill::Kind::Transparent, "null", 0 },
        { "an empty list is transparent", R"({"fill": []})", TextFill::Kind::Transparent, "null", 0 },
        { "only disabled paints are transparent", R"({"fill": [{"type": "color", "color": "#fff", "enabled": false}]})",
            TextFill::Kind::Transparent, "null", 0 },
        { "one colour", R"({"fill": "#ff0000"})", TextFill::Kind::Solid, R"("#ff0000")", 0xFFFF0000 },
        { "one colour in a list", R"({"fill": ["#ff0000"]})", TextFill::Kind::Solid, R"("#ff0000")", 0xFFFF0000 },
        { "two of which one is disabled", R"({"fill": [{"type": "color", "color": "#00f", "enabled": false}, "#0f0"]})",
            TextFill::Kind::Solid, R"("#0f0")", 0xFF00FF00 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const styled = renderer().text_style(text_node(c.data), HeightKnown::No, 100, 0);
        ASSERT_THAT(styled, IsOk());
        EXPECT_EQ(styled->style.fill.kind, c.kind);
        // The paint is stored without its list, so "#ff0000" and ["#ff0000"] give the same value.
        // Black and transparent fills have no paint and hold null.
        EXPECT_EQ(styled->style.fill.paint, json_of(c.paint));
        EXPECT_EQ(styled->style.fill.color.argb, c.color);
    }
}

TEST(TextStyle, GradientCoversTheBox)
{
    std::string_view const gradient
        = R"({"type": "gradient", "colors": [{"color": "#000", "position": 0}, {"color": "#fff", "position": 1}]})";
    struct Case {
        std::string_view name;
        std::string data;
        // Decides whether the height passed to text_style() is used or one is worked out from the
        // font size.
        HeightKnown height_known;
        float height;
    };
    // Every case passes a height of 40. It is used only when known; otherwise the gradient spans
    // 1.2 times the size, 1.2 * 20 = 24, or 1.2 * 14 = 16.8 when the size is not a number and the
    // default applies.
    Case const cases[] = {
        { "known height", fmt::format(R"({{"fill": {}}})", gradient), HeightKnown::Yes, 40.0f },
        { "1.2 times the font size", fmt::format(R"({{"fontSize": 20, "fill": [{}]}})", gradient), HeightKnown::No,
            24.0f },
        { "16.8 without a numeric size", fmt::format(R"({{"fontSize": "x", "fill": {}}})", gradient), HeightKnown::No,
            1.2f * 14.0f },
        { "a disabled solid beside it",
            fmt::format(R"({{"fill": [{}, {{"type": "color", "enabled": false}}]}})", gradient), HeightKnown::Yes,
            40.0f },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const styled = renderer().text_style(text_node(c.data), c.height_known, 300, 40);
        ASSERT_THAT(styled, IsOk());
        EXPECT_EQ(styled->style.fill.kind, TextFill::Kind::Gradient);
        EXPECT_EQ(styled->style.fill.paint, json_of(gradient));
        EXPECT_EQ(styled->style.fill.width, 300.0f);
        EXPECT_FLOAT_EQ(styled->style.fill.height, c.height);
        ASSERT_TRUE(styled->style.fill.gradient.has_value());
        // With a gradient the plain colour stays opaque black, not the colour of the first paint
        // or transparent.
        EXPECT_EQ(styled->style.fill.color.argb, 0xFF000000u);
    }
}

TEST(TextStyle, RefusesWhatItCannotDraw)
{
    struct Case {
        std::string_view name;
        std::string_view data;
        std::string_view error;
    };
    // The order of the checks shows in the errors. Two gradients without stops are refused for
    // their number, and only a single one for its missing stops. A font error names the layer by
    // its name or, without one, by its path. Inter is built in, but the weight 451 is not rounded
    // to one it has, so it would have to be installed.
    Case const cases[] = {
        { "two solid fills", R"({"fill": ["#ff0000", "#00ff00"]})",
            "Multiple text fills are not supported: slide/title" },
        { "a gradient with a solid", R"({"fill": [{"type": "gradient"}, "#00ff00"]})",
            "Text gradient requires one paint" },
        { "two gradients", R"({"fill": [{"type": "gradient"}, {"type": "gradient"}]})",
            "Text gradient requires one paint" },
        { "a colour the grammar refuses", R"({"fill": "#12"})", "Invalid hex color #12" },
        { "a paint that is not a colour", R"({"fill": {"type": "image", "url": "a.png"}})",
            "Unsupported paint type \"image\"; export refused instead of dropping it" },
        { "a gradient without stops", R"({"fill": {"type": "gradient"}})", "Gradient stops missing" },
        { "a font neither built in nor installed, named", R"({"name": "Headline", "fontFamily": "Roboto"})",
            "Font unavailable on layer \"Headline\" (slide/title). Install Roboto (weight 400, regular) or choose "
            "another font." },
        { "unnamed, italic, off the weight grid",
            R"({"fontFamily": "Inter", "fontWeight": 451, "fontStyle": "italic"})",
            "Font unavailable on layer \"slide/title\" (slide/title). Install Inter (weight 451, italic) or choose "
            "another font." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(renderer().text_style(text_node(c.data), HeightKnown::No, 100, 0), FailsWith(c.error));
    }
}

TEST(TextStyle, InstalledFaceTravelsWithTheStyle)
{
    // The family is found whatever its case. The face's name keeps the spelling of the node, while
    // the reported font has the family's own spelling.
    auto const styled
        = renderer().text_style(text_node(R"({"fontFamily": "lumora fixture mono"})"), HeightKnown::No, 100, 0);
    ASSERT_THAT(styled, IsOk());
    ASSERT_TRUE(styled->installed);
    EXPECT_EQ(styled->style.faces.front().name, "Tessary-Installed-lumora fixture mono|400|false");
    EXPECT_EQ(styled->installed->font.family, "Lumora Fixture Mono");
    // The style draws with the very face that is reported as installed, not with a second copy of
    // it.
    EXPECT_EQ(styled->style.faces.front().face, styled->installed->face);
}

}
