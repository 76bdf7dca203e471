// The glyph records of a TrueType font program, read straight from its table directory, "loca"
// and "glyf". A PDF writer that subsets a font renumbers its glyphs but copies the outline of a
// simple glyph byte for byte, so a subset's glyph is found in the font file it came from by its
// record; that is how the text-map repair tells which glyph of our font a subset's code shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace truetype {

// The record of every glyph by glyph id (empty for a glyph without outline), or nothing when the
// program has no readable "head", "maxp", "loca" and "glyf".
std::optional<std::vector<std::string_view>> glyph_records(std::string_view font);

// A simple glyph's record without the zero bytes that pad it, or nothing for an empty record and
// for a composite glyph (whose component numbers a subset rewrites).
std::optional<std::string_view> simple_outline(std::string_view record);

// Each simple outline of a font to the glyph ids that have it, in ascending order.
std::unordered_map<std::string_view, std::vector<uint32_t>> outline_index(std::vector<std::string_view> const& records);

}
