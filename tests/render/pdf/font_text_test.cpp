/*
 * Checks the glyph-to-text tables of font_text against the font files they belong to. The first
 * test walks the tables and library_fonts::files() by the same index, so both lists must hold the
 * same files in the same order. The second reads single glyphs from the Caveat and Instrument
 * Serif tables, whose keys are glyph ids as four uppercase hex digits.
 */
#include "foundation/crypto.h"
#include "render/fonts/library_fonts.h"
#include "render/pdf/font_text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

size_t glyph_entries(json::Value const& ligatures)
{
    return ligatures.size();
}

// The counts follow our font files: a font update changes them, and this test with them.
TEST(FontText, CoversEveryLibraryFileWithItsDigest)
{
    auto const library = font_text::library();
    EXPECT_EQ(library.size(), 302u);
    EXPECT_EQ(library.size(), library_fonts::files().size());
    size_t entries = 0;
    for (size_t i = 0; i < library.size(); ++i) {
        auto const& entry = library[i];
        auto const& file = library_fonts::files()[i];
        SCOPED_TRACE(entry.file);
        EXPECT_EQ(entry.file, file.name);
        // Ties the table to the exact bytes of the font, so a file replaced under its old name
        // fails here.
        EXPECT_EQ(
            entry.sha256, crypto::sha256_hex({ reinterpret_cast<char const*>(file.bytes.data()), file.bytes.size() }));
        EXPECT_FALSE(entry.names.empty());
        entries += glyph_entries(entry.ligatures);
    }
    // The total over all tables catches entries lost or added while names and digests still agree.
    EXPECT_EQ(entries, 365'984u);
}

TEST(FontText, CarriesTheLigaturesAndAlternatesOfTheEngineFaces)
{
    auto const& caveat = font_text::caveat().ligatures;
    EXPECT_EQ(glyph_entries(caveat), 999u);
    std::pair<std::string_view, std::string_view> const caveat_ligatures[] = {
        { "01B8", "ff" },
        { "01B9", "ffi" },
        { "01BA", "ffl" },
        { "01BB", "fi" },
        { "01BC", "fl" },
        { "01BD", "ft" },
    };
    for (auto const& [glyph, text] : caveat_ligatures)
        EXPECT_EQ(caveat[glyph].as_string(), text) << glyph;
    // Two sets of alternates of the capitals and of the small letters.
    for (int i = 0; i < 26; ++i) {
        // Each run of 26 glyphs follows the alphabet: for i = 1, glyphs 00A6 and 00C0 must read
        // "B", and 0185 and 019F must read "b".
        auto const capital = std::string(1, char('A' + i));
        auto const small = std::string(1, char('a' + i));
        EXPECT_EQ(caveat[fmt::format("{:04X}", 0xA5 + i)].as_string(), capital);
        EXPECT_EQ(caveat[fmt::format("{:04X}", 0xBF + i)].as_string(), capital);
        EXPECT_EQ(caveat[fmt::format("{:04X}", 0x184 + i)].as_string(), small);
        EXPECT_EQ(caveat[fmt::format("{:04X}", 0x19E + i)].as_string(), small);
    }

    auto const& styles = font_text::instrument_serif();
    // Exactly two styles, so the loop below covers the whole table.
    ASSERT_EQ(styles.size(), 2u);
    std::pair<std::string_view, std::string_view> const serif_ligatures[] = {
        { "0107", "fb" },
        { "0108", "ffi" },
        { "0109", "ffl" },
        { "010A", "fh" },
        { "010B", "fi" },
        { "010C", "fl" },
        { "010D", "qj" },
    };
    for (auto const style : { "Regular", "Italic" }) {
        SCOPED_TRACE(style);
        auto const& ligatures = styles.at(style).ligatures;
        EXPECT_EQ(glyph_entries(ligatures), 375u);
        for (auto const& [glyph, text] : serif_ligatures)
            EXPECT_EQ(ligatures[glyph].as_string(), text) << glyph;
    }
}

}
