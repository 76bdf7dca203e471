/*
 * Checks the path from a document's text nodes to the fonts they ask for, and the records kept
 * about installed and bundled fonts. FontRequest::from_node reads one node, font_requests walks a
 * tree into pairs of path and request, document_font_requests does this for the roots of a
 * document, and distinct_requests drops the paths. One test compares the requests of edited
 * documents with those of a fresh parse. The last tests hold the catalogue's order, storage and
 * digests fixed.
 */
#include "document/document.h"
#include "document/expansion.h"
#include "foundation/crypto.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "render/fonts/bundled_fonts.h"
#include "render/fonts/fonts.h"
#include "render/fonts/library_fonts.h"
#include "support/matchers.h"

#include <algorithm>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using render::CollectedRequests;
using render::FontRequest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Throws on a bad literal, so that a typo in a test's JSON ends the test with the parser's own
// message.
json::Value parse_json(std::string_view text)
{
    auto value = json::read_strict(text);
    if (value.is_error())
        throw std::runtime_error("bad JSON in test: " + value.error().full_text());
    return value.release_value();
}

// Throws as parse_json does, since a function that returns a Document cannot use ASSERT.
Document parse_document(std::string_view text)
{
    auto document = Document::from_bytes("/tmp/fonts-test.lumo", std::string(text));
    if (document.is_error())
        throw std::runtime_error("bad document in test: " + document.error().full_text());
    return document.release_value();
}

TEST(FontRequests, ReadTheFontKeysOfANode)
{
    struct Case {
        std::string_view name;
        std::string_view data;
        // Family, weight and italic, in that order. Sora, 400 and upright are what a node gets for
        // keys it leaves out.
        FontRequest request;
    };
    // A weight string that is neither a known lowercase name nor a whole signed 32-bit number
    // gives -1. A signed 64-bit integer is cut to its low 32 bits. Floats, booleans and larger
    // integers give 400, as if the key were absent. 4294967696 is 2^32 + 400, so its result looks
    // like the default; 2^32 + 5 giving 5 tells the two apart. The low bits of 2^63 are 0, so the
    // 400 there is the default. The smallest value is written as a subtraction so that its
    // literals fit an int.
    std::vector<Case> const cases = {
        { "no font keys", R"({"type": "text"})", { "Sora", 400, false } },
        { "family kept as written", R"({"fontFamily": "inter  Tight"})", { "inter  Tight", 400, false } },
        { "family not a string", R"({"fontFamily": 3})", { "Sora", 400, false } },
        { "light", R"({"fontWeight": "light"})", { "Sora", 300, false } },
        { "normal", R"({"fontWeight": "normal"})", { "Sora", 400, false } },
        { "medium", R"({"fontWeight": "medium"})", { "Sora", 500, false } },
        { "semibold", R"({"fontWeight": "semibold"})", { "Sora", 600, false } },
        { "bold", R"({"fontWeight": "bold"})", { "Sora", 700, false } },
        { "names are lowercase only", R"({"fontWeight": "SemiBold"})", { "Sora", -1, false } },
        { "Bold", R"({"fontWeight": "Bold"})", { "Sora", -1, false } },
        { "digits then letters", R"({"fontWeight": "700px"})", { "Sora", -1, false } },
        { "digits", R"({"fontWeight": "650"})", { "Sora", 650, false } },
        { "plus sign", R"({"fontWeight": "+700"})", { "Sora", 700, false } },
        { "minus sign", R"({"fontWeight": "-5"})", { "Sora", -5, false } },
        { "sign alone", R"({"fontWeight": "-"})", { "Sora", -1, false } },
        { "empty", R"({"fontWeight": ""})", { "Sora", -1, false } },
        { "blank", R"({"fontWeight": " 400"})", { "Sora", -1, false } },
        { "largest 32-bit", R"({"fontWeight": "2147483647"})", { "Sora", 2147483647, false } },
        { "smallest 32-bit", R"({"fontWeight": "-2147483648"})", { "Sora", -2147483647 - 1, false } },
        { "past 32 bits", R"({"fontWeight": "2147483648"})", { "Sora", -1, false } },
        { "integer", R"({"fontWeight": 650})", { "Sora", 650, false } },
        { "negative integer", R"({"fontWeight": -3})", { "Sora", -3, false } },
        { "integer past 32 bits keeps its low bits", R"({"fontWeight": 4294967696})", { "Sora", 400, false } },
        { "low bits of 2^32 + 5", R"({"fontWeight": 4294967301})", { "Sora", 5, false } },
        { "unsigned past 2^63", R"({"fontWeight": 9223372036854775808})", { "Sora", 400, false } },
        { "float", R"({"fontWeight": 650.0})", { "Sora", 400, false } },
        { "exponent", R"({"fontWeight": 7e2})", { "Sora", 400, false } },
        { "boolean", R"({"fontWeight": true})", { "Sora", 400, false } },
        { "italic", R"({"fontStyle": "italic"})", { "Sora", 400, true } },
        { "oblique is upright", R"({"fontStyle": "oblique"})", { "Sora", 400, false } },
        { "Italic is upright", R"({"fontStyle": "Italic"})", { "Sora", 400, false } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The node has no children, so the request must come from its own data alone.
        EXPECT_EQ(FontRequest::from_node(Node { "n", parse_json(c.data), {} }), c.request);
    }
}

TEST(FontRequests, OrderByFamilyBytesThenWeightThenUprightFirst)
{
    // The values are listed out of order, so the order below comes from the comparison alone.
    // Bytes are compared without folding case, which puts "B" (66) before "a" (97). Weight -1
    // sorts below the real weights, and upright comes before italic because false is less than
    // true.
    std::set<FontRequest> const requests = {
        { "b", 100, false },
        { "a", 700, true },
        { "a", 700, false },
        { "B", 900, false },
        { "a", -1, false },
    };
    EXPECT_THAT(requests,
        ElementsAre(FontRequest { "B", 900, false }, FontRequest { "a", -1, false }, FontRequest { "a", 700, false },
            FontRequest { "a", 700, true }, FontRequest { "b", 100, false }));
    // This must be the same text that render::alias_key makes, because the registry finds faces by
    // it.
    EXPECT_EQ((FontRequest { "Inter", 400, false }).alias_key(), "Inter|400|false");
    EXPECT_EQ((FontRequest { "IBM Plex Mono", -1, true }).alias_key(), "IBM Plex Mono|-1|true");
}

TEST(FontRequests, TextNodesAndTheirStyledRunsGivePairsPerPath)
{
    // The rectangle names a font but is no text node, so it asks for nothing, while the disabled
    // text still does. The bold run takes Inter from its node and changes only the weight to 700.
    // In the result "hidden" precedes "title" because pairs are ordered by path first.
    auto const root = document::expand(parse_document(R"({"version": "2.8", "children": [
        {"id": "frame", "type": "frame", "children": [
            {"id": "title", "type": "text", "content": "Hello world", "fontFamily": "Inter",
             "metadata": {"tessary": {"inlineStyles": [{"start": 0, "end": 5, "style": {"fontWeight": "bold"}},
                                                       {"start": 6, "end": 11, "style": {"underline": true}}]}}},
            {"id": "rect", "type": "rectangle", "fontFamily": "Ignored"},
            {"id": "hidden", "type": "text", "content": "x", "enabled": false, "fontStyle": "italic"}
        ]}
    ]})"),
        "frame");
    ASSERT_THAT(root, IsOk());
    CollectedRequests requests;
    ASSERT_THAT(render::font_requests(root.value(), requests), IsOk());
    // The underlined run asks for the node's own font again; the set keeps it once.
    EXPECT_THAT(requests,
        ElementsAre(std::pair { std::string("hidden"), FontRequest { "Sora", 400, true } },
            std::pair { std::string("title"), FontRequest { "Inter", 400, false } },
            std::pair { std::string("title"), FontRequest { "Inter", 700, false } }));
}

TEST(FontRequests, AMalformedRunEndsTheWalkKeepingEarlierPairs)
{
    // The run in a/t2 ends at 9, past the three characters of its content. The node's own request
    // is stored before its runs are read, so a/t2 still has a pair, but the walk stops there and
    // does not reach a/t3.
    auto const node = Node { "a", parse_json(R"({"type": "frame"})"),
        {
            Node { "a/t1", parse_json(R"({"type": "text", "content": "ok"})"), {} },
            Node { "a/t2",
                parse_json(
                    R"({"type": "text", "content": "abc", "metadata": {"tessary": {"inlineStyles": [{"start": 2, "end": 9, "style": {}}]}}})"),
                {} },
            Node { "a/t3", parse_json(R"({"type": "text", "content": "later"})"), {} },
        } };
    CollectedRequests requests;
    EXPECT_TRUE(render::font_requests(node, requests).is_error());
    // None of these nodes has a font key, so this also holds a default FontRequest equal to the
    // one from_node gives for such a node.
    EXPECT_THAT(requests,
        ElementsAre(
            std::pair { std::string("a/t1"), FontRequest {} }, std::pair { std::string("a/t2"), FontRequest {} }));
}

TEST(FontRequests, DocumentRequestsSkipWhatCannotBeWalked)
{
    struct Case {
        std::string_view name;
        std::string_view document;
        std::vector<std::pair<std::string, FontRequest>> requests;
    };
    // Here an error ends only the root it occurs in. In the last case the run ends at 5 in a text
    // of one character: "t" keeps its own pair, "u" after it is lost, and the next root "good" is
    // still walked.
    std::vector<Case> const cases = {
        { "no children", R"({"version": "2.8", "children": []})", {} },
        { "roots in path order", R"({"version": "2.8", "children": [
            {"id": "z", "type": "text", "content": "a", "fontFamily": "Geist"},
            {"id": "b", "type": "text", "content": "b", "fontWeight": 300}]})",
            { { "b", { "Sora", 300, false } }, { "z", { "Geist", 400, false } } } },
        { "a malformed run drops only its own root's later pairs", R"({"version": "2.8", "children": [
            {"id": "bad", "type": "frame", "children": [
                {"id": "t", "type": "text", "content": "a", "fontFamily": "Lora",
                 "metadata": {"tessary": {"inlineStyles": [{"start": 0, "end": 5, "style": {}}]}}},
                {"id": "u", "type": "text", "content": "b"}]},
            {"id": "good", "type": "text", "content": "c", "fontFamily": "Anton"}]})",
            { { "good", { "Anton", 400, false } }, { "t", { "Lora", 400, false } } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const requests = render::document_font_requests(parse_document(c.document));
        // Copying into a vector makes the comparison check the order too: the roots "z" and "b"
        // must come out as "b", then "z".
        EXPECT_EQ(std::vector(requests.begin(), requests.end()), c.requests);
    }
}

TEST(FontRequests, DistinctRequestsDropThePaths)
{
    // Two paths ask for the same Inter face, which must come out once.
    CollectedRequests const requests
        = { { "a", { "Inter", 400, false } }, { "b", { "Inter", 400, false } }, { "b", { "Anton", 400, true } } };
    EXPECT_THAT(render::distinct_requests(requests),
        ElementsAre(FontRequest { "Anton", 400, true }, FontRequest { "Inter", 400, false }));
}

// The requests an edited document takes from the one it was edited from are those a fresh parse of
// its text finds, whatever the edit changed: a slide, the slides' order, a component that an
// instance on another slide shows, or the variables a text's font is bound to; and what the edit
// newly asks for is what the two fresh walks tell apart.
TEST(FontRequests, AnEditedDocumentAsksForWhatItsTextParsedAfreshAsksFor)
{
    // Each slide asks for a different font: Geist, Anton through the variable, and Sora 700. When
    // the variables case sets display to Sora, "bt" changes its request although no slide's JSON
    // has changed.
    auto const original = parse_document(R"({"version": "2.8",
        "variables": {"display": {"value": "Anton"}},
        "children": [
        {"id": "a", "type": "frame", "children": [
            {"id": "at", "type": "text", "content": "First", "fontFamily": "Geist"}]},
        {"id": "b", "type": "frame", "children": [
            {"id": "bt", "type": "text", "content": "Second", "fontFamily": "$display"}]},
        {"id": "c", "type": "frame", "children": [
            {"id": "ct", "type": "text", "content": "Third", "fontWeight": 700}]}]})");
    // Slide "s" shows the card only through its ref, so a new font in the card changes what "s"
    // asks for while its own JSON stays the same.
    auto const with_component = parse_document(R"({"version": "2.8", "children": [
        {"id": "card", "type": "frame", "reusable": true, "children": [
            {"id": "label", "type": "text", "content": "Card", "fontFamily": "Lora"}]},
        {"id": "s", "type": "frame", "children": [{"id": "use", "type": "ref", "ref": "card"}]}]})");
    auto const json = [](std::string_view text) { return parse_json(text); };
    auto const slides = [](Document const& document) { return document.value()["children"]; };
    // Returns a slide with the patch's members laid over its first child. Each call of with gives
    // a new value, so the document the slide came from keeps its old content for the comparisons
    // later.
    auto const text_of = [&](Document const& document, size_t slide, std::string_view patch) {
        auto const frame = slides(document)[slide];
        auto const text = frame["children"][size_t(0)];
        auto patched = text;
        // Kept in a variable so that it outlives the loop; a temporary inside the loop's range
        // could be gone before its members are read.
        auto const members = json(patch);
        for (auto const& member : members.as_object())
            patched = patched.with(member.key, member.value);
        return frame.with("children", frame["children"].with_item(0, patched));
    };
    // Replaces only the children; the version and the variables stay those of the given document.
    auto const with_slides = [&](Document const& document, std::vector<json::Value> items) {
        return document.value().with("children", json::Value::array(std::move(items)));
    };
    auto const slide = [&](size_t i) { return slides(original)[i]; };
    // Inter italic occurs nowhere in the original, so this slide always introduces a request. One
    // case gives it the id "b", which shows that a slide's requests must not be taken over just
    // because the id is the same.
    auto const added = json(R"({"id": "n", "type": "frame", "children": [
        {"id": "nt", "type": "text", "content": "New", "fontFamily": "Inter", "fontStyle": "italic"}]})");
    struct Case {
        std::string_view name;
        // A reference, so cases built on one document share that object, along with any requests
        // already made for it. The documents must outlive the table.
        Document const& from;
        json::Value value;
    };
    std::vector<Case> const cases = {
        { "a slide's text changed", original,
            with_slides(original, { slide(0), text_of(original, 1, R"({"content": "Other"})"), slide(2) }) },
        { "a slide's font changed", original,
            with_slides(original, { text_of(original, 0, R"({"fontFamily": "Lora"})"), slide(1), slide(2) }) },
        { "a styled run added", original,
            with_slides(original,
                { text_of(original, 0,
                      R"({"metadata": {"tessary": {"inlineStyles": [
                          {"start": 0, "end": 2, "style": {"fontWeight": 300}}]}}})"),
                    slide(1), slide(2) }) },
        { "a slide added", original, with_slides(original, { slide(0), added, slide(1), slide(2) }) },
        { "a slide removed", original, with_slides(original, { slide(1), slide(2) }) },
        { "the slides reordered", original, with_slides(original, { slide(2), slide(0), slide(1) }) },
        { "a slide replaced by another of its id", original,
            with_slides(original, { slide(0), added.with("id", json::Value("b")), slide(2) }) },
        { "the variables changed", original,
            original.value().with("variables", json("{\"display\": {\"value\": \"Sora\"}}")) },
        { "a component changed", with_component,
            with_slides(with_component,
                { text_of(with_component, 0, R"({"fontFamily": "Geist"})"), slides(with_component)[1] }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The original's requests are made first, so that the edit has requests to take.
        (void)render::document_distinct_requests(c.from);
        auto const edited = Document::check_edited(c.from, c.value);
        // A failed ASSERT leaves the whole test, so the cases after it do not run.
        ASSERT_TRUE(edited.is_ok()) << edited.error().full_text();
        auto const text = json::write_compact(c.value);
        auto const written = edited.value().with_source(text);
        ASSERT_TRUE(written.is_ok()) << written.error().full_text();
        // Parsing the written text again gives a document with no link to the earlier one, so its
        // requests come from a full walk. Both results below are measured against it.
        auto const fresh_requests = render::document_font_requests(parse_document(text));
        EXPECT_EQ(*render::document_distinct_requests(written.value()), render::distinct_requests(fresh_requests));
        auto const earlier_requests = render::document_font_requests(c.from);
        // Whole pairs are compared before the path is dropped, so a font already used elsewhere
        // still counts when a new path asks for it. When "at" goes from Geist to Lora, its pair
        // with Lora is new and Lora is introduced. Reordering slides makes no new pair, so the set
        // stays empty.
        std::set<FontRequest> introduced;
        for (auto const& pair : fresh_requests) {
            if (!earlier_requests.contains(pair))
                introduced.insert(pair.second);
        }
        EXPECT_EQ(render::introduced_requests(c.from, written.value()), introduced);
        // An edit of the edited document takes from it in turn.
        auto const again = Document::check_edited(written.value(), original.value());
        ASSERT_TRUE(again.is_ok()) << again.error().full_text();
        // The second edit always puts back the original's value. In the component case this
        // replaces every slide, so nothing of the previous document may linger. It is asked
        // without a with_source call, so the requests must be right before one.
        EXPECT_EQ(*render::document_distinct_requests(again.value()),
            render::distinct_requests(
                render::document_font_requests(parse_document(json::write_compact(original.value())))));
    }
}

TEST(FontRequests, MissingFaceErrorNamesTheLayer)
{
    FontRequest const request { "Roboto", 500, true };
    // The message gives the layer's name and then its path in brackets, and spells the slant as
    // "italic" or "regular".
    EXPECT_EQ(render::missing_face_error(Node { "card/title", parse_json(R"({"name": "Headline"})"), {} }, request)
                  .full_text(),
        "Font unavailable on layer \"Headline\" (card/title). Install Roboto (weight 500, italic) or choose another "
        "font.");
    // A name that is not a string is passed over, and the path stands in both places.
    EXPECT_EQ(render::missing_face_error(Node { "t", parse_json(R"({"name": 3})"), {} }, { "Roboto", 400, false })
                  .full_text(),
        "Font unavailable on layer \"t\" (t). Install Roboto (weight 400, regular) or choose another font.");
}

TEST(InstalledFonts, WriteTheirRecordInKeyOrder)
{
    render::InstalledFont const font { "Helvetica Neue", 400, "regular", "HelveticaNeue", std::string(64, 'a') };
    // The keys come out in byte order, not in the order of the fields, so the text of a record
    // depends only on its values.
    EXPECT_EQ(json::write_compact(font.to_json()),
        R"({"family":"Helvetica Neue","postScriptName":"HelveticaNeue","sha256":")" + std::string(64, 'a')
            + R"(","style":"regular","weight":400})");
    render::InstalledFont nameless = font;
    // The PostScript name is optional; without one the record must give a default json::Value, not
    // an empty string.
    nameless.postscript_name.reset();
    EXPECT_EQ(nameless.to_json()["postScriptName"], json::Value());
}

TEST(InstalledFonts, OrderByFamilyWeightStyleNameAndDigest)
{
    // Each field decides at least one place: family, weight, style, name and digest in turn. The
    // font without a name comes before the named ones although its digest "9" is the largest,
    // because an empty optional sorts first and the name is compared before the digest.
    std::set<render::InstalledFont> const fonts = {
        { "B", 400, "regular", "B", "1" },
        { "A", 700, "regular", "A", "1" },
        { "A", 400, "regular", "A", "2" },
        { "A", 400, "regular", std::nullopt, "9" },
        { "A", 400, "italic", "A", "1" },
        { "A", 400, "regular", "A", "1" },
    };
    // Each font is flattened to one line so that a failure prints readably; a dash marks a missing
    // name.
    std::vector<std::string> order;
    for (auto const& font : fonts)
        order.push_back(fmt::format(
            "{} {} {} {} {}", font.family, font.weight, font.style, font.postscript_name.value_or("-"), font.sha256));
    EXPECT_THAT(order,
        ElementsAre("A 400 italic A 1", "A 400 regular - 9", "A 400 regular A 1", "A 400 regular A 2",
            "A 700 regular A 1", "B 400 regular B 1"));
    // One record is written for each font in the set.
    EXPECT_EQ(render::to_json(fonts).size(), fonts.size());
}

TEST(FontCatalog, ListsEngineFilesThenLibraryFiles)
{
    auto const catalog = render::font_catalog();
    // This count is also the index of the first library row, and the checks below use it as the
    // boundary.
    size_t engine_files = 0;
    for (auto const& engine : render::engine_faces())
        engine_files += engine.files.size();
    // Asserted because the fixed indexes below need at least this many rows.
    ASSERT_EQ(catalog.size(), engine_files + library_fonts::files().size());
    // Sora's cuts, Inter, JetBrains Mono's and Caveat's cuts, both Newsreader styles, three IBM
    // Plex Mono and two Instrument Serif files.
    EXPECT_EQ(engine_files, 40u);
    EXPECT_EQ(catalog.front().family, "Sora");
    EXPECT_EQ(catalog.front().file, "Sora-Bold.ttf");
    // Index 8 depends on the number of Sora files listed first, so adding a Sora cut moves this
    // row and the total of 40.
    EXPECT_EQ(catalog[8].file, "Inter[opsz,wght].ttf");
    EXPECT_EQ(catalog[engine_files - 1].file, "InstrumentSerif-Italic.ttf");
    EXPECT_EQ(catalog[engine_files].family, "Anton");
    EXPECT_EQ(catalog[engine_files].file, "anton-Anton-Regular.ttf");
    EXPECT_EQ(catalog.back().file, "spacemono-SpaceMono-Regular.ttf");
    // The engine file and the library file of the same face are separate rows over the same bytes.
    auto const library_inter = std::find_if(catalog.begin(), catalog.end(),
        [](render::CatalogFile const& row) { return row.file == "inter-Inter[opsz,wght].ttf"; });
    ASSERT_NE(library_inter, catalog.end());
    EXPECT_EQ(library_inter->family, "Inter");
    // Equal addresses, not just equal contents, show that the font is held in memory once.
    EXPECT_EQ(catalog[8].bytes.data(), library_inter->bytes.data());
    // A second call must give the same storage, so the catalogue is not built anew for each
    // caller.
    EXPECT_EQ(render::font_catalog().data(), catalog.data());
}

TEST(FontCatalog, DigestOfEveryFileIsTheSha256OfItsBytes)
{
    auto const& digests = render::font_digest();
    // Digests are found by file name. Equal counts, with each row found below, mean that no two
    // rows share a name, or one digest would have taken the other's place. The engine's and the
    // library's Inter files therefore have two entries with the same digest.
    EXPECT_EQ(digests.size(), render::font_catalog().size());
    for (auto const& row : render::font_catalog()) {
        SCOPED_TRACE(row.file);
        auto const found = digests.find(row.file);
        ASSERT_NE(found, digests.end());
        EXPECT_EQ(found->second,
            crypto::sha256_hex(std::string_view(reinterpret_cast<char const*>(row.bytes.data()), row.bytes.size())));
    }
}

}
