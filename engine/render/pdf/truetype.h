// The glyph records of a TrueType font program, read straight from its table directory, "loca"
// and "glyf". A PDF writer that subsets a font renumbers its glyphs but copies the outline of a
// simple glyph byte for byte, and a composite glyph with only its component numbers rewritten, so
// a subset's glyph is found in the font file it came from by its outline; that is how the
// text-map repair tells which glyph of our font a subset's code shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace truetype {

// The record of every glyph by glyph id (empty for a glyph without outline), or nothing when the
// program has no readable "head", "maxp", "loca" and "glyf".
std::optional<std::vector<std::string_view>> glyph_records(std::string_view font);

// What a glyph looks like, told apart from every other outline of its font and equal in a subset
// of the font that renumbers its glyphs: a simple glyph's record without the zero bytes that pad
// it; a composite glyph's bounding box and components (flags, offsets and transforms, each with
// the outline of the glyph it places in place of its number, which a subset rewrites), nested at
// most eight deep. Instructions do not count. Nothing for an empty or unreadable record.
std::optional<std::string> outline(std::vector<std::string_view> const& records, uint32_t glyph);

// Each outline of a font to the glyph ids that have it, in ascending order.
std::unordered_map<std::string, std::vector<uint32_t>> outline_index(std::vector<std::string_view> const& records);

}
