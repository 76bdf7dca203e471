/*
 * Tests the repair of PDF text maps from the inside out: first the hex tokens and the CMap
 * rewriting on plain text, then the lookup of glyph text by font name, then pdf_text::repair on
 * whole files. The whole-file tests build a small PDF whose object numbers follow from the order
 * in which objects are pushed, repair it, and read the map back by number with stream_of.
 * expect_sound_update checks that a changed file is the original plus an appended section, and it
 * runs the external qpdf tool. An unchanged result is the original bytes, or an empty optional
 * from repair_cmap.
 */
#include "foundation/utf.h"
#include "render/fonts/library_fonts.h"
#include "render/pdf/pdf_fixtures.h"
#include "render/pdf/pdf_reader.h"
#include "render/pdf/pdf_text.h"
#include "render/pdf/truetype.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

namespace {

using pdf_fixtures::cmap;
using pdf_fixtures::stream;
using pdf_text::ApostropheMap;
using pdf_text::CodeMap;
using pdf_text::OtherFamilies;

// ---- hex and units

TEST(PdfText, ReadsHexTokensAndUtf16Units)
{
    // The brackets go and the digits keep their case; uppercase comes only when a map is written
    // again.
    EXPECT_EQ(pdf_text::hex("<00aF>").value(), "00aF");
    // Every four digits make one UTF-16 unit, so a character above the BMP stays two units here.
    EXPECT_EQ(pdf_text::units("0066D83DDE00").value(), (std::vector<uint16_t> { 0x0066, 0xD83D, 0xDE00 }));
    EXPECT_EQ(pdf_text::units("").value(), std::vector<uint16_t> {});

    struct Case {
        std::string_view name;
        std::string_view token;
        std::string_view error;
    };
    Case const tokens[] = {
        { "no brackets", "0041", "Unexpected generated CMap token" },
        { "one bracket", "<", "Unexpected generated CMap token" },
        { "open end", "<0041", "Unexpected generated CMap token" },
        { "empty", "<>", "Invalid generated CMap hex" },
        { "not hex", "<00G1>", "Invalid generated CMap hex" },
        { "space inside", "<00 41>", "Invalid generated CMap hex" },
    };
    for (auto const& c : tokens) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(pdf_text::hex(c.token), FailsWith(c.error));
    }
    // Three and five digits both fail, as the length must be a multiple of four.
    EXPECT_THAT(pdf_text::units("006"), FailsWith("Invalid UTF-16 CMap value"));
    EXPECT_THAT(pdf_text::units("00660"), FailsWith("Invalid UTF-16 CMap value"));
}

// ---- the CMap parser

std::string singles(size_t count)
{
    // Keys have five digits because the test over the cap needs code 65,536, which is <10000>. All
    // entries stand in one block, however many there are.
    std::string lines = fmt::format("{} beginbfchar\n", count);
    for (size_t i = 0; i < count; ++i)
        lines += fmt::format("<{:05X}> <0000>\n", i);
    return lines + "endbfchar\n";
}

TEST(PdfText, RefusesMalformedAndOversizedMaps)
{
    CodeMap const codes { { 0x41, "A" } };
    struct Case {
        std::string name;
        std::string text;
        std::string error;
    };
    // The limits sit one step past what is allowed. <0000> to <10000> ends one code above U+FFFF,
    // and <FFF0> plus 0x10 reaches 0x10000. The nine-digit key <000000041> is refused for its
    // width although its value is small, while <100000000> does not fit 32 bits at all. Singles
    // and ranges count towards the same cap of 65,536, and repeated codes count again: a full
    // range followed by <0000> <0000> makes 65,537 entries although it names no new code.
    Case const cases[] = {
        { "a begin line without an end line", cmap("1 beginbfchar\n<0041> <0000>\n"), "Incomplete generated CMap" },
        { "the only end line before the begin line", "endbfchar\n1 beginbfchar\n<0041> <0000>\n",
            "Incomplete generated CMap" },
        { "a single mapping of three tokens", cmap("1 beginbfchar\n<0041> <0000> <0000>\nendbfchar\n"),
            "Unexpected generated character mapping" },
        { "a single mapping of one token", cmap("1 beginbfchar\n<0041>\nendbfchar\n"),
            "Unexpected generated character mapping" },
        { "a range of two tokens", cmap("1 beginbfrange\n<0041> <0042>\nendbfrange\n"),
            "Unexpected generated range mapping" },
        { "a token without brackets", cmap("1 beginbfchar\n0041 <0000>\nendbfchar\n"),
            "Unexpected generated CMap token" },
        { "a token that is not hex", cmap("1 beginbfchar\n<00x1> <0000>\nendbfchar\n"), "Invalid generated CMap hex" },
        { "a value of three digits", cmap("1 beginbfchar\n<0041> <000>\nendbfchar\n"), "Invalid UTF-16 CMap value" },
        { "a range onto two units", cmap("1 beginbfrange\n<0041> <0042> <00660069>\nendbfrange\n"),
            "Invalid generated BMP range" },
        { "a range past U+FFFF", cmap("1 beginbfrange\n<0000> <10000> <0041>\nendbfrange\n"),
            "Invalid generated BMP range" },
        { "a range that runs backwards", cmap("1 beginbfrange\n<0042> <0041> <0041>\nendbfrange\n"),
            "Invalid generated BMP range" },
        { "a range whose text leaves the BMP", cmap("1 beginbfrange\n<0000> <0010> <FFF0>\nendbfrange\n"),
            "Invalid generated BMP range" },
        { "a range key wider than a 32-bit code", cmap("1 beginbfrange\n<000000041> <000000042> <0041>\nendbfrange\n"),
            "Invalid generated BMP range" },
        { "a range bound past 32 bits", cmap("1 beginbfrange\n<100000000> <100000001> <0041>\nendbfrange\n"),
            "Hexadecimal number 100000000 does not fit 32 bits" },
        { "one entry more than the cap", cmap(singles(65'537)), "Generated font mapping is too large" },
        { "a full range and one more entry",
            cmap("1 beginbfrange\n<0000> <FFFF> <0000>\nendbfrange\n1 beginbfchar\n<10000> <0000>\nendbfchar\n"),
            "Generated font mapping is too large" },
        { "ranges that spell out more codes than the cap",
            cmap("2 beginbfrange\n<0000> <FFFF> <0000>\n<0000> <0000> <0000>\nendbfrange\n"),
            "Generated font mapping is too large" },
        { "a key past 32 bits", cmap("1 beginbfchar\n<100000000> <0000>\nendbfchar\n"),
            "Hexadecimal number 100000000 does not fit 32 bits" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(pdf_text::repair_cmap(c.text, codes, {}), FailsWith(c.error));
    }

    // At the cap: 65,536 entries, as singles or as one full range.
    EXPECT_THAT(pdf_text::repair_cmap(cmap(singles(65'536)), codes, {}), IsOk());
    // Code 0 maps to U+0000 here and has the text "x", so the full range is not only accepted but
    // also rewritten.
    auto const full
        = pdf_text::repair_cmap(cmap("1 beginbfrange\n<0000> <FFFF> <0000>\nendbfrange\n"), { { 0, "x" } }, {});
    ASSERT_THAT(full, IsOk());
    EXPECT_TRUE(full->has_value());
}

TEST(PdfText, RewritesTheMappingRegionAsSingleMappings)
{
    // The range stands for E000, E001 and E002, three private-use values, so every code in it
    // needs text.
    auto const text = cmap("1 beginbfrange\n<0010> <0012> <E000>\nendbfrange\n");
    auto const repaired = pdf_text::repair_cmap(text, { { 0x10, "A" }, { 0x11, "B" }, { 0x12, "fi" } }, {});
    ASSERT_THAT(repaired, IsOk());
    // "fi" takes two units, and a range may only start from one, so the codes come back as single
    // mappings with a count of 3 in place of 1.
    EXPECT_EQ(
        repaired->value_or(""), cmap("3 beginbfchar\n<0010> <0041>\n<0011> <0042>\n<0012> <00660069>\nendbfchar\n"));

    // Without metadata for those glyphs the map stays as written.
    auto const untouched = pdf_text::repair_cmap(text, { { 0x13, "C" } }, {});
    // Success with an empty optional means that nothing changed, which callers must tell apart
    // from an error.
    ASSERT_THAT(untouched, IsOk());
    EXPECT_FALSE(untouched->has_value());

    // Keys keep the width the low code was written with.
    auto const narrow = pdf_text::repair_cmap(
        cmap("1 beginbfrange\n<0a> <0c> <E000>\nendbfrange\n"), { { 0x0A, "a" }, { 0x0B, "b" }, { 0x0C, "c" } }, {});
    ASSERT_THAT(narrow, IsOk());
    // The two-digit width survives, but <0a> is written as <0A>.
    EXPECT_EQ(narrow->value_or(""), cmap("3 beginbfchar\n<0A> <0061>\n<0B> <0062>\n<0C> <0063>\nendbfchar\n"));

    // Everything between the first begin line and the last end line is replaced, in blocks of 100,
    // and every value is written again in uppercase.
    std::string mappings;
    // Gives 250 blocks of one entry each, with a blank line after every block.
    for (int i = 0; i < 250; ++i)
        mappings += fmt::format("1 beginbfchar\n<{:04X}> <0000>\nendbfchar\n\n", i);
    // This extra end line is the last one, so the replaced region has to reach up to it and not
    // stop at an earlier one.
    mappings += "endbfchar\n";
    CodeMap many;
    for (uint32_t i = 0; i < 250; ++i)
        many.emplace(i, "x");
    auto const blocks = pdf_text::repair_cmap(cmap(mappings), many, {});
    ASSERT_THAT(blocks, IsOk());
    auto const& out = blocks->value();
    // 250 entries split into 100, 100 and 50, so the blocks start at codes 0, 100 (<0064>) and 200
    // (<00C8>). <0078> is the "x" each code was given.
    EXPECT_NE(out.find("100 beginbfchar\n<0000> <0078>\n"), std::string::npos);
    EXPECT_NE(out.find("endbfchar\n100 beginbfchar\n<0064> <0078>\n"), std::string::npos);
    EXPECT_NE(out.find("endbfchar\n50 beginbfchar\n<00C8> <0078>\n"), std::string::npos);
    // A blank line after an end line could only be left over from the input blocks.
    EXPECT_EQ(out.find("endbfchar\n\n"), std::string::npos);
}

TEST(PdfText, FixesOnlyTheEntriesThatNeedText)
{
    // Codes 5, 9 and 0x0A are left out on purpose; the cases below use them as glyphs without
    // metadata.
    CodeMap const codes { { 0x01, "ffi" }, { 0x02, "fi" }, { 0x03, "A" }, { 0x04, "😀" } };
    ApostropheMap const apostrophes { { 0x02BC, 0x2019 } };
    struct Case {
        std::string_view name;
        std::string_view entry;
        // Empty when repair_cmap must report no change.
        std::optional<std::string_view> repaired;
        ApostropheMap apostrophes = {};
    };
    // An entry needs text when its value holds U+0000, U+FFFD, a private-use unit or a Latin
    // ligature form. The text for its code then replaces the whole value: <0041F8FF> at code 2
    // becomes "fi" and the 0041 is gone. Without such text only ligature forms are spelled out, in
    // place, so <0041FB00> becomes A, f, f. Where both apply the metadata wins: <FB00> at code 1
    // gives "ffi", not "ff". Surrogate pairs are ordinary text and stay, even at code 1. The
    // apostrophe map applies to a value that is one unit long, so <006102BC> stays.
    Case const cases[] = {
        { "U+0000", "<0003> <0000>", "<0003> <0041>" },
        { "U+FFFD, Cairo's text for no text", "<0003> <fffd>", "<0003> <0041>" },
        { "a private-use code point", "<0001> <E000>", "<0001> <006600660069>" },
        { "a Latin ligature form", "<0002> <FB01>", "<0002> <00660069>" },
        { "a private-use unit among others", "<0002> <0041F8FF>", "<0002> <00660069>" },
        { "text above the BMP", "<0004> <0000>", "<0004> <D83DDE00>" },
        { "a surrogate pair", "<0001> <D83DDE00>", std::nullopt },
        { "a glyph the metadata lacks", "<0009> <E000>", std::nullopt },
        { "ordinary text", "<0003> <0042>", std::nullopt },
        { "a modifier apostrophe", "<0005> <02BC>", "<0005> <2019>", apostrophes },
        { "a modifier apostrophe without the map", "<0005> <02BC>", std::nullopt },
        { "a modifier apostrophe after a letter", "<0005> <006102BC>", std::nullopt, apostrophes },
        { "lowercase keys kept as written", "<0a> <E000>", std::nullopt },
        { "a ligature form the metadata lacks", "<0009> <FB02>", "<0009> <0066006C>" },
        { "a ligature form among letters", "<0009> <0041FB00>", "<0009> <004100660066>" },
        { "the long s ligature", "<0009> <FB05>", "<0009> <017F0074>" },
        { "the metadata's text before the letters", "<0001> <FB00>", "<0001> <006600660069>" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const repaired
            = pdf_text::repair_cmap(cmap(fmt::format("1 beginbfchar\n{}\nendbfchar\n", c.entry)), codes, c.apostrophes);
        ASSERT_THAT(repaired, IsOk());
        if (c.repaired)
            EXPECT_EQ(repaired->value_or(""), cmap(fmt::format("1 beginbfchar\n{}\nendbfchar\n", *c.repaired)));
        else
            EXPECT_FALSE(repaired->has_value());
    }

    // Without a code map an entry that needs text stays, and no apostrophe rule reaches it; only
    // ligature forms, whose letters need no metadata, are spelled out.
    auto const no_codes = pdf_text::repair_cmap(cmap("1 beginbfchar\n<0001> <0000>\nendbfchar\n"), {}, apostrophes);
    ASSERT_THAT(no_codes, IsOk());
    EXPECT_FALSE(no_codes->has_value());
    // The first entry forces the block to be written again, and the second goes back into it with
    // its private-use value.
    auto const ligature = pdf_text::repair_cmap(cmap("2 beginbfchar\n<01> <FB03>\n<02> <E000>\nendbfchar\n"), {}, {});
    ASSERT_THAT(ligature, IsOk());
    EXPECT_EQ(ligature->value_or(""), cmap("2 beginbfchar\n<01> <006600660069>\n<02> <E000>\nendbfchar\n"));
}

TEST(PdfText, LeavesMapsWithoutMappings)
{
    // No text at all, a map without a begin line, and a block of blank lines. None is an error,
    // unlike a begin line without its end line, and none gives a rewritten map.
    for (auto const* text : { "", "/CIDInit /ProcSet findresource begin\nend\n", "1 beginbfchar\n\n  \nendbfchar\n" }) {
        SCOPED_TRACE(text);
        auto const repaired = pdf_text::repair_cmap(text, { { 1, "a" } }, {});
        ASSERT_THAT(repaired, IsOk());
        EXPECT_FALSE(repaired->has_value());
    }
}

// ---- metadata by font name

TEST(PdfText, FindsTheMetadataOfOurFontsByName)
{
    struct Case {
        std::string_view name;
        uint32_t glyph;
        std::optional<std::string_view> text;
    };
    // The subset prefix before "+" may be there or not. The text comes from the table of the named
    // face, so glyph 01B9 of Caveat gives the same "ffi" that the font_text tests read from it.
    Case const cases[] = {
        { "ABCDEF+Caveat-Regular", 0x01B9, "ffi" },
        { "Caveat-Regular", 0x00A5, "A" },
        { "ABCDEF+InstrumentSerif-Regular", 0x0108, "ffi" },
        { "InstrumentSerif-Italic", 0x010D, "qj" },
        // A library name followed by "_" and more still names it; another name that only begins
        // with it does not: "Caveat-BoldX" falls to the engine's Caveat text.
        { "ABCDEF+Caveat-Bold_wght700", 0x01BB, "fi" },
        { "Caveat-BoldX", 0x01BD, "ft" },
        { "ABC+XInstrumentSerif-Italic", 0x0107, "fb" },
        { "ABCDEF+Helvetica", 0x0041, std::nullopt },
        { "CairoFont-1-0", 0x0041, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const codes = pdf_text::ligatures(c.name);
        ASSERT_THAT(codes, IsOk());
        if (!c.text) {
            // A font without metadata gives an empty map, not an error.
            EXPECT_TRUE(codes->empty());
            continue;
        }
        auto const found = codes->find(c.glyph);
        // Must stop the test here, since the next line dereferences the iterator.
        ASSERT_NE(found, codes->end());
        EXPECT_EQ(found->second, *c.text);
    }
}

// ---- repair of whole files

std::string_view library_file(std::string_view name)
{
    for (auto const& file : library_fonts::files()) {
        if (file.name == name)
            return { reinterpret_cast<char const*>(file.bytes.data()), file.bytes.size() };
    }
    // ADD_FAILURE marks the test as failed and carries on; the ASSERT and FAIL macros return
    // without a value and so cannot be used in a function that returns one.
    ADD_FAILURE() << "no library file " << name;
    return {};
}

// Writes the low 16 bits of v, high byte first, as TrueType stores its numbers. The braces matter:
// they make a string of these two chars, zero bytes included, where parentheses would mean a count
// and a fill character.
std::string be16(uint32_t v)
{
    return { char(v >> 8), char(v) };
}
// be32(0x00010000) gives the bytes 00 01 00 00.
std::string be32(uint32_t v)
{
    return be16(v >> 16) + be16(v & 0xFFFF);
}

// A TrueType program with just the given glyph records, numbered from 0, as a subsetting writer
// makes it (long offsets, each record padded to 4 bytes).
std::string subset_program(std::vector<std::string_view> const& records)
{
    std::string glyf;
    // The offset table has one entry more than there are glyphs: glyph i runs from entry i to
    // entry i + 1. It therefore starts with 0, and each record adds its end.
    std::string loca = be32(0);
    for (auto const record : records) {
        glyf += record;
        // Pads before the end is noted, so a record of 10 bytes ends at 12 and the next one starts
        // there.
        while (glyf.size() % 4)
            glyf += '\0';
        loca += be32(uint32_t(glyf.size()));
    }
    std::string head(54, '\0');
    // Sets the low byte of the 16-bit loca format at offset 50 of the head table. The value 1
    // means 32-bit offsets, matching the be32 entries above; with 0 a reader would take them for
    // 16-bit ones.
    head[51] = 1;
    // Version 0.5 of maxp is just the version and the glyph count, six bytes in all.
    std::string const maxp = be32(0x00005000) + be16(uint32_t(records.size()));
    // The table directory has to be sorted by tag, and this order is.
    std::pair<std::string_view, std::string const*> const tables[]
        = { { "glyf", &glyf }, { "head", &head }, { "loca", &loca }, { "maxp", &maxp } };
    // The font header: version 1.0, four tables, and the three search fields left at 0.
    std::string out = be32(0x00010000) + be16(4) + be16(0) + be16(0) + be16(0);
    // The tables begin after the 12-byte header and four directory records of 16 bytes, at byte
    // 76.
    auto offset = uint32_t(12 + 16 * 4);
    std::string data;
    for (auto const& [tag, bytes] : tables) {
        // A directory record is tag, checksum (0 here), offset and length. It has to be made
        // before the table joins data, because data.size() is then still the start of this table.
        out += std::string(tag) + be32(0) + be32(offset + uint32_t(data.size())) + be32(uint32_t(bytes->size()));
        data += *bytes;
    }
    return out + data;
}

// A PDF with one composite font: objects 4 (the font), 5 (its text map), 6 (the CID font),
// 7 (the descriptor) and 8 (the TrueType program).
std::string composite_font_pdf(std::string_view name, std::string_view program, std::string_view text_map)
{
    // Object numbers come from positions in this vector: page_with_fonts fills 1 to 3, so the
    // pushes below must stay in order for references such as 5 0 R and 8 0 R to hold.
    auto objects = pdf_fixtures::page_with_fonts(1);
    // Identity-H with an identity CIDToGIDMap makes each two-byte code the glyph id in the
    // embedded program, so <0108> in the text map stands for glyph 0x108 of that program.
    objects.push_back(fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /{} /Encoding /Identity-H /DescendantFonts "
                                  "[6 0 R] /ToUnicode 5 0 R >>",
        name));
    objects.push_back(stream(text_map));
    objects.push_back(fmt::format("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /{} /CIDSystemInfo << /Registry "
                                  "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /CIDToGIDMap "
                                  "/Identity >>",
        name));
    objects.push_back(
        fmt::format("<< /Type /FontDescriptor /FontName /{} /Flags 4 /FontBBox [0 0 1000 1000] "
                    "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 8 0 R >>",
            name));
    objects.push_back(stream(program));
    return pdf_fixtures::build(objects);
}

// The decoded content of one stream object of a PDF.
std::string stream_of(std::string const& bytes, uint32_t number)
{
    // Failures come back as the error text, so a comparison with the expected map fails and shows
    // the reason. Content is read up to 1 MiB.
    std::string error;
    auto pdf = pdf_reader::Document::open(bytes, error);
    if (!pdf)
        return error;
    return pdf->stream_data({ number, 0 }, 1 << 20, "Stream", error).value_or(error);
}

// What every appended update must be: the original bytes first, then a section whose trailer
// points back at the original's, and a file qpdf finds clean.
void expect_sound_update(std::string const& original, std::string const& repaired)
{
    // An unchanged file fails here already, so this helper is only for files that had something to
    // repair.
    ASSERT_GT(repaired.size(), original.size());
    EXPECT_EQ(repaired.substr(0, original.size()), original);
    // "startxref" and its newline are 10 characters, so this starts at the digits of the
    // original's last cross-reference offset.
    auto const previous = original.substr(original.rfind("startxref") + 10);
    // The search begins where the original ends, so only the appended trailer can match, and /Prev
    // has to be the last key in it.
    EXPECT_NE(repaired.find(fmt::format("/Prev {} >>", previous.substr(0, previous.find('\n'))), original.size()),
        std::string::npos);
    // qpdf exits with a status other than 0 for warnings as well as for errors, so both fail the
    // test.
    auto const check = pdf_fixtures::qpdf_check(repaired);
    EXPECT_EQ(check.status, 0) << check.output;
}

// Stands for a document with no characters to go by, so no apostrophe is turned into a quotation
// mark.
std::set<char32_t> const k_no_characters;

TEST(PdfTextRepair, ReturnsTheBytesUnparsedWhenNoMapCanNeedRepair)
{
    std::string const not_a_pdf = "not a PDF at all";
    // Each set leaves the apostrophes alone: it has no quotation mark, or it has the modifier
    // letter itself. With the other families switched off as well, nothing is left to repair, and
    // input that is no PDF can come back without an error.
    for (auto const& characters :
        { k_no_characters, std::set<char32_t> { 0x2019, 0x02BC }, std::set<char32_t> { 'a' } }) {
        auto const repaired = pdf_text::repair(not_a_pdf, characters, OtherFamilies::No);
        ASSERT_THAT(repaired, IsOk());
        EXPECT_EQ(*repaired, not_a_pdf);
    }
    // Asking for the other families forces the file to be read, and now the same bytes fail. The
    // chain holds the outer message and one cause below it.
    auto const unreadable = pdf_text::repair(not_a_pdf, k_no_characters, OtherFamilies::Yes);
    ASSERT_TRUE(unreadable.is_error());
    EXPECT_EQ(unreadable.error().message(), "Read generated PDF text maps");
    EXPECT_EQ(unreadable.error().chain().size(), 2u);
}

TEST(PdfTextRepair, GivesLigaturesTheirTextInAFontThatKeepsGlyphIds)
{
    // The whole library file is embedded, so codes are the file's own glyph ids. The three
    // ligature entries need text for three different reasons: U+0000, a ligature form and a
    // private-use value.
    auto const original = composite_font_pdf("ABCDEF+InstrumentSerif-Regular",
        library_file("instrumentserif-InstrumentSerif-Regular.ttf"),
        cmap("4 beginbfchar\n<0107> <0000>\n<0108> <FB03>\n<010B> <E000>\n<0041> <0041>\nendbfchar\n"));
    auto const repaired = pdf_text::repair(original, k_no_characters, OtherFamilies::Yes);
    ASSERT_THAT(repaired, IsOk());
    expect_sound_update(original, *repaired);
    // The map is written in code order, so <0041>, last in the input and in no need of repair, now
    // comes first.
    EXPECT_EQ(stream_of(*repaired, 5),
        cmap("4 beginbfchar\n<0041> <0041>\n<0107> <00660062>\n<0108> <006600660069>\n<010B> <00660069>\nendbfchar\n"));
}

TEST(PdfTextRepair, FindsTheGlyphsOfARenumberedSubsetByTheirOutlines)
{
    auto const records = truetype::glyph_records(library_file("instrumentserif-InstrumentSerif-Regular.ttf"));
    ASSERT_TRUE(records);
    // Subset glyph 1 is the file's "ffi", 2 its "fi"; 3 has an outline the file lacks. Read as
    // glyph ids of the file, codes 1 to 3 would be ordinary letters.
    std::string const foreign = std::string("\0\1\0\0\0\0\0\x10\0\x10", 10) + "unknown outline";
    // Glyph 0 goes first so that the others get the ids 1 to 3. The outlines are byte copies of
    // records from the file, and those bytes lead back from subset glyph 1 to file glyph 0x108 and
    // its text "ffi". The made-up record starts with a 10-byte glyph header given with its length,
    // as a plain literal would end at its first zero byte.
    auto const program = subset_program({ (*records)[0], (*records)[0x108], (*records)[0x10B], foreign });
    auto const original = composite_font_pdf("GHIJKL+InstrumentSerif-Regular", program,
        cmap("3 beginbfchar\n<0001> <fb03>\n<0002> <fffd>\n<0003> <fffd>\nendbfchar\n"));
    auto const repaired = pdf_text::repair(original, k_no_characters, OtherFamilies::Yes);
    ASSERT_THAT(repaired, IsOk());
    expect_sound_update(original, *repaired);
    // Code 3 matches no outline and keeps U+FFFD, though in uppercase, because the whole block is
    // written again.
    EXPECT_EQ(stream_of(*repaired, 5),
        cmap("3 beginbfchar\n<0001> <006600660069>\n<0002> <00660069>\n<0003> <FFFD>\nendbfchar\n"));
}

// A composite glyph record with its component numbers replaced through `numbers`.
std::string renumbered(std::string_view record, std::map<uint32_t, uint32_t> const& numbers)
{
    // Each change puts two bytes in place of two, so the record keeps its length and whatever
    // follows the last component. The record must be a composite one with at least one component.
    std::string out(record);
    // Components start after the 10-byte glyph header.
    for (size_t at = 10;;) {
        // The casts to uint8_t keep bytes from 0x80 up from turning negative when char is signed.
        auto const flags = uint32_t(uint8_t(out[at])) << 8 | uint8_t(out[at + 1]);
        auto const glyph = uint32_t(uint8_t(out[at + 2])) << 8 | uint8_t(out[at + 3]);
        auto const found = numbers.find(glyph);
        // A component missing from `numbers` becomes 0xFFFF, an id that no glyph of these small
        // subsets has.
        auto const to = found == numbers.end() ? 0xFFFFu : found->second;
        out.replace(at + 2, 2, be16(to));
        // Steps over one component: 4 bytes of flags and glyph id, then the two arguments as words
        // (flag 0x1) or bytes, then one scale (0x8), two scales (0x40) or a full matrix (0x80).
        // Flags 0x21 thus step 4 + 4 = 8 bytes, and flags 0x20 step 4 + 2 = 6.
        at += 4 + ((flags & 0x1) ? 4 : 2) + ((flags & 0x8) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0);
        // Flag 0x20 says that another component follows.
        if (!(flags & 0x20))
            return out;
    }
}

TEST(PdfTextRepair, FindsCompositeGlyphsByTheOutlinesOfTheirComponents)
{
    // Geist's "fl" (glyph 489) places its "f" (280) and "l" (312); its "fi" (488) also places the
    // dot accent (916), which the subset leaves out.
    auto const records = truetype::glyph_records(library_file("geist-Geist[wght].ttf"));
    ASSERT_TRUE(records);
    // The subset below holds 280 as glyph 1 and 312 as glyph 2, and the composite has to name them
    // by these new ids, as a subsetting writer would.
    auto const fl = renumbered((*records)[489], { { 280, 1 }, { 312, 2 } });
    // Component 293 is sent to subset glyph 2, which holds the outline of 312, and 916 becomes
    // 0xFFFF. The components therefore no longer lead back to those of the file's glyph 488.
    auto const fi = renumbered((*records)[488], { { 280, 1 }, { 293, 2 } });
    auto const program = subset_program({ (*records)[0], (*records)[280], (*records)[312], fl, fi });
    auto const original = composite_font_pdf("MNOPQR+Geist-Regular", program,
        cmap("4 beginbfchar\n<0001> <0066>\n<0002> <006C>\n<0003> <E001>\n<0004> <E002>\nendbfchar\n"));
    auto const repaired = pdf_text::repair(original, k_no_characters, OtherFamilies::Yes);
    ASSERT_THAT(repaired, IsOk());
    expect_sound_update(original, *repaired);
    // "fl" is found although its component ids differ from the file's, which a comparison of the
    // record bytes alone would miss. "fi" cannot be resolved, so <0004> keeps its private-use
    // value.
    EXPECT_EQ(stream_of(*repaired, 5),
        cmap("4 beginbfchar\n<0001> <0066>\n<0002> <006C>\n<0003> <0066006C>\n<0004> <E002>\nendbfchar\n"));
}

// A PDF with simple fonts of the given names, all sharing the text map in object 4 + fonts.
std::string simple_fonts_pdf(std::vector<std::string_view> const& names, std::string_view text_map)
{
    auto objects = pdf_fixtures::page_with_fonts(names.size());
    // Three page objects and the fonts come first, so with one font the map is object 5, the
    // number the tests pass to stream_of.
    auto const map = names.size() + 4;
    for (auto const name : names)
        objects.push_back(
            fmt::format("<< /Type /Font /Subtype /TrueType /BaseFont /{} /ToUnicode {} 0 R >>", name, map));
    objects.push_back(stream(text_map));
    return pdf_fixtures::build(objects);
}

TEST(PdfTextRepair, SpellsOutTheLigatureFormsOfFacesWithoutMetadata)
{
    // Cairo embeds a variable instance other than the default as a font of its own name.
    auto const original = simple_fonts_pdf(
        { "ABCDEF+CairoFont-0-1" }, cmap("3 beginbfchar\n<01> <FB02>\n<02> <0066FB01>\n<03> <E000>\nendbfchar\n"));
    // The name leads to no metadata, so only values with fixed letters change: <0066FB01> is "f"
    // and the "fi" form, which spells "ffi". <E000> has no letters to fall back on.
    auto const repaired = pdf_text::repair(original, k_no_characters, OtherFamilies::Yes);
    ASSERT_THAT(repaired, IsOk());
    expect_sound_update(original, *repaired);
    EXPECT_EQ(
        stream_of(*repaired, 5), cmap("3 beginbfchar\n<01> <0066006C>\n<02> <006600660069>\n<03> <E000>\nendbfchar\n"));
}

TEST(PdfTextRepair, TurnsInterApostrophesIntoTheQuotationMarksTheDocumentHas)
{
    // U+02BC and U+02EE are the single and double modifier apostrophes, whose counterparts are the
    // quotation marks U+2019 and U+201D.
    auto const text_map = cmap("3 beginbfchar\n<27> <02BC>\n<28> <02EE>\n<41> <0041>\nendbfchar\n");
    struct Case {
        std::string_view name;
        std::string_view font;
        std::set<char32_t> characters;
        std::optional<std::string_view> mappings;
    };
    // Each mark is decided on its own: <27> changes only if the document has U+2019, and <28> only
    // if it has U+201D. If the document also has U+02BC, the map may be right as it stands, so it
    // is kept. The family name has to end after "Inter", apart from a style or our own
    // "InterVariable"; "InterTight" is another family.
    Case const cases[] = {
        { "right single quotation mark only", "ABCDEF+Inter-Regular", { 'a', 0x2019 },
            "3 beginbfchar\n<27> <2019>\n<28> <02EE>\n<41> <0041>\nendbfchar\n" },
        { "both quotation marks", "Inter_Bold", { 0x2019, 0x201D },
            "3 beginbfchar\n<27> <2019>\n<28> <201D>\n<41> <0041>\nendbfchar\n" },
        { "our Inter file's own name", "ABCDEF+InterVariable", { 0x201D },
            "3 beginbfchar\n<27> <02BC>\n<28> <201D>\n<41> <0041>\nendbfchar\n" },
        { "the modifier letter typed as well", "ABCDEF+Inter-Regular", { 0x2019, 0x02BC }, std::nullopt },
        { "another family", "ABCDEF+Sora-Regular", { 0x2019 }, std::nullopt },
        { "a family that only begins with Inter", "ABCDEF+InterTight-Regular", { 0x2019 }, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const original = simple_fonts_pdf({ c.font }, text_map);
        auto const repaired = pdf_text::repair(original, c.characters, OtherFamilies::No);
        ASSERT_THAT(repaired, IsOk());
        if (!c.mappings) {
            // No change has to mean the very same bytes, with no empty update appended.
            EXPECT_EQ(*repaired, original);
            continue;
        }
        expect_sound_update(original, *repaired);
        EXPECT_EQ(stream_of(*repaired, 5), cmap(*c.mappings));
    }
}

TEST(PdfTextRepair, RepairsAMapThatSeveralFontsShareOnce)
{
    // An Inter font and an Instrument Serif font share object 6: each font's fix is kept, in one
    // new revision.
    auto objects = pdf_fixtures::page_with_fonts(2);
    // This font has no BaseFont and gets its name from descriptor 7. The glyph name /g108 at code
    // 1 is hexadecimal and leads to glyph 0x108, the "ffi" of Instrument Serif.
    objects.push_back("<< /Type /Font /Subtype /Type3 /FontDescriptor 7 0 R /Encoding << /Differences [1 /g108] >> "
                      "/ToUnicode 6 0 R >>");
    objects.push_back("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Inter-Regular /ToUnicode 6 0 R >>");
    objects.push_back(stream(cmap("2 beginbfchar\n<01> <0000>\n<27> <02BC>\nendbfchar\n")));
    objects.push_back("<< /Type /FontDescriptor /FontName /InstrumentSerif-Regular >>");
    auto const original = pdf_fixtures::build(objects);
    auto const repaired = pdf_text::repair(original, { 0x2019 }, OtherFamilies::Yes);
    ASSERT_THAT(repaired, IsOk());
    expect_sound_update(original, *repaired);
    // Code 01 is fixed for the first font and code 27 for the second. If the second fix started
    // again from the original map, the first would be lost.
    EXPECT_EQ(stream_of(*repaired, 6), cmap("2 beginbfchar\n<01> <006600660069>\n<27> <2019>\nendbfchar\n"));
}

// A PDF with one Type 3 font named by its descriptor, with the given Differences.
std::string type3_pdf(std::string_view differences, std::string_view text_map)
{
    // The single font is object 4, its map 5 and its descriptor 6, and the font can only be named
    // through that descriptor.
    auto objects = pdf_fixtures::page_with_fonts(1);
    objects.push_back(fmt::format("<< /Type /Font /Subtype /Type3 /FontDescriptor 6 0 R /Encoding << /Type /Encoding "
                                  "/Differences [{}] >> /ToUnicode 5 0 R >>",
        differences));
    objects.push_back(stream(text_map));
    objects.push_back("<< /Type /FontDescriptor /FontName /InstrumentSerif-Regular >>");
    return pdf_fixtures::build(objects);
}

TEST(PdfTextRepair, KeysType3FontsByTheirGlyphNames)
{
    auto const glyphs = pdf_text::ligatures("InstrumentSerif-Regular").value();
    // Spells a glyph's text as uppercase UTF-16 hex, the way the repaired map writes it, so the
    // expected values come from the metadata and need not be typed in here.
    auto const text_of = [&](uint32_t glyph) {
        std::string units;
        auto const& text = glyphs.at(glyph);
        for (size_t at = 0; at < text.size();) {
            // Moves `at` past the character it reads, which is why the loop has no step of its
            // own.
            auto const c = utf::decode(text, at);
            // Above the BMP the character is split into a surrogate pair: U+1F600 gives 0xD800 +
            // 0x3D = D83D and 0xDC00 + 0x200 = DE00. The low half needs no subtraction, as 0x10000
            // leaves the lowest ten bits alone.
            units += c >= 0x10000 ? fmt::format("{:04X}{:04X}", 0xD800 + ((c - 0x10000) >> 10), 0xDC00 + (c & 0x3FF))
                                  : fmt::format("{:04X}", uint32_t(c));
        }
        return units;
    };
    auto const text_map = cmap("4 beginbfchar\n<0A> <0000>\n<0B> <0000>\n<28> <0000>\n<29> <0000>\nendbfchar\n");
    // Codes in Differences are decimal and count up from the last number given: 10 and 11 (<0A>,
    // <0B>) are glyphs 0x1A and 0x1B, and 40 (<28>) is glyph 2. Code <29> has no name, so its
    // U+0000 stays.
    auto const original = type3_pdf("10 /g1A /g1B 40 /g2", text_map);
    auto const repaired = pdf_text::repair(original, k_no_characters, OtherFamilies::Yes);
    ASSERT_THAT(repaired, IsOk());
    expect_sound_update(original, *repaired);
    EXPECT_EQ(stream_of(*repaired, 5),
        cmap(fmt::format("4 beginbfchar\n<0A> <{}>\n<0B> <{}>\n<28> <{}>\n<29> <0000>\nendbfchar\n", text_of(0x1A),
            text_of(0x1B), text_of(0x2))));

    struct Case {
        std::string_view name;
        std::string_view differences;
        std::string_view error;
    };
    // Glyph names must be "g" and a hexadecimal id. The two code limits differ: 256 is refused as
    // a starting number, whereas "255 /g1 /g2" starts validly and fails at the second name, which
    // would get code 256.
    Case const cases[] = {
        { "a glyph name of another writer", "1 /space", "Unexpected generated glyph name" },
        { "a bare g", "1 /g", "Cannot read an empty hexadecimal number" },
        { "a name that is not hex", "1 /gXY", "Invalid hexadecimal number \"XY\"" },
        { "a code of 256", "256 /g1", "Invalid generated Type 3 code" },
        { "names past code 255", "255 /g1 /g2", "Generated Type 3 code overflow" },
        { "a negative code", "-1 /g1", "Type 3 code -1 is negative" },
        { "a string among the names", "1 (g1)", "Type 3 glyph name is not a name" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(pdf_text::repair(type3_pdf(c.differences, text_map), k_no_characters, OtherFamilies::Yes),
            FailsWith(c.error));
    }
}

TEST(PdfTextRepair, ReportsTextMapsItCannotRead)
{
    // Puts a long "%" comment line before a valid block. The newline comes on top of `size`, so
    // the result is size + 1 bytes: MAX_CMAP_BYTES - 1 gives a map exactly at the limit, and
    // MAX_CMAP_BYTES one that is a byte over.
    auto const padded = [](size_t size) {
        auto const mappings = std::string("1 beginbfchar\n<27> <02BC>\nendbfchar\n");
        return std::string(size - mappings.size(), '%') + "\n" + mappings;
    };
    // Decoded content up to 2 MiB is read; one byte more is refused.
    auto const at_limit = simple_fonts_pdf({ "Inter-Regular" }, padded(pdf_text::MAX_CMAP_BYTES - 1));
    EXPECT_THAT(pdf_text::repair(at_limit, { 0x2019 }, OtherFamilies::No), IsOk());
    auto const over = simple_fonts_pdf({ "Inter-Regular" }, padded(pdf_text::MAX_CMAP_BYTES));
    EXPECT_THAT(pdf_text::repair(over, { 0x2019 }, OtherFamilies::No),
        FailsWith("Text map 5 0 R is larger than 2097152 bytes"));

    auto objects = pdf_fixtures::page_with_fonts(1);
    objects.push_back("<< /Type /Font /Subtype /TrueType /BaseFont /Inter-Regular /ToUnicode 5 0 R >>");
    // Object 5 exists but is a plain dictionary, so the reference resolves and the failure is
    // about its type.
    objects.push_back("<< /Not /AStream >>");
    EXPECT_THAT(pdf_text::repair(pdf_fixtures::build(objects), { 0x2019 }, OtherFamilies::No),
        FailsWith("Text map 5 0 R is not a stream"));

    auto const incomplete = simple_fonts_pdf({ "Inter-Regular" }, "1 beginbfchar\n<27> <02BC>\n");
    EXPECT_THAT(pdf_text::repair(incomplete, { 0x2019 }, OtherFamilies::No), FailsWith("Incomplete generated CMap"));
    // The three good lines take 14 + 12 + 10 = 36 bytes, so the bad byte has offset 36, counted
    // from 0. It stands after the end line, which shows that text outside the mappings is checked
    // too.
    auto const not_utf8 = simple_fonts_pdf({ "Inter-Regular" }, "1 beginbfchar\n<27> <02BC>\nendbfchar\n\xff\n");
    EXPECT_THAT(pdf_text::repair(not_utf8, { 0x2019 }, OtherFamilies::No), FailsWith("invalid UTF-8 at byte 36"));
}

TEST(PdfTextRepair, PassesOverFontsItCannotName)
{
    // Four fonts take objects 4 to 7, so the map they refer to is object 8.
    auto objects = pdf_fixtures::page_with_fonts(4);
    // A font whose BaseFont is not a name, one whose descriptor is no reference, one whose text map
    // is no reference, and a descendant CID font without a text map.
    objects.push_back("<< /Type /Font /BaseFont (Inter-Regular) /ToUnicode 8 0 R >>");
    objects.push_back("<< /Type /Font /FontDescriptor << /FontName /Inter-Regular >> /ToUnicode 8 0 R >>");
    objects.push_back("<< /Type /Font /BaseFont /Inter-Regular /ToUnicode << >> >>");
    objects.push_back("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Inter-Regular >>");
    // With U+2019 in the document this map would be changed as soon as one font counted as Inter
    // with this map, so getting the original bytes back proves that all four were passed over
    // without an error.
    objects.push_back(stream(cmap("1 beginbfchar\n<27> <02BC>\nendbfchar\n")));
    auto const original = pdf_fixtures::build(objects);
    auto const repaired = pdf_text::repair(original, { 0x2019 }, OtherFamilies::Yes);
    ASSERT_THAT(repaired, IsOk());
    EXPECT_EQ(*repaired, original);
}

}
