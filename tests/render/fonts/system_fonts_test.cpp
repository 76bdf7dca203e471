/*
 * Checks how installed fonts are found and identified: the digest made from a face's tables, the
 * choice of the closest weight, the comparison of family names, and the listing and loading of
 * faces. The digest and weight tests work on values made in the test. The SystemFonts tests ask
 * the system's own list, so the fixture fonts must be installed where it looks before they run.
 */
#include "foundation/crypto.h"
#include "render/font_fixtures.h"
#include "render/fonts/face.h"
#include "render/fonts/system_fonts.h"
#include "support/matchers.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using system_fonts::Slant;
using system_fonts::Style;
using system_fonts::SystemFace;

render::FaceHandle open(std::string bytes)
{
    auto face = render::Face::open(render::FontBytes::owned(std::move(bytes)));
    if (face.is_error())
        throw std::runtime_error("fixture face does not open: " + face.error().full_text());
    return face.release_value();
}

// A missing digest is thrown, so two faces without one cannot compare as equal and let a test
// pass.
std::string digest(std::string bytes)
{
    auto const face = open(std::move(bytes));
    auto const result = system_fonts::table_digest(*face);
    if (!result)
        throw std::runtime_error("fixture face has no digest");
    return *result;
}

TEST(TableDigest, DependsOnTheTablesNotOnTheirOrder)
{
    auto const original = font_fixtures::built_in(font_fixtures::k_source);
    auto const reordered = font_fixtures::reordered(original);
    // These two checks show that the fixture really moved the tables. Without them the equal
    // digests below could come from an unchanged file.
    ASSERT_NE(reordered, original);
    ASSERT_NE(font_fixtures::tables(reordered).front().bytes, font_fixtures::tables(original).front().bytes);
    EXPECT_EQ(digest(reordered), digest(original));
    EXPECT_NE(digest(font_fixtures::with_changed_byte(original)), digest(original));
    EXPECT_THAT(digest(original), ::testing::MatchesRegex("[0-9a-f]{64}"));
}

TEST(TableDigest, FeedsTagLengthAndBytesOfEachTableInTagOrder)
{
    // Stored digests must never change: the exact bytes fed are each table's tag, its length as
    // eight big-endian bytes and its bytes, tables in ascending tag order.
    auto const font = font_fixtures::built_in(font_fixtures::k_source);
    auto tables = font_fixtures::tables(font);
    std::sort(tables.begin(), tables.end(), [](auto const& a, auto const& b) { return a.tag < b.tag; });
    crypto::Sha256 expected;
    for (auto const& table : tables) {
        std::string header = render::tag_text(table.tag);
        // The highest byte goes first: a table of 300 bytes, 0x012C, gives six zero bytes, then 01
        // and 2C. The size is widened to 64 bits because shifting a narrower type by 56 would be
        // undefined.
        for (int shift = 56; shift >= 0; shift -= 8)
            header.push_back(static_cast<char>((uint64_t(table.bytes.size()) >> shift) & 0xFF));
        expected.update(header);
        expected.update(table.bytes);
    }
    EXPECT_EQ(digest(font), expected.finish_hex());
}

TEST(ClosestFace, ChoosesWeightsAsCssDoes)
{
    auto face = [](int32_t weight, int32_t width = 100, Slant slant = Slant::Upright) {
        return SystemFace { "/f/" + std::to_string(weight), 0, "Face", { weight, width, slant } };
    };
    // The 500 face is condensed and the 450 face italic, so neither may be chosen, even for its
    // exact weight. That leaves 300, 400, 600 and 900.
    std::vector<SystemFace> const faces
        = { face(300), face(400), face(600), face(500, 75), face(450, 100, Slant::Italic), face(900) };
    struct Case {
        int32_t weight;
        int32_t chosen;
    };
    // From 400 to 500 the search goes up to 500 first and then down, so 450 gets 400. Below 400 it
    // tries lighter faces first: 350 gets 300, and 200 has nothing lighter and also gets 300.
    // Above 500 it tries heavier ones first, so 700 gets 900 although 600 is nearer, and 1000
    // falls back to 900.
    static constexpr Case cases[] = {
        { 400, 400 },
        { 450, 400 },
        { 500, 400 },
        { 350, 300 },
        { 200, 300 },
        { 550, 600 },
        { 700, 900 },
        { 1000, 900 },
        { 100, 300 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.weight);
        // The faces are named "Face", so this lookup also relies on case being ignored.
        auto const chosen = system_fonts::closest_face(faces, "face", c.weight);
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(chosen->style.weight, c.chosen);
    }
    EXPECT_FALSE(system_fonts::closest_face(faces, "Other", 400).has_value());
    // With only a condensed face there is no result, although its weight matches exactly.
    EXPECT_FALSE(system_fonts::closest_face(std::vector { face(500, 75) }, "Face", 500).has_value());
}

TEST(SameFamily, FoldsAsciiCaseOnly)
{
    EXPECT_TRUE(system_fonts::same_family("Helvetica Neue", "helvetica neue"));
    EXPECT_FALSE(system_fonts::same_family("Helvetica Neue", "HelveticaNeue"));
    // Only A to Z are folded, so letters outside ASCII must match exactly.
    EXPECT_FALSE(system_fonts::same_family("Ä", "ä"));
}

TEST(SystemFonts, ListsTheInstalledFixtureFacesWithTheirStyles)
{
    auto const fonts = system_fonts::SystemFonts::create();
    std::vector<std::pair<std::string, Style>> listed;
    for (auto const& face : fonts.faces(font_fixtures::k_sans)) {
        EXPECT_EQ(face.family, font_fixtures::k_sans);
        // Only the part after the last slash is kept, because the install directory varies. The
        // rows expected below are in file name order, not in order of weight.
        listed.emplace_back(face.file.substr(face.file.rfind('/') + 1), face.style);
    }
    EXPECT_EQ(listed,
        (std::vector<std::pair<std::string, Style>> {
            { "sans-bolditalic.ttf", { 700, 100, Slant::Italic } },
            { "sans-condensed.ttf", { 300, 75, Slant::Upright } },
            { "sans-medium.ttf", { 500, 100, Slant::Upright } },
            { "sans-oblique.ttf", { 600, 100, Slant::Oblique } },
            { "sans-regular.ttf", { 400, 100, Slant::Upright } },
        }));
    EXPECT_TRUE(fonts.faces("No Such Family Anywhere").empty());
}

TEST(SystemFonts, ListsEachFamilyOnceInByteOrder)
{
    auto const families = system_fonts::SystemFonts::create().families();
    EXPECT_TRUE(std::is_sorted(families.begin(), families.end()));
    // Looking at neighbours is enough to find duplicates because the list is sorted.
    EXPECT_EQ(std::adjacent_find(families.begin(), families.end()), families.end());
    // The sans family has five faces and must still be listed once.
    for (auto const family : { font_fixtures::k_sans, font_fixtures::k_mono, font_fixtures::k_hidden,
             font_fixtures::k_built_in_installed }) {
        SCOPED_TRACE(family);
        EXPECT_EQ(std::count(families.begin(), families.end(), family), 1);
    }
}

TEST(SystemFonts, LoadsAFaceIntoMemory)
{
    auto const fonts = system_fonts::SystemFonts::create();
    auto const faces = fonts.faces(font_fixtures::k_mono);
    // Asserted because front() on an empty list would be undefined.
    ASSERT_EQ(faces.size(), 1u);
    auto const face = system_fonts::load(faces.front());
    ASSERT_THAT(face, IsOk());
    EXPECT_EQ(face.value()->family_name(), font_fixtures::k_mono);
    EXPECT_EQ(face.value()->postscript_name(), "LumoraFixtureMono-Regular");
    // The loaded face must hold the whole installed file, byte for byte.
    auto const bytes = font_fixtures::installed_bytes("mono-regular.ttf");
    EXPECT_EQ(
        std::string_view(reinterpret_cast<char const*>(face.value()->bytes().data()), face.value()->bytes().size()),
        bytes);

    // The suffix makes a path that does not exist; the error must name that path and give the
    // system's reason.
    auto missing = faces.front();
    missing.file += ".gone";
    EXPECT_THAT(system_fonts::load(missing), FailsWith("Read " + missing.file + ": No such file or directory"));
}

}
