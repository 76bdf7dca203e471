#include "render/pdf/truetype.h"

namespace truetype {

namespace {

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
    if (!head || !maxp || !loca || !glyf || head->size() < 54 || maxp->size() < 6)
        return std::nullopt;
    auto const long_offsets = read_u16(*head, 50) != 0;
    auto const glyphs = read_u16(*maxp, 4);
    auto const entry = long_offsets ? 4u : 2u;
    if (loca->size() < (size_t(glyphs) + 1) * entry)
        return std::nullopt;
    auto offset = [&](size_t i) { return long_offsets ? read_u32(*loca, i * 4) : read_u16(*loca, i * 2) * 2; };
    std::vector<std::string_view> records;
    records.reserve(glyphs);
    for (size_t i = 0; i < glyphs; ++i) {
        auto const begin = offset(i);
        auto const end = offset(i + 1);
        records.push_back(begin < end && end <= glyf->size() ? glyf->substr(begin, end - begin) : std::string_view());
    }
    return records;
}

std::optional<std::string_view> simple_outline(std::string_view record)
{
    // numberOfContours is negative for a composite glyph.
    if (record.size() < 10 || (uint8_t(record[0]) & 0x80))
        return std::nullopt;
    while (!record.empty() && record.back() == '\0')
        record.remove_suffix(1);
    return record;
}

std::unordered_map<std::string_view, std::vector<uint32_t>> outline_index(std::vector<std::string_view> const& records)
{
    std::unordered_map<std::string_view, std::vector<uint32_t>> index;
    for (uint32_t glyph = 0; glyph < records.size(); ++glyph) {
        if (auto const outline = simple_outline(records[glyph]))
            index[*outline].push_back(glyph);
    }
    return index;
}

}
