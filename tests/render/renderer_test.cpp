/*
 * Checks how a renderer resolves font requests made of a family, a weight and an italic flag. A
 * request is met by a bundled family or by an installed face that matches exactly; otherwise it
 * fails with a message that lists the bundled families. The tests start from single requests, go
 * on to edits between two documents, and end with the lookup of installed faces, its cache and the
 * dependency records made from it. Each renderer keeps its own installed faces and search count,
 * so tests that count build a fresh one. The fixture fonts must be installed on the machine for
 * the lookups to succeed.
 */
#include "foundation/json_writer.h"
#include "render/font_fixtures.h"
#include "render/fonts/face.h"
#include "render/fonts/system_fonts.h"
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

using render::FontRequest;
using render::Renderer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Serves twice: as the expected result of bundled_families() and as the tail of each expected
// refusal. Adding or removing a bundled family therefore changes this one string, which must keep
// the byte order and the ", " separator.
constexpr std::string_view k_bundled_families = "Anton, Barlow Condensed, Bricolage Grotesque, Caveat, "
                                                "Cormorant Garamond, DM Mono, DM Sans, DM Serif Display, Fraunces, "
                                                "Funnel Sans, Geist, Geist Mono, IBM Plex Mono, IBM Plex Sans, "
                                                "Instrument Serif, Inter, Inter Tight, JetBrains Mono, Literata, Lora, "
                                                "Manrope, Martian Mono, Newsreader, Noto Sans Math, Noto Sans Symbols, "
                                                "Noto Sans Symbols 2, Noto Serif, Outfit, Playfair Display, Poppins, "
                                                "Roboto Mono, Sora, Space Grotesk, Space Mono";

// Throws because ASSERT macros can't be used in a function that returns a value; GoogleTest
// reports the exception as a failure of the running test.
Renderer make_renderer()
{
    auto renderer = Renderer::create();
    if (renderer.is_error())
        throw std::runtime_error("Renderer::create failed: " + renderer.error().full_text());
    return renderer.release_value();
}

// A mistake in a test's JSON ends the test here with its own message, so it can't pass for a
// refusal by the renderer.
Document parse_document(std::string_view text)
{
    auto document = Document::from_bytes("/tmp/renderer-test.lumo", std::string(text));
    if (document.is_error())
        throw std::runtime_error("bad document in test: " + document.error().full_text());
    return document.release_value();
}

// Builds the whole refusal text with the request as it was made, not normalized:
// unavailable("Sora", -1, "regular") starts with "Sora (weight -1, regular)". The style is the
// word "regular" or "italic", not the flag.
std::string unavailable(std::string_view family, int32_t weight, std::string_view style)
{
    return fmt::format("{} (weight {}, {}) isn't bundled or installed on this Mac. Install it or choose another font. "
                       "Bundled families: {}.",
        family, weight, style, k_bundled_families);
}

// Computes the expected digest from the fixture file itself, so a changed fixture font needs no
// new constant in the tests. The file must be one for which table_digest gives a value, since the
// result is dereferenced directly.
std::string fixture_digest(std::string_view file)
{
    auto const face = render::Face::open(render::FontBytes::owned(font_fixtures::installed_bytes(file)));
    if (face.is_error())
        throw std::runtime_error(face.error().full_text());
    return *system_fonts::table_digest(*face.value());
}

// Joining the families and comparing one string checks content, order and duplicates together.
TEST(Renderer, BundledFamiliesAreEachFamilyOnceInByteOrderWithoutSystemUi)
{
    auto const families = make_renderer().bundled_families();
    EXPECT_EQ(fmt::format("{}", fmt::join(families, ", ")), k_bundled_families);
}

TEST(Renderer, ValidateFontAcceptsBuiltInAndInstalledFacesOnly)
{
    std::string const sans(font_fixtures::k_sans);
    struct Case {
        std::string_view name;
        std::string_view family;
        int32_t weight;
        bool italic;
        std::string error; // empty: accepted
    };
    FontRequest const defaults;
    // Bundled families take weights such as 620 but refuse 451, while an installed family needs a
    // face of exactly the weight asked for: 500 passes and 450 fails, even though 400 and 500 are
    // both installed. Family names of installed faces match without regard to case.
    std::vector<Case> const cases = {
        { "the default font", defaults.family, defaults.weight, defaults.italic, "" },
        { "a library key", "Poppins", 620, true, "" },
        { "an installed face", sans, 500, false, "" },
        { "an installed face, family in another case", "lumora FIXTURE sans", 700, true, "" },
        { "a weight off the grid", "Inter", 451, false, unavailable("Inter", 451, "regular") },
        { "an installed family at another weight", sans, 450, false, unavailable(sans, 450, "regular") },
        { "an unknown weight text", "Sora", -1, false, unavailable("Sora", -1, "regular") },
        { "an uninstalled family", "Roboto Uninstalled", 400, false,
            unavailable("Roboto Uninstalled", 400, "regular") },
        { "no italic system-ui", "system-ui", 400, true, unavailable("system-ui", 400, "italic") },
    };
    auto const renderer = make_renderer();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FontRequest const request { std::string(c.family), c.weight, c.italic };
        if (c.error.empty())
            EXPECT_THAT(renderer.validate_font(request), IsOk());
        else
            EXPECT_THAT(renderer.validate_font(request), FailsWith(c.error));
    }
}

// A pair is a node's path together with a font request it uses. Pairs already in the old document
// pass even if the font is gone, so a file with a lost font can still be edited; a pair that
// appears only in the new document is validated.
TEST(Renderer, FontEditsAreCheckedOnlyForNewPairs)
{
    // The font here is neither bundled nor installed. Validating the whole new document would
    // refuse the colour change below, so accepting it shows that old pairs are skipped.
    auto const before = parse_document(R"({"version": "2.8", "children": [
        {"id": "t", "type": "text", "content": "Hi", "fontFamily": "Gone Family", "fill": "#000"}]})");
    struct Case {
        std::string_view name;
        std::string_view after;
        std::string error;
    };
    // The copy fails because t2 is a new path, though its font was in use before. The styled run
    // fails because node t now also asks for the italic. In the last case both fonts are
    // unavailable, and Alpha is reported although its node comes second: failures follow the order
    // of the requests, not of the nodes. Its "bold" reads as weight 700.
    std::vector<Case> const cases = {
        { "a colour change keeps the pair", R"({"version": "2.8", "children": [
            {"id": "t", "type": "text", "content": "Hi", "fontFamily": "Gone Family", "fill": "#f00"}]})",
            "" },
        { "removing the node", R"({"version": "2.8", "children": []})", "" },
        { "a copy at a new path", R"({"version": "2.8", "children": [
            {"id": "t", "type": "text", "content": "Hi", "fontFamily": "Gone Family"},
            {"id": "t2", "type": "text", "content": "Hi", "fontFamily": "Gone Family"}]})",
            unavailable("Gone Family", 400, "regular") },
        { "a new styled run", R"({"version": "2.8", "children": [
            {"id": "t", "type": "text", "content": "Hi", "fontFamily": "Gone Family",
             "metadata": {"tessary": {"inlineStyles": [{"start": 0, "end": 1, "style": {"fontStyle": "italic"}}]}}}]})",
            unavailable("Gone Family", 400, "italic") },
        { "a new built-in font", R"({"version": "2.8", "children": [
            {"id": "t", "type": "text", "content": "Hi", "fontFamily": "Gone Family"},
            {"id": "u", "type": "text", "content": "Hi", "fontFamily": "Geist", "fontWeight": 620}]})",
            "" },
        { "the first failure in request order", R"({"version": "2.8", "children": [
            {"id": "a", "type": "text", "content": "Hi", "fontFamily": "Zeta"},
            {"id": "b", "type": "text", "content": "Hi", "fontFamily": "Alpha", "fontWeight": "bold"}]})",
            unavailable("Alpha", 700, "regular") },
    };
    auto const renderer = make_renderer();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const result = renderer.validate_font_edits(before, parse_document(c.after));
        if (c.error.empty())
            EXPECT_THAT(result, IsOk());
        else
            EXPECT_THAT(result, FailsWith(c.error));
    }
}

TEST(InstalledFaces, MatchFamilyWeightWidthAndSlantExactly)
{
    std::string_view const sans = font_fixtures::k_sans;
    struct Case {
        std::string_view name;
        std::string_view family;
        int32_t weight;
        bool italic;
        std::string_view file; // empty: none
    };
    // The refusals depend on which faces the fixture family has: 700 exists as an italic, 600 as
    // an oblique and 300 as a condensed face, so each of these requests finds the weight but fails
    // on slant or width. A weight of -400 is limited to 0, which no face has; it must not turn
    // into 400.
    Case const cases[] = {
        { "regular", sans, 400, false, "sans-regular.ttf" },
        { "medium", sans, 500, false, "sans-medium.ttf" },
        { "family in lowercase", "lumora fixture sans", 400, false, "sans-regular.ttf" },
        { "italic", sans, 700, true, "sans-bolditalic.ttf" },
        { "no nearest weight", sans, 450, false, "" },
        { "no upright face for an italic one", sans, 700, false, "" },
        { "no italic face for an upright one", sans, 400, true, "" },
        { "an oblique face is not italic", sans, 600, true, "" },
        { "nor upright", sans, 600, false, "" },
        { "a condensed face does not match", sans, 300, false, "" },
        { "a family name with blanks removed is another family", "LumoraFixtureSans", 400, false, "" },
        { "weights are limited to 0–1000 and then must match", sans, -400, false, "" },
        { "not installed", "No Such Family Anywhere", 400, false, "" },
    };
    auto const renderer = make_renderer();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FontRequest const request { std::string(c.family), c.weight, c.italic };
        // Both lookups have to agree on whether a face exists; the second also gives the file and
        // the font's description.
        auto const found = renderer.matching_system_face(request);
        auto const installed = renderer.installed_face(request);
        if (c.file.empty()) {
            EXPECT_FALSE(found.has_value());
            EXPECT_FALSE(installed.has_value());
            // Without a face there is nothing further to inspect, and the checks below would
            // dereference empty results.
            continue;
        }
        ASSERT_TRUE(found.has_value());
        ASSERT_TRUE(installed.has_value());
        // The leading slash makes the whole file name match, so a longer name with the same ending
        // doesn't pass.
        EXPECT_TRUE(installed->file.ends_with("/" + std::string(c.file)));
        EXPECT_EQ(installed->font.sha256, fixture_digest(c.file));
    }
}

TEST(InstalledFaces, DescribeTheFaceAsItReportsItselfAndRegisterUnderTheRequest)
{
    auto const renderer = make_renderer();
    FontRequest const request { "lumora fixture sans", 700, true };
    auto const installed = renderer.installed_face(request);
    ASSERT_TRUE(installed.has_value());
    // The registered name repeats the request, lowercase family included, whereas the JSON below
    // carries the family name stored in the font, "Lumora Fixture Sans".
    EXPECT_EQ(installed->name, "Tessary-Installed-lumora fixture sans|700|true");
    EXPECT_EQ(json::write_compact(installed->font.to_json()),
        R"({"family":"Lumora Fixture Sans","postScriptName":"LumoraFixtureSans-BoldItalic","sha256":")"
            + fixture_digest("sans-bolditalic.ttf") + R"(","style":"italic","weight":700})");
    auto const* registered = renderer.installed().find(installed->name);
    ASSERT_NE(registered, nullptr);
    // Compares the faces themselves: the registry and the returned result must share one face, not
    // hold two opened from the same file.
    EXPECT_EQ(registered->face, installed->face);
    EXPECT_EQ(registered->origin, render::Origin::Installed);
    // The face draws the bytes read at the search.
    EXPECT_EQ(std::string_view(
                  reinterpret_cast<char const*>(installed->face->bytes().data()), installed->face->bytes().size()),
        font_fixtures::installed_bytes("sans-bolditalic.ttf"));
    // Another renderer has its own installed faces.
    EXPECT_EQ(make_renderer().installed().size(), 0u);
}

// Results are cached by request, misses included. Four calls with two different requests make two
// searches, and only the one that succeeds is registered.
TEST(InstalledFaces, SearchEachRequestOncePerRenderer)
{
    FontRequest const found { std::string(font_fixtures::k_mono), 400, false };
    FontRequest const missing { "No Such Family Anywhere", 400, false };
    auto const renderer = make_renderer();
    ASSERT_TRUE(renderer.installed_face(found).has_value());
    ASSERT_TRUE(renderer.installed_face(found).has_value());
    EXPECT_FALSE(renderer.installed_face(missing).has_value());
    EXPECT_FALSE(renderer.installed_face(missing).has_value());
    EXPECT_EQ(renderer.installed_searches(), 2u);
    EXPECT_EQ(renderer.installed().size(), 1u);

    // A new renderer starts without that cache, so it has to search again for a face the first one
    // already found.
    auto const next = make_renderer();
    ASSERT_TRUE(next.installed_face(found).has_value());
    EXPECT_EQ(next.installed_searches(), 1u);
}

TEST(InstalledFaces, DependenciesListEachRequestThatIsNotBuiltIn)
{
    auto const renderer = make_renderer();
    // Node b names no font and so falls back to the default, which is bundled; neither node yields
    // a record.
    EXPECT_THAT(renderer.installed_font_dependencies(parse_document(R"({"version": "2.8", "children": [
        {"id": "a", "type": "text", "content": "x", "fontFamily": "Inter", "fontWeight": 430},
        {"id": "b", "type": "text", "content": "y"}]})")),
        IsEmpty());

    // Five nodes give three records: a and b make the same request and share one, c differs by its
    // italic style, d is installed, and e is left out because Sora is bundled. A missing font is
    // recorded by what was requested, a found one by the face's own description under "font".
    auto const records = renderer.installed_font_dependencies(parse_document(R"({"version": "2.8", "children": [
        {"id": "a", "type": "text", "content": "x", "fontFamily": "Gone Family"},
        {"id": "b", "type": "text", "content": "y", "fontFamily": "Gone Family"},
        {"id": "c", "type": "text", "content": "z", "fontFamily": "Gone Family", "fontStyle": "italic"},
        {"id": "d", "type": "text", "content": "w", "fontFamily": "Lumora Fixture Mono"},
        {"id": "e", "type": "text", "content": "v", "fontFamily": "Sora"}]})"));
    std::vector<std::string> texts;
    for (auto const& record : records)
        texts.push_back(json::write_compact(record));
    EXPECT_THAT(texts,
        ElementsAre(R"({"family":"Gone Family","kind":"installedFont","missing":true,"style":"regular","weight":400})",
            R"({"family":"Gone Family","kind":"installedFont","missing":true,"style":"italic","weight":400})",
            R"({"font":{"family":"Lumora Fixture Mono","postScriptName":"LumoraFixtureMono-Regular","sha256":")"
                + fixture_digest("mono-regular.ttf") + R"(","style":"regular","weight":400},"kind":"installedFont"})"));
}

}
