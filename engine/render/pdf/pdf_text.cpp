#include "render/pdf/pdf_text.h"

#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/utf.h"
#include "render/fonts/library_fonts.h"
#include "render/pdf/font_text.h"
#include "render/pdf/pdf_reader.h"
#include "render/pdf/truetype.h"
#include "render/pdf/update.h"

#include <algorithm>
#include <fmt/format.h>
#include <unordered_map>

namespace pdf_text {

namespace {

// The engine's own Caveat and Instrument Serif faces (fonts/bundled_fonts.cpp), whose texts the
// metadata carries besides the library's; pdf/embed_font_text.py names the same files.
constexpr std::string_view k_caveat_file = "caveat-Caveat-Regular.ttf";
constexpr std::string_view k_inter_file = "inter-Inter[opsz,wght].ttf";
constexpr std::pair<std::string_view, std::string_view> k_instrument_serif_files[] = {
    { "Regular", "instrumentserif-InstrumentSerif-Regular.ttf" },
    { "Italic", "instrumentserif-InstrumentSerif-Italic.ttf" },
};

// Modifier letter → quotation mark.
constexpr std::pair<char32_t, char32_t> k_apostrophes[] = { { 0x02BC, 0x2019 }, { 0x02EE, 0x201D } };

// The letters of the Latin ligature forms U+FB00–U+FB06, which a writer takes from a font's
// character map for a ligature glyph: what a reader should copy in their place.
constexpr std::u16string_view k_ligature_letters[] = { u"ff", u"fi", u"fl", u"ffi", u"ffl", u"\u017Ft", u"st" };

// How many codes the range mappings of one map may spell out in all. Overlapping ranges replace
// each other's entries, so the entry cap alone would not bound the work.
constexpr size_t k_max_range_codes = MAX_CMAP_ENTRIES;

// The largest embedded font program read to tell its glyphs apart.
constexpr size_t k_max_font_program_bytes = 32 * 1024 * 1024;

// Hexadecimal digits as an unsigned 32-bit number; leading zeros are allowed.
Result<uint32_t> parse_code(std::string_view digits)
{
    if (digits.empty())
        return Error("Cannot read an empty hexadecimal number");
    uint64_t value = 0;
    for (auto const c : digits) {
        auto const digit = encoding::hex_value(c);
        if (digit < 0)
            return Error(fmt::format("Invalid hexadecimal number \"{}\"", digits));
        value = value * 16 + uint64_t(digit);
        if (value > UINT32_MAX)
            return Error(fmt::format("Hexadecimal number {} does not fit 32 bits", digits));
    }
    return uint32_t(value);
}

Result<CodeMap> code_map(json::Value const& ligatures)
{
    CodeMap codes;
    for (auto const& member : ligatures.as_object()) {
        auto const code = TRY(parse_code(member.key));
        if (auto const text = member.value.get_string())
            codes.emplace(code, std::string(*text));
    }
    return codes;
}

std::span<unsigned char const> const* library_file(std::string_view name)
{
    for (auto const& file : library_fonts::files()) {
        if (file.name == name)
            return &file.bytes;
    }
    return nullptr;
}

std::string digest(std::span<unsigned char const> bytes)
{
    return crypto::sha256_hex({ reinterpret_cast<char const*>(bytes.data()), bytes.size() });
}

// Whether a library name selects the font: the same name, or the name followed by "_" and more.
bool names_font(std::string_view library_name, std::string_view base)
{
    return base == library_name
        || (base.size() > library_name.size() && base.starts_with(library_name) && base[library_name.size()] == '_');
}

// Whether a font is set in Inter: its base name begins with "Inter-" or "Inter_", or names a face
// of the engine's Inter file ("InterVariable", "InterVariable-Bold").
bool is_inter(std::string_view base)
{
    if (base.starts_with("Inter-") || base.starts_with("Inter_"))
        return true;
    for (auto const& entry : font_text::library()) {
        if (entry.file == k_inter_file)
            return std::any_of(
                entry.names.begin(), entry.names.end(), [&](auto const& n) { return names_font(n, base); });
    }
    return false;
}

// An entry stands for no text when the writer knew none for its glyph: U+0000, or U+FFFD, which
// Cairo writes in its place. Private-use code points and the Latin ligature forms are what a
// writer finds in the font's character map for a ligature or an alternate.
bool needs_text(std::vector<uint16_t> const& value)
{
    if (value.size() == 1 && (value[0] == 0 || value[0] == 0xFFFD))
        return true;
    return std::any_of(value.begin(), value.end(),
        [](uint16_t unit) { return (unit >= 0xE000 && unit <= 0xF8FF) || (unit >= 0xFB00 && unit <= 0xFB06); });
}

bool is_ligature_form(uint16_t unit)
{
    return unit >= 0xFB00 && unit <= 0xFB06;
}

// The units with every Latin ligature form replaced by its letters.
std::vector<uint16_t> spelled_out(std::vector<uint16_t> const& value)
{
    std::vector<uint16_t> out;
    for (auto const unit : value) {
        if (is_ligature_form(unit)) {
            auto const letters = k_ligature_letters[unit - 0xFB00];
            out.insert(out.end(), letters.begin(), letters.end());
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

std::vector<uint16_t> utf16_of(std::string_view text)
{
    std::vector<uint16_t> units;
    for (size_t at = 0; at < text.size();) {
        auto const c = utf::decode(text, at);
        if (c >= 0x10000) {
            units.push_back(uint16_t(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(uint16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            units.push_back(uint16_t(c));
        }
    }
    return units;
}

// The lines of a text split at "\n", each without a trailing "\r"; a final "\n" ends the last line
// rather than starting an empty one.
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        auto const newline = text.find('\n', start);
        auto line = text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (newline == std::string_view::npos)
            break;
        start = newline + 1;
    }
    return lines;
}

// A line's tokens, split at White_Space characters. The text is valid UTF-8.
std::vector<std::string_view> tokens_of(std::string_view line)
{
    std::vector<std::string_view> tokens;
    size_t start = std::string_view::npos;
    for (size_t at = 0; at < line.size();) {
        auto const begin = at;
        if (utf::is_white_space(utf::decode(line, at))) {
            if (start != std::string_view::npos)
                tokens.push_back(line.substr(start, begin - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = begin;
        }
    }
    if (start != std::string_view::npos)
        tokens.push_back(line.substr(start));
    return tokens;
}

bool is_begin(std::string_view line)
{
    return line.ends_with("beginbfchar") || line.ends_with("beginbfrange");
}
bool is_end(std::string_view line)
{
    return line == "endbfchar" || line == "endbfrange";
}

using Entries = std::map<std::string, std::vector<uint16_t>>;

enum class Mapping : uint8_t { Single, Range };

Result<void> read_mapping(std::string_view line, Mapping mapping, Entries& entries, size_t& range_codes)
{
    auto const tokens = tokens_of(line);
    if (tokens.empty())
        return {};
    if (mapping == Mapping::Single) {
        if (tokens.size() != 2)
            return Error("Unexpected generated character mapping");
        auto const key = TRY(hex(tokens[0]));
        auto const value = TRY(units(TRY(hex(tokens[1]))));
        entries.insert_or_assign(std::string(key), value);
        return {};
    }
    if (tokens.size() != 3)
        return Error("Unexpected generated range mapping");
    auto const low_digits = TRY(hex(tokens[0]));
    auto const low = TRY(parse_code(low_digits));
    auto const high = TRY(parse_code(TRY(hex(tokens[1]))));
    auto const value = TRY(units(TRY(hex(tokens[2]))));
    // Keys are as wide as the low code was written; wider than a 32-bit code would make every
    // expanded key that wide.
    if (value.size() != 1 || high > 0xFFFF || low > high || value[0] + (high - low) > 0xFFFF || low_digits.size() > 8)
        return Error("Invalid generated BMP range");
    range_codes += high - low + 1;
    if (range_codes > k_max_range_codes)
        return Error("Generated font mapping is too large");
    for (auto code = low; code <= high; ++code)
        entries.insert_or_assign(fmt::format("{:0{}X}", code, low_digits.size()),
            std::vector<uint16_t> { uint16_t(value[0] + (code - low)) });
    return {};
}

void append_joined(std::string& out, std::span<std::string_view const> lines)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += lines[i];
    }
    out += '\n';
}

std::string write_entries(
    std::span<std::string_view const> before, Entries const& entries, std::span<std::string_view const> after)
{
    std::string out;
    append_joined(out, before);
    auto entry = entries.begin();
    for (size_t left = entries.size(); left > 0;) {
        auto const group = std::min<size_t>(left, 100);
        out += fmt::format("{} beginbfchar\n", group);
        for (size_t i = 0; i < group; ++i, ++entry) {
            out += '<';
            out += entry->first;
            out += "> <";
            for (auto const unit : entry->second)
                out += fmt::format("{:04X}", unit);
            out += ">\n";
        }
        out += "endbfchar\n";
        left -= group;
    }
    append_joined(out, after);
    return out;
}

// The reader's failure as an error, with the context of reading the file back.
Error read_error(std::string message)
{
    return Error(std::move(message)).with_context("Read generated PDF text maps");
}

// A stream's decoded data, at most `limit` bytes; `what` names it in messages ("Text map").
Result<std::string> stream_data(
    pdf_reader::Document& pdf, pdf_reader::Reference reference, size_t limit, std::string_view what)
{
    std::string error;
    auto data = pdf.stream_data(reference, limit, what, error);
    if (!data)
        return Error(std::move(error));
    return std::move(*data);
}

Result<std::string> stream_text(pdf_reader::Document& pdf, pdf_reader::Reference reference)
{
    auto text = TRY(stream_data(pdf, reference, MAX_CMAP_BYTES, "Text map"));
    TRY(utf::validate(text));
    return text;
}

// A Type 3 font's code map re-keyed from glyph id to character code through its "Differences",
// whose glyph names are "g" and the hexadecimal glyph id.
Result<CodeMap> type3_codes(pdf_reader::Font const& font, CodeMap const& glyphs)
{
    if (!font.differences_error.empty())
        return Error(font.differences_error);
    CodeMap codes;
    int64_t code = 0;
    for (auto const& item : font.differences) {
        if (item.kind == pdf_reader::Difference::Kind::Integer) {
            if (item.integer < 0)
                return Error(fmt::format("Type 3 code {} is negative", item.integer));
            if (item.integer >= 256)
                return Error("Invalid generated Type 3 code");
            code = item.integer;
            continue;
        }
        if (code >= 256)
            return Error("Generated Type 3 code overflow");
        if (item.kind != pdf_reader::Difference::Kind::Name)
            return Error("Type 3 glyph name is not a name");
        TRY(utf::validate(item.name));
        if (item.name.empty() || item.name[0] != 'g')
            return Error("Unexpected generated glyph name");
        auto const glyph = TRY(parse_code(std::string_view(item.name).substr(1)));
        if (auto const found = glyphs.find(glyph); found != glyphs.end())
            codes.emplace(uint32_t(code), found->second);
        ++code;
    }
    return codes;
}

// What we know of a font by its name: glyph id to text, and the font file the glyph ids are of.
struct Metadata {
    CodeMap glyphs;
    std::span<unsigned char const> file;
};

Result<Metadata> metadata(std::string_view name)
{
    auto const plus = name.rfind('+');
    auto const base = name.substr(plus == std::string_view::npos ? 0 : plus + 1);
    for (auto const& entry : font_text::library()) {
        if (std::none_of(entry.names.begin(), entry.names.end(), [&](auto const& n) { return names_font(n, base); }))
            continue;
        auto const* bytes = library_file(entry.file);
        if (!bytes)
            return Error("Font text source missing");
        if (digest(*bytes) != entry.sha256)
            return Error("Regenerate library font text metadata");
        return Metadata { TRY(code_map(entry.ligatures)), *bytes };
    }
    if (base.starts_with("Caveat-")) {
        auto const& text = font_text::caveat();
        auto const* bytes = library_file(k_caveat_file);
        if (!bytes || digest(*bytes) != text.sha256)
            return Error("Regenerate text metadata for the changed Caveat font");
        return Metadata { TRY(code_map(text.ligatures)), *bytes };
    }
    for (auto const& [style, file] : k_instrument_serif_files) {
        if (!name.ends_with(fmt::format("InstrumentSerif-{}", style)))
            continue;
        auto const& styles = font_text::instrument_serif();
        auto const text = styles.find(style);
        if (text == styles.end())
            return Error("Missing font text metadata");
        auto const* bytes = library_file(file);
        if (!bytes || digest(*bytes) != text->second.sha256)
            return Error("Regenerate text metadata for the changed Instrument Serif font");
        return Metadata { TRY(code_map(text->second.ligatures)), *bytes };
    }
    return Metadata {};
}

// The text of one glyph of our font file found by its outline: the glyph with the same id when
// the outlines agree (a subset that kept the glyph ids), else the glyphs that have the outline,
// when they all stand for the same text.
std::optional<std::string> outline_text(std::string const& outline, uint32_t glyph, Metadata const& metadata,
    std::vector<std::string_view> const& original,
    std::optional<std::unordered_map<std::string, std::vector<uint32_t>>>& index)
{
    if (glyph < original.size() && truetype::outline(original, glyph) == outline) {
        auto const found = metadata.glyphs.find(glyph);
        return found == metadata.glyphs.end() ? std::nullopt : std::optional(found->second);
    }
    if (!index)
        index = truetype::outline_index(original);
    auto const candidates = index->find(outline);
    if (candidates == index->end())
        return std::nullopt;
    std::optional<std::string> text;
    for (auto const candidate : candidates->second) {
        auto const found = metadata.glyphs.find(candidate);
        if (found == metadata.glyphs.end() || (text && *text != found->second))
            return std::nullopt;
        text = found->second;
    }
    return text;
}

// A composite font's code map: CID to the text of the glyph of our font file that the embedded
// TrueType program shows for it. The program is matched against the file outline by outline,
// since a subset may renumber its glyphs (a composite glyph by the outlines of its components);
// a font without an embedded TrueType program, or a glyph whose outline the file lacks, gets no
// text.
Result<CodeMap> composite_codes(pdf_reader::Document& pdf, pdf_reader::Font const& font, Metadata const& metadata)
{
    if (!font.program)
        return CodeMap {};
    auto const program = TRY(stream_data(pdf, *font.program, k_max_font_program_bytes, "Font program"));
    auto const embedded = truetype::glyph_records(program);
    auto const original
        = truetype::glyph_records({ reinterpret_cast<char const*>(metadata.file.data()), metadata.file.size() });
    if (!embedded || !original)
        return CodeMap {};

    // CID to the embedded program's glyph id: identity, or the two-byte entries of a map stream.
    std::vector<std::pair<uint32_t, uint32_t>> glyphs;
    if (font.glyph_map) {
        auto const entries = TRY(stream_data(pdf, *font.glyph_map, 2 * 65'536, "Glyph map"));
        for (size_t at = 0; at + 1 < entries.size(); at += 2)
            glyphs.emplace_back(uint32_t(at / 2), uint32_t(uint8_t(entries[at])) << 8 | uint8_t(entries[at + 1]));
    } else {
        for (uint32_t glyph = 0; glyph < embedded->size(); ++glyph)
            glyphs.emplace_back(glyph, glyph);
    }
    CodeMap codes;
    std::optional<std::unordered_map<std::string, std::vector<uint32_t>>> index;
    for (auto const& [cid, glyph] : glyphs) {
        if (glyph >= embedded->size())
            continue;
        auto const outline = truetype::outline(*embedded, glyph);
        if (!outline)
            continue;
        if (auto text = outline_text(*outline, glyph, metadata, *original, index))
            codes.emplace(cid, std::move(*text));
    }
    return codes;
}

Result<std::optional<std::string>> repair_font(pdf_reader::Document& pdf, pdf_reader::Font const& font,
    ApostropheMap const& apostrophes, std::map<pdf_reader::Reference, std::string> const& changed)
{
    auto const known = TRY(metadata(font.name));
    CodeMap codes;
    if (!known.glyphs.empty()) {
        // Codes are glyph names in a Type 3 font; in any other font they are whatever glyph the
        // embedded program holds under them.
        if (font.kind == pdf_reader::FontKind::Type3)
            codes = TRY(type3_codes(font, known.glyphs));
        else
            codes = TRY(composite_codes(pdf, font, known));
    }
    auto const plus = font.name.rfind('+');
    auto const base = std::string_view(font.name).substr(plus == std::string::npos ? 0 : plus + 1);
    ApostropheMap const none;
    auto const& font_apostrophes = is_inter(base) ? apostrophes : none;
    // Every map is read, with or without metadata: its ligature forms get their letters.
    // A map that several fonts share is repaired on top of what an earlier font made of it.
    if (auto const earlier = changed.find(font.to_unicode); earlier != changed.end())
        return repair_cmap(earlier->second, codes, font_apostrophes);
    auto const text = TRY(stream_text(pdf, font.to_unicode));
    return repair_cmap(text, codes, font_apostrophes);
}

}

Result<std::string_view> hex(std::string_view token)
{
    if (token.size() < 2 || token.front() != '<' || token.back() != '>')
        return Error("Unexpected generated CMap token");
    auto const digits = token.substr(1, token.size() - 2);
    if (digits.empty() || std::any_of(digits.begin(), digits.end(), [](char c) { return encoding::hex_value(c) < 0; }))
        return Error("Invalid generated CMap hex");
    return digits;
}

Result<std::vector<uint16_t>> units(std::string_view hex)
{
    if (hex.size() % 4 != 0)
        return Error("Invalid UTF-16 CMap value");
    std::vector<uint16_t> units;
    units.reserve(hex.size() / 4);
    for (size_t at = 0; at < hex.size(); at += 4) {
        uint16_t unit = 0;
        for (size_t i = 0; i < 4; ++i) {
            auto const digit = encoding::hex_value(hex[at + i]);
            if (digit < 0)
                return Error("Invalid UTF-16 CMap value");
            unit = uint16_t(unit * 16 + digit);
        }
        units.push_back(unit);
    }
    return units;
}

Result<std::optional<std::string>> repair_cmap(
    std::string_view text, CodeMap const& codes, ApostropheMap const& apostrophes)
{
    auto const lines = lines_of(text);
    auto const first = std::find_if(lines.begin(), lines.end(), is_begin);
    if (first == lines.end())
        return std::optional<std::string> {};
    auto const last = std::find_if(lines.rbegin(), lines.rend(), is_end);
    if (last == lines.rend() || last.base() <= first)
        return Error("Incomplete generated CMap");

    Entries entries;
    size_t range_codes = 0;
    auto mapping = Mapping::Single;
    for (auto line = first; line != last.base(); ++line) {
        if (line->ends_with("beginbfchar")) {
            mapping = Mapping::Single;
        } else if (line->ends_with("beginbfrange")) {
            mapping = Mapping::Range;
        } else if (!is_end(*line)) {
            TRY(read_mapping(*line, mapping, entries, range_codes));
            if (entries.size() > MAX_CMAP_ENTRIES)
                return Error("Generated font mapping is too large");
        }
    }
    if (entries.empty())
        return std::optional<std::string> {};

    auto changed = false;
    for (auto& [key, value] : entries) {
        if (needs_text(value)) {
            std::optional<std::vector<uint16_t>> replacement;
            if (!codes.empty()) {
                if (auto const found = codes.find(TRY(parse_code(key))); found != codes.end())
                    replacement = utf16_of(found->second);
            }
            // A ligature form the metadata has no text for (a face we carry none for, or a glyph
            // we could not find) still stands for its letters, whichever face shows it.
            if (!replacement && std::any_of(value.begin(), value.end(), is_ligature_form))
                replacement = spelled_out(value);
            if (replacement && *replacement != value) {
                value = std::move(*replacement);
                changed = true;
            }
        } else if (value.size() == 1) {
            if (auto const found = apostrophes.find(value[0]); found != apostrophes.end()) {
                value[0] = found->second;
                changed = true;
            }
        }
    }
    if (!changed)
        return std::optional<std::string> {};
    return std::optional<std::string> { write_entries(
        std::span(lines.begin(), first), entries, std::span(last.base(), lines.end())) };
}

Result<CodeMap> ligatures(std::string_view name)
{
    return TRY(metadata(name)).glyphs;
}

Result<std::string> repair(std::string bytes, std::set<char32_t> const& characters, OtherFamilies other_families)
{
    ApostropheMap apostrophes;
    for (auto const& [modifier, quotation] : k_apostrophes) {
        if (characters.contains(quotation) && !characters.contains(modifier))
            apostrophes.emplace(uint16_t(modifier), uint16_t(quotation));
    }
    if (other_families == OtherFamilies::No && apostrophes.empty())
        return bytes;

    std::string error;
    auto pdf = pdf_reader::Document::open(bytes, error);
    if (!pdf)
        return read_error(std::move(error));
    auto fonts = pdf->fonts(error);
    if (!fonts)
        return read_error(std::move(error));
    std::map<pdf_reader::Reference, std::string> changed;
    for (auto const& font : *fonts) {
        // Names that are not UTF-8 are not ours.
        if (!utf::is_valid(font.name))
            continue;
        if (auto text = TRY(repair_font(*pdf, font, apostrophes, changed)))
            changed.insert_or_assign(font.to_unicode, std::move(*text));
    }
    if (changed.empty())
        return bytes;

    auto const read = pdf->trailer(error);
    if (!read)
        return read_error(std::move(error));
    if (read->encrypted)
        return Error("Encrypted files are not updated").with_context("Write corrected PDF text maps");
    if (read->root.empty())
        return Error("The file has no document catalog").with_context("Write corrected PDF text maps");
    std::vector<pdf_update::StreamRevision> revisions;
    for (auto& [reference, text] : changed)
        revisions.push_back({ reference.number, reference.generation, std::move(text) });
    pdf_update::Trailer const trailer { read->size, read->root, read->info, read->id };
    return pdf_update::append(bytes, trailer, revisions).with_context("Write corrected PDF text maps");
}

}
