// The repair of the text maps of a PDF we have just written. What a reader copies or searches
// comes from each font's ToUnicode CMap, and the PDF writer leaves gaps there: glyphs it knew no
// text for (U+0000, or U+FFFD as Cairo writes it), private-use code points and the Latin ligature
// forms U+FB00–U+FB06 where the glyph stands for ordinary letters ("ffi", a handwriting face's
// alternates). The repair reads the file back (render/pdf/pdf_reader.h), gives those entries the
// text the glyph metadata of our own fonts records (render/pdf/font_text.h), turns the
// modifier-letter apostrophes of Inter into the quotation marks a document typed when it has only
// the latter, and appends the corrected maps as one incremental update (render/pdf/update.h).
// A Latin ligature form that no metadata gives text for is spelled out as its letters, whatever
// the font: Cairo names the variable instances it embeds as fonts of its own ("CairoFont-0-1"),
// which no metadata can be found for. Fonts we have no metadata for are otherwise left exactly as
// written.
//
// Which glyph a code shows: in a Type 3 font, the glyph its "Differences" name ("g" and the
// hexadecimal glyph id); in a composite font with an embedded TrueType program, the glyph of our
// font file with the same outline as the program's glyph for that code (Cairo numbers the glyphs
// of a subset from 1, so a code is not a glyph id of the file; a composite glyph is known by the
// outlines of its components). Codes of other fonts get no text
// from the metadata.
#pragma once

#include "foundation/error.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pdf_text {

// Code (a glyph id, or a Type 3 font's character code) to the text it stands for.
using CodeMap = std::map<uint32_t, std::string>;
// UTF-16 unit to the unit that replaces it.
using ApostropheMap = std::map<uint16_t, uint16_t>;

// Whether any text of the document is set in a family other than Inter and JetBrains Mono.
enum class OtherFamilies : uint8_t { No, Yes };

// Limits of one text map: its decoded content and its entries (which bound the expansion of
// ranges).
inline constexpr size_t MAX_CMAP_BYTES = 2 * 1024 * 1024;
inline constexpr size_t MAX_CMAP_ENTRIES = 65'536;

// The bytes to hand out: `bytes` unchanged when no map needed repair (and unparsed when the
// document's characters and families cannot need one), else `bytes` followed by one incremental
// update with the corrected maps.
Result<std::string> repair(std::string bytes, std::set<char32_t> const& characters, OtherFamilies other_families);

// The code map of a font name as a PDF names it ("ABCDEF+Caveat-Regular"): glyph id to text, empty
// when we carry no metadata for the font. Fails when the metadata went stale with its font file.
Result<CodeMap> ligatures(std::string_view name);

// One ToUnicode CMap text with its entries fixed from `codes` and `apostrophes`, or nothing when
// the map stays as written.
Result<std::optional<std::string>> repair_cmap(
    std::string_view text, CodeMap const& codes, ApostropheMap const& apostrophes);

// The hexadecimal digits inside "<" and ">".
Result<std::string_view> hex(std::string_view token);

// Hexadecimal digits as UTF-16 units, four digits each.
Result<std::vector<uint16_t>> units(std::string_view hex);

}
