/*
 * Builds TrueType files in memory for the render tests and installs some of them for fontconfig.
 * tables() splits a font into tags and bytes, restyled(), reordered() and with_changed_byte()
 * alter that list, and build() writes it back as a file with a fresh directory. installed_bytes()
 * sends the source face through this path with the settings listed in installed_fixtures(). A
 * global test environment writes the results to a temporary folder and sets the variable that
 * fontconfig reads, which has to happen before fontconfig loads its configuration.
 */
#include "render/font_fixtures.h"

#include "render/fonts/face.h"
#include "render/fonts/library_fonts.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>

namespace font_fixtures {

namespace {

// Font files are big-endian. The cast to unsigned char keeps a byte such as 0xFF from being
// sign-extended over the bits already gathered, and at() throws when the font ends early.
uint32_t read32(std::string_view bytes, size_t offset)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
    return value;
}

uint16_t read16(std::string_view bytes, size_t offset)
{
    return static_cast<uint16_t>(
        (static_cast<unsigned char>(bytes.at(offset)) << 8) | static_cast<unsigned char>(bytes.at(offset + 1)));
}

void put32(std::string& bytes, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes.at(offset + i) = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

void put16(std::string& bytes, size_t offset, uint16_t value)
{
    bytes.at(offset) = static_cast<char>(value >> 8);
    bytes.at(offset + 1) = static_cast<char>(value & 0xFF);
}

void append16(std::string& bytes, uint16_t value)
{
    bytes.push_back(static_cast<char>(value >> 8));
    bytes.push_back(static_cast<char>(value & 0xFF));
}

void append32(std::string& bytes, uint32_t value)
{
    append16(bytes, static_cast<uint16_t>(value >> 16));
    append16(bytes, static_cast<uint16_t>(value & 0xFFFF));
}

// Sums big-endian 32-bit words modulo 2^32, with a short last word filled up with zeros. The bytes
// 00 00 00 01 02 give 1 + 0x02000000 = 0x02000001.
uint32_t checksum(std::string_view bytes)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t word = 0;
        for (size_t j = 0; j < 4; ++j)
            word = (word << 8) | (i + j < bytes.size() ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        sum += word;
    }
    return sum;
}

// The reference lets callers edit a table's bytes in place. It holds only as long as the vector
// isn't resized.
Table& find(std::vector<Table>& tables, std::string_view tag)
{
    auto const wanted = render::make_tag(tag);
    auto const found = std::find_if(tables.begin(), tables.end(), [&](Table const& t) { return t.tag == wanted; });
    if (found == tables.end())
        throw std::runtime_error("fixture font has no table " + std::string(tag));
    return *found;
}

// A name table of format 0 with Windows English records, in the order the format asks for.
std::string name_table(std::vector<std::pair<uint16_t, std::string>> const& names)
{
    std::string strings;
    std::string records;
    for (auto const& [id, text] : names) {
        std::string utf16;
        // Each char becomes one UTF-16 unit, which suits ASCII names; a multi-byte UTF-8 character
        // would turn into several units.
        for (char c : text)
            append16(utf16, static_cast<unsigned char>(c));
        append16(records, 3); // Windows
        append16(records, 1); // Unicode BMP
        append16(records, 0x0409); // English (United States)
        append16(records, id);
        append16(records, static_cast<uint16_t>(utf16.size()));
        // A string's start is the size of the storage so far, so it has to be recorded before the
        // string is appended.
        append16(records, static_cast<uint16_t>(strings.size()));
        strings += utf16;
    }
    std::string table;
    append16(table, 0);
    append16(table, static_cast<uint16_t>(names.size()));
    // The strings follow the 6-byte header and the 12-byte records: four names put them at 6 + 48
    // = 54.
    append16(table, static_cast<uint16_t>(6 + records.size()));
    return table + records + strings;
}

std::string without_spaces(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

struct InstalledFixture {
    std::string_view file;
    Restyle restyle;
};

// This list decides both which files SetUp writes and which names installed_bytes() accepts. The
// oblique face leaves italic false, so only its style name tells that it is slanted.
std::vector<InstalledFixture> const& installed_fixtures()
{
    static std::vector<InstalledFixture> const fixtures = {
        { "sans-regular.ttf", { std::string(k_sans), "Regular", 400, 5, false } },
        { "sans-medium.ttf", { std::string(k_sans), "Medium", 500, 5, false } },
        { "sans-bolditalic.ttf", { std::string(k_sans), "Bold Italic", 700, 5, true } },
        { "sans-oblique.ttf", { std::string(k_sans), "SemiBold Oblique", 600, 5, false } },
        { "sans-condensed.ttf", { std::string(k_sans), "Light Condensed", 300, 3, false } },
        { "mono-regular.ttf", { std::string(k_mono), "Regular", 400, 5, false } },
        { "hidden-regular.ttf", { std::string(k_hidden), "Regular", 400, 5, false } },
        { "spacemono-extrablack.ttf",
            { std::string(k_built_in_installed), "ExtraBlack", uint16_t(k_built_in_installed_weight), 5, false } },
    };
    return fixtures;
}

void write_file(std::filesystem::path const& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("can't write " + path.string());
}

// Points fontconfig at the machine's configuration plus a folder of fixture faces, before anything
// in the tests asks fontconfig.
class FontconfigEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        char folder[] = "/tmp/lumora-render-tests-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        std::filesystem::create_directories(m_folder / "fonts");
        for (auto const& fixture : installed_fixtures())
            write_file(m_folder / "fonts" / fixture.file, installed_bytes(fixture.file));
        // The cache lies in the temporary folder too, so it goes away with the fonts.
        // ignore_missing lets the configuration load on a machine that has no
        // /etc/fonts/fonts.conf.
        write_file(m_folder / "fonts.conf",
            "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
            "  <cachedir>"
                + (m_folder / "cache").string() + "</cachedir>\n  <dir>" + (m_folder / "fonts").string()
                + "</dir>\n  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n</fontconfig>\n");
        setenv("FONTCONFIG_FILE", (m_folder / "fonts.conf").c_str(), 1);
    }

    void TearDown() override
    {
        // With an error code, a folder that can't be removed doesn't throw and so doesn't fail the
        // run.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

private:
    std::filesystem::path m_folder;
};

::testing::Environment* const k_environment = ::testing::AddGlobalTestEnvironment(new FontconfigEnvironment);

}

std::string built_in(std::string_view name)
{
    for (auto const& file : library_fonts::files()) {
        if (file.name == name)
            return std::string(reinterpret_cast<char const*>(file.bytes.data()), file.bytes.size());
    }
    throw std::runtime_error("no built-in file " + std::string(name));
}

std::vector<Table> tables(std::string_view font)
{
    auto const count = read16(font, 4);
    std::vector<Table> result;
    for (size_t i = 0; i < count; ++i) {
        // The directory starts after a 12-byte header, in 16-byte records of tag, checksum, offset
        // and length. The checksum is skipped because build() computes it again. An offset past
        // the end of the font throws, while a length past it is cut short by substr.
        size_t const record = 12 + 16 * i;
        auto const offset = read32(font, record + 8);
        auto const length = read32(font, record + 12);
        result.push_back({ read32(font, record), std::string(font.substr(offset, length)) });
    }
    return result;
}

std::string build(std::vector<Table> const& tables, FileChecksum file_checksum)
{
    uint16_t const count = static_cast<uint16_t>(tables.size());
    // These fields describe a binary search over the directory. For 17 tables the largest power of
    // two is 16, so the range is 16 * 16 = 256, the selector 4 and the remainder 272 - 256 = 16.
    uint16_t search_range = 1;
    uint16_t selector = 0;
    while (search_range * 2 <= count) {
        search_range = static_cast<uint16_t>(search_range * 2);
        ++selector;
    }
    search_range = static_cast<uint16_t>(search_range * 16);
    std::string font;
    append32(font, 0x00010000);
    append16(font, count);
    append16(font, search_range);
    append16(font, selector);
    append16(font, static_cast<uint16_t>(count * 16 - search_range));
    size_t offset = 12 + 16 * tables.size();
    std::string data;
    size_t head_offset = 0;
    for (auto const& table : tables) {
        auto bytes = table.bytes;
        // The whole-file checksum sits at byte 8 of "head" and has to be zero while the table and
        // the file are summed. Only the local copy is changed, not the caller's table.
        if (table.tag == render::make_tag("head") && file_checksum == FileChecksum::Compute) {
            put32(bytes, 8, 0);
            head_offset = offset + data.size();
        }
        append32(font, table.tag);
        append32(font, checksum(bytes));
        append32(font, static_cast<uint32_t>(offset + data.size()));
        append32(font, static_cast<uint32_t>(bytes.size()));
        data += bytes;
        // Padding starts the next table on a 4-byte boundary, while the directory keeps the
        // unpadded length: 10 bytes get two zeros, 12 get none.
        data.append((4 - bytes.size() % 4) % 4, '\0');
    }
    font += data;
    // Zero can stand for "nothing to patch" because table data starts at byte 28 at the earliest.
    // The sum covers the directory and all data, so this step comes last.
    if (head_offset)
        put32(font, head_offset + 8, 0xB1B0AFBAu - checksum(font));
    return font;
}

std::string restyled(std::string_view font, Restyle const& restyle)
{
    auto all = tables(font);
    auto const style = restyle.style;
    // The whole table is replaced, so no other name of the source face survives. "Lumora Fixture
    // Sans" with "Bold Italic" gets the PostScript name "LumoraFixtureSans-BoldItalic".
    find(all, "name").bytes = name_table({
        { 1, restyle.family },
        { 2, style },
        { 4, restyle.family + " " + style },
        { 6, without_spaces(restyle.family) + "-" + without_spaces(style) },
    });
    auto& os2 = find(all, "OS/2").bytes;
    put16(os2, 4, restyle.weight);
    put16(os2, 6, restyle.width);
    // Clears the italic, bold, regular and oblique bits.
    auto selection = static_cast<uint16_t>(read16(os2, 62) & ~0x0261);
    // Italic excludes the regular bit, even at weight 400. An upright face at 500 gets neither.
    if (restyle.italic)
        selection |= 0x0001;
    else if (restyle.weight == 400)
        selection |= 0x0040;
    put16(os2, 62, selection);
    auto& head = find(all, "head").bytes;
    put16(head, 44, static_cast<uint16_t>((read16(head, 44) & ~uint16_t(3)) | (restyle.italic ? 2 : 0)));
    return build(all);
}

std::string reordered(std::string_view font)
{
    auto all = tables(font);
    std::reverse(all.begin(), all.end());
    // Moving tables changes the offsets in the directory and with them the file's sum. Computing
    // it afresh could rewrite four bytes of "head", so the old value is kept.
    return build(all, FileChecksum::Keep);
}

std::string with_changed_byte(std::string_view font)
{
    auto all = tables(font);
    auto& glyphs = find(all, "glyf").bytes;
    // Flipping the lowest bit always gives a different byte and leaves every length and offset as
    // it was. The checksums are computed again to match.
    glyphs[glyphs.size() / 2] = static_cast<char>(glyphs[glyphs.size() / 2] ^ 0x01);
    return build(all);
}

std::string installed_bytes(std::string_view file)
{
    for (auto const& fixture : installed_fixtures()) {
        if (fixture.file == file)
            return restyled(built_in(k_source), fixture.restyle);
    }
    throw std::runtime_error("no fixture " + std::string(file));
}

}
