/*
 * Turns a TrueType program into strings by which equal glyph shapes can be matched across fonts
 * that number them differently. The table directory leads to "loca", whose offsets cut "glyf" into
 * one record per glyph; each record then becomes a key, with composites expanded recursively
 * through the same record list. The index inverts this, from key to glyph ids. Records are views
 * into the font's bytes, so those bytes must outlive them, while keys and index own their text.
 */
#include "render/pdf/truetype.h"

namespace truetype {

namespace {

// Big-endian, as TrueType stores its numbers. Does no bounds check: the caller must have made sure
// that `at + 1` lies inside `bytes`.
uint32_t read_u16(std::string_view bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) << 8 | uint8_t(bytes[at + 1]);
}

uint32_t read_u32(std::string_view bytes, size_t at)
{
    return read_u16(bytes, at) << 16 | read_u16(bytes, at + 2);
}

// A table's bytes, or nothing when the directory lacks it or it does not lie inside the program.
std::optional<std::string_view> table(std::string_view font, std::string_view tag)
{
    if (font.size() < 12)
        return std::nullopt;
    auto const count = read_u16(font, 4);
    for (size_t i = 0; i < count; ++i) {
        auto const record = 12 + i * 16;
        if (record + 16 > font.size())
            return std::nullopt;
        if (font.substr(record, 4) != tag)
            continue;
        auto const offset = read_u32(font, record + 8);
        auto const length = read_u32(font, record + 12);
        // Comparing `length` with the remainder, after `offset` is known to fit, avoids a sum that
        // could wrap.
        if (offset > font.size() || length > font.size() - offset)
            return std::nullopt;
        return font.substr(offset, length);
    }
    return std::nullopt;
}

}

std::optional<std::vector<std::string_view>> glyph_records(std::string_view font)
{
    auto const head = table(font, "head");
    auto const maxp = table(font, "maxp");
    auto const loca = table(font, "loca");
    auto const glyf = table(font, "glyf");
    // 54 and 6 bytes cover the reads at 50 in "head" and at 4 in "maxp" below.
    if (!head || !maxp || !loca || !glyf || head->size() < 54 || maxp->size() < 6)
        return std::nullopt;
    auto const long_offsets = read_u16(*head, 50) != 0;
    auto const glyphs = read_u16(*maxp, 4);
    auto const entry = long_offsets ? 4u : 2u;
    // One entry more than there are glyphs, since a glyph ends where the next begins: 3 glyphs
    // with short offsets need 8 bytes.
    if (loca->size() < (size_t(glyphs) + 1) * entry)
        return std::nullopt;
    // Short entries hold half the byte offset, hence the doubling.
    auto offset = [&](size_t i) { return long_offsets ? read_u32(*loca, i * 4) : read_u16(*loca, i * 2) * 2; };
    std::vector<std::string_view> records;
    records.reserve(glyphs);
    for (size_t i = 0; i < glyphs; ++i) {
        auto const begin = offset(i);
        auto const end = offset(i + 1);
        // A bad or empty range still adds an empty record, so that positions stay equal to glyph
        // ids.
        records.push_back(begin < end && end <= glyf->size() ? glyf->substr(begin, end - begin) : std::string_view());
    }
    return records;
}

namespace {

// Composite glyph flags.
constexpr uint32_t k_args_are_words = 0x0001;
constexpr uint32_t k_has_scale = 0x0008;
constexpr uint32_t k_more_components = 0x0020;
constexpr uint32_t k_has_x_and_y_scale = 0x0040;
constexpr uint32_t k_has_two_by_two = 0x0080;
constexpr uint32_t k_has_instructions = 0x0100;

constexpr int k_max_depth = 8;

std::optional<std::string> outline_at(std::vector<std::string_view> const& records, uint32_t glyph, int depth)
{
    // The depth limit also ends the recursion when a composite contains itself.
    if (glyph >= records.size() || depth > k_max_depth)
        return std::nullopt;
    auto record = records[glyph];
    if (record.size() < 10)
        return std::nullopt;
    // numberOfContours is negative for a composite glyph.
    if (!(uint8_t(record[0]) & 0x80)) {
        while (!record.empty() && record.back() == '\0')
            record.remove_suffix(1);
        return std::string(record);
    }
    // The composite's mark and bounding box, then each component with the outline it places.
    std::string out = "composite";
    out.append(record.substr(2, 8));
    size_t at = 10;
    for (;;) {
        if (at + 4 > record.size())
            return std::nullopt;
        auto const flags = read_u16(record, at);
        auto const component = read_u16(record, at + 2);
        // Size of the arguments plus transform: word arguments with a single scale give 4 + 2 = 6
        // bytes.
        size_t length = (flags & k_args_are_words) ? 4 : 2;
        if (flags & k_has_scale)
            length += 2;
        else if (flags & k_has_x_and_y_scale)
            length += 4;
        else if (flags & k_has_two_by_two)
            length += 8;
        if (at + 4 + length > record.size())
            return std::nullopt;
        auto const placed = outline_at(records, component, depth + 1);
        if (!placed)
            return std::nullopt;
        // Dropping the instruction flag lets a composite match its copy without instructions,
        // which are never read here.
        auto const kept_flags = flags & ~(k_has_instructions | k_more_components);
        out += char(kept_flags >> 8);
        out += char(kept_flags & 0xFF);
        out.append(record.substr(at + 4, length));
        // The size prefix marks where a nested outline ends, so different component lists cannot
        // run together into the same key.
        out += std::to_string(placed->size());
        out += ':';
        out += *placed;
        at += 4 + length;
        if (!(flags & k_more_components))
            return out;
    }
}

}

std::optional<std::string> outline(std::vector<std::string_view> const& records, uint32_t glyph)
{
    return outline_at(records, glyph, 0);
}

std::unordered_map<std::string, std::vector<uint32_t>> outline_index(std::vector<std::string_view> const& records)
{
    std::unordered_map<std::string, std::vector<uint32_t>> index;
    for (uint32_t glyph = 0; glyph < records.size(); ++glyph) {
        // Glyphs without an outline are left out, so blank ones never match each other.
        if (auto found = outline(records, glyph))
            index[std::move(*found)].push_back(glyph);
    }
    return index;
}

}
