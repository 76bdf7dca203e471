/*
 * Writes pages to PDF and reads the bytes back to check them. Most tests lay out a document, pass
 * the pages through a helper that also runs a checker over the output, and turn the bytes into
 * plain structs of page boxes, transforms, links, image filters and document information. Refused
 * input goes straight to the renderer instead, since the helper insists on success. Further tests
 * check the placement arithmetic, the letters that glyphs map to, and the summary of a document's
 * text and font families.
 */
#include "foundation/json_reader.h"
#include "render/drawing/display_list.h"
#include "render/images/image_files.h"
#include "render/output/pdf.h"
#include "render/page/page_layout.h"
#include "render/page/pages.h"
#include "render/pdf/pdf_fixtures.h"
#include "render/pdf/pdf_reader.h"
#include "support/files.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <cctype>
#include <cmath>
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <string>
#include <vector>

namespace {

// One page as qpdf reads it back: its MediaBox, the operands of its content's "cm" operators in
// order, and its link annotations.
struct ReadPage {
    // Left, bottom, right and top in points, so with a corner at 0, 0 the last two are the sheet's
    // width and height.
    std::vector<double> media_box;
    std::vector<std::vector<double>> transforms;
    struct Link {
        // Left, bottom, right and top, measured from the bottom of the page, unlike layout
        // coordinates, which run down from the top.
        std::vector<double> rect;
        std::string uri;
    };
    std::vector<Link> links;
    // Names of the content's image XObjects' filters ("/DCTDecode", "/FlateDecode").
    std::vector<std::string> image_filters;
};

struct ReadDocument {
    std::vector<ReadPage> pages;
    std::string title;
    std::string creator;
    std::string producer;
    std::string creation_date;
};

// Reads the operands of a content stream's "cm" operators.
class Transforms : public QPDFObjectHandle::ParserCallbacks {
public:
    explicit Transforms(std::vector<std::vector<double>>& out)
        : m_out(out)
    {
    }
    void handleObject(QPDFObjectHandle object) override
    {
        if (object.isNumber()) {
            m_operands.push_back(object.getNumericValue());
            return;
        }
        // The gathered numbers are kept only for "cm" and dropped after any other object, so
        // operands never leak into the next operator: "1 0 0 -1 0 300 cm" yields those six
        // numbers.
        if (object.isOperator() && object.getOperatorValue() == "cm")
            m_out.push_back(m_operands);
        m_operands.clear();
    }
    void handleEOF() override { }

private:
    std::vector<std::vector<double>>& m_out;
    std::vector<double> m_operands;
};

std::vector<double> numbers(QPDFObjectHandle array)
{
    std::vector<double> out;
    for (int i = 0; i < array.getArrayNItems(); ++i)
        out.push_back(array.getArrayItem(i).getNumericValue());
    return out;
}

// Walks nested resources as well, because an image may sit inside a form and not directly on the
// page. Names are visited in sorted order, not drawing order, and an object listed under two names
// counts twice. An image's soft mask hangs on the image itself and is not listed.
void collect_image_filters(QPDFObjectHandle resources, std::vector<std::string>& out)
{
    if (!resources.isDictionary() || !resources.hasKey("/XObject"))
        return;
    auto objects = resources.getKey("/XObject");
    for (auto const& key : objects.getKeys()) {
        auto object = objects.getKey(key);
        auto dictionary = object.getDict();
        if (dictionary.getKey("/Subtype").isNameAndEquals("/Image")) {
            auto filter = dictionary.getKey("/Filter");
            // A filter that is missing or given as an array becomes an empty string, so the list
            // keeps one entry per image.
            out.push_back(filter.isName() ? filter.getName() : std::string());
        } else if (dictionary.hasKey("/Resources")) {
            collect_image_filters(dictionary.getKey("/Resources"), out);
        }
    }
}

ReadDocument read_pdf(std::string const& bytes)
{
    QPDF pdf;
    // This only keeps warnings from being printed; they are still recorded, and the check at the
    // end of the function depends on that.
    pdf.setSuppressWarnings(true);
    // qpdf reads from the caller's buffer without copying it, so the bytes must live as long as
    // the QPDF object. The returned document holds only plain values and can outlive both.
    pdf.processMemoryFile("output.pdf", bytes.data(), bytes.size());
    ReadDocument document;
    auto info = pdf.getTrailer().getKey("/Info");
    // A missing key gets a marker of its own, so that a test can tell it from a key with an empty
    // value.
    auto const text
        = [&](char const* key) { return info.hasKey(key) ? info.getKey(key).getUTF8Value() : std::string("(absent)"); };
    document.title = text("/Title");
    document.creator = text("/Creator");
    document.producer = text("/Producer");
    document.creation_date = text("/CreationDate");
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        ReadPage read;
        read.media_box = numbers(page.getObjectHandle().getKey("/MediaBox"));
        // It writes into read.transforms by reference, so parsing has to finish before the page is
        // moved into the document.
        Transforms transforms(read.transforms);
        page.parseContents(&transforms);
        for (auto& annotation : page.getAnnotations("/Link")) {
            auto const rect = annotation.getRect();
            read.links.push_back({ { rect.llx, rect.lly, rect.urx, rect.ury },
                annotation.getObjectHandle().getKey("/A").getKey("/URI").getStringValue() });
        }
        collect_image_filters(page.getObjectHandle().getKey("/Resources"), read.image_filters);
        document.pages.push_back(std::move(read));
    }
    // Everything read was well formed (a duplicated key, an object out of place…).
    EXPECT_FALSE(pdf.anyWarnings());
    return document;
}

render::Page page_of(Document const& document, std::string_view root = "root")
{
    auto page = pages::renderer().layout(document, root);
    VERIFY(page.is_ok());
    return page.release_value();
}

// The gradient matters: it is drawn through the page's placement, which leaves a "cm" operator for
// the placement test to read.
render::Page frame_page(float width, float height)
{
    return page_of(pages::root(R"({"id": "root", "type": "frame", "width": )" + std::to_string(width)
        + R"(, "height": )" + std::to_string(height)
        + R"(, "fill": {"type": "gradient", "gradientType": "linear", "colors": [{"color": "#ffcc00", "position": 0},
        {"color": "#3366ff", "position": 1}]}})"));
}

// The default paper gives a sheet of the page's own size, so tests that do not care about paper
// can compare in layout units.
std::string pdf(
    std::vector<render::Page> const& pages, std::string_view paper = "legacy", std::string_view title = "Deck")
{
    auto bytes = pages::renderer().pdf_named(pages, paper, title);
    VERIFY(bytes.is_ok());
    // Every file we write is sound as a checker reads it, without repair or warning.
    auto const check = pdf_fixtures::qpdf_check(*bytes);
    EXPECT_EQ(check.status, 0) << check.output;
    return bytes.release_value();
}

TEST(PdfOutput, PlacesEachRootOnItsPaper)
{
    struct Case {
        std::string_view name;
        float width, height;
        std::string_view paper;
        double sheet_width, sheet_height;
        // The root's scale and the top-left corner's place on the sheet (from the top); at scale 1
        // the root is drawn with no placement at all.
        double scale, x, y;
    };
    // The scale is the smaller of the two ratios and the page is centred on the other axis. For
    // the slide on a4, 595.2756 / 1920 = 0.31004 and y = (841.8898 - 1080 × 0.31004) / 2 = 253.5.
    // The tall page is bound by height: 841.8898 / 1000 = 0.84189, and x = (595.2756 - 84.189) / 2
    // = 255.543.
    static constexpr Case cases[] = {
        { "a slide on a4", 1920, 1080, "a4", 595.2756, 841.8898, 0.31004, 0, 253.5 },
        { "a slide on letter", 1920, 1080, "letter", 612, 792, 0.31875, 0, 223.9 },
        { "a small square on letter, enlarged to the width", 300, 300, "letter", 612, 792, 2.04, 0, 90 },
        { "a tall page on a4, centred across", 100, 1000, "a4", 595.2756, 841.8898, 0.84189, 255.543, 0 },
        { "a small square on legacy, at scale 1", 300, 300, "legacy", 300, 300, 1, 0, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const read = read_pdf(pdf({ frame_page(c.width, c.height) }, c.paper));
        ASSERT_EQ(read.pages.size(), 1u);
        auto const& page = read.pages[0];
        ASSERT_EQ(page.media_box.size(), 4u);
        EXPECT_NEAR(page.media_box[2], c.sheet_width, 1e-3);
        EXPECT_NEAR(page.media_box[3], c.sheet_height, 1e-3);
        // Cairo's first transform turns the sheet's y axis downwards; the root's gradient is drawn
        // through the placement, from the sheet's top-left corner.
        ASSERT_GE(page.transforms.size(), 1u);
        // The sixth operand is compared with itself, so this line fixes the first five exactly and
        // leaves the height to the tolerant check that follows.
        EXPECT_EQ(page.transforms[0], (std::vector<double> { 1, 0, 0, -1, 0, page.transforms[0][5] }));
        EXPECT_NEAR(page.transforms[0][5], c.sheet_height, 1e-3);
        // With no placement there is no second transform to read, so the case ends here.
        if (c.scale == 1) {
            EXPECT_EQ(page.transforms.size(), 1u);
            continue;
        }
        auto const& placement = page.transforms[1];
        ASSERT_EQ(placement.size(), 6u);
        EXPECT_NEAR(placement[0], c.scale, 1e-5);
        EXPECT_EQ(placement[1], 0);
        EXPECT_EQ(placement[2], 0);
        EXPECT_NEAR(placement[3], c.scale, 1e-5);
        EXPECT_NEAR(placement[4], c.x, 0.05);
        EXPECT_NEAR(placement[5], c.y, 0.05);
    }
}

TEST(PdfOutput, ComputesThePlacementInFloats)
{
    auto const a4 = render::sheet_placement(render::Paper::A4, 1920, 1080);
    // The comparisons are exact on purpose: the same steps done in doubles and rounded at the end
    // could differ in the last bit and would show here.
    EXPECT_EQ(a4.sheet_width, 595.2756f);
    EXPECT_EQ(a4.scale, 595.2756f / 1920.0f);
    EXPECT_EQ(a4.y, (841.8898f - 1080.0f * a4.scale) * 0.5f);
    auto const letter = render::sheet_placement(render::Paper::Letter, 300, 300);
    EXPECT_EQ(letter.scale, 2.04f);
    EXPECT_EQ(letter.x, 0.0f);
}

TEST(PdfOutput, GivesOnePagePerRootInOrder)
{
    // The middle page has a different size, so pages out of order would show, and the first and
    // last are equal, so dropping a repeated page would show too.
    auto const read = read_pdf(pdf({ frame_page(300, 200), frame_page(100, 400), frame_page(300, 200) }));
    ASSERT_EQ(read.pages.size(), 3u);
    EXPECT_EQ(read.pages[0].media_box, (std::vector<double> { 0, 0, 300, 200 }));
    EXPECT_EQ(read.pages[1].media_box, (std::vector<double> { 0, 0, 100, 400 }));
    EXPECT_EQ(read.pages[2].media_box, (std::vector<double> { 0, 0, 300, 200 }));
}

TEST(PdfOutput, RefusesNoPagesAndUnknownPapers)
{
    struct Case {
        std::string_view name;
        size_t pages;
        std::string_view paper;
        std::string_view error;
    };
    // Paper names are matched exactly, with no change of case and no trimming. The second case has
    // two faults and expects the message about pages, so the page count is checked before the
    // paper.
    static constexpr Case cases[] = {
        { "no pages", 0, "a4", "Select at least one page" },
        { "no pages and no paper", 0, "", "Select at least one page" },
        { "A4 in capitals", 1, "A4", "Paper must be legacy, letter, or a4" },
        { "Letter capitalised", 1, "Letter", "Paper must be legacy, letter, or a4" },
        { "an empty paper", 1, "", "Paper must be legacy, letter, or a4" },
        { "a paper with a space", 1, "a4 ", "Paper must be legacy, letter, or a4" },
    };
    auto const page = frame_page(100, 100);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<render::Page> pages;
        if (c.pages)
            pages.push_back(page);
        // Calls the renderer directly, because pdf() requires the writing to succeed.
        EXPECT_THAT(pages::renderer().pdf_named(pages, c.paper, "Deck"), FailsWith(std::string(c.error)));
    }
}

TEST(PdfOutput, WritesTheTitleCreatorAndProducerAndNoDate)
{
    std::string long_title(300, 'a');
    std::string wide_title;
    for (int i = 0; i < 240; ++i)
        wide_title += "字";
    struct Case {
        std::string_view name;
        std::string title;
        std::string stored;
    };
    // The limit of 240 counts characters, not bytes: the wide title is 720 bytes long and stays
    // whole, while one more character is cut off. In the last case a single invalid byte becomes
    // the three bytes of U+FFFD.
    Case const cases[] = {
        { "300 characters keep their first 240", long_title, std::string(240, 'a') },
        { "240 characters of three bytes stay whole", wide_title, wide_title },
        { "241 characters of three bytes lose the last", wide_title + "é", wide_title },
        { "bytes that are not UTF-8 read as U+FFFD", "Q3 \xFF review", "Q3 \xEF\xBF\xBD review" },
    };
    auto const page = frame_page(100, 100);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const bytes = pdf({ page }, "legacy", c.title);
        auto const read = read_pdf(bytes);
        EXPECT_EQ(read.title, c.stored);
        EXPECT_EQ(read.creator, "lumora");
        EXPECT_EQ(read.producer, "cairo 1.16.0 (https://cairographics.org)");
        EXPECT_EQ(read.creation_date, "(absent)");
        // Searching the raw bytes for the bare word also catches other date keys, such as
        // /ModDate.
        EXPECT_EQ(bytes.find("Date"), std::string::npos);
    }
}

TEST(PdfOutput, TheSameDocumentGivesTheSameBytes)
{
    // The page mixes a gradient, ligatures, punctuation beyond ASCII and a blurred shadow, so that
    // many parts of the writer have to repeat themselves exactly.
    auto const document = pages::root(R"({"id": "root", "type": "frame", "width": 640, "height": 360,
        "fill": {"type": "gradient", "gradientType": "linear", "colors": [{"color": "#ffcc00", "position": 0},
        {"color": "#3366ff", "position": 1}]},
        "children": [{"id": "t", "type": "text", "content": "Offices ffi — “Quarterly”", "fontSize": 40,
        "fontFamily": "Instrument Serif", "effect": {"type": "shadow", "blur": 12, "offset": {"x": 0, "y": 4}}}]})");
    auto const first = pdf({ page_of(document) }, "a4");
    // A second renderer lays out and writes the page anew, so equal bytes cannot come from state
    // kept in the first. The title must equal the default in pdf(), or the files would differ for
    // that reason alone.
    auto const renderer = render::Renderer::create();
    ASSERT_THAT(renderer, IsOk());
    auto const second
        = renderer->pdf_named(std::vector { renderer->layout(document, "root").release_value() }, "a4", "Deck");
    ASSERT_THAT(second, IsOk());
    EXPECT_EQ(first, *second);
}

TEST(PdfOutput, LinksATextRunOverItsRectangle)
{
    auto const document = pages::child(R"({"id": "t", "type": "text", "content": "Visit us",
        "fontSize": 20, "href": "https://example.com/a?b=1&c=2"})");
    auto const page = page_of(document);
    // The page is also drawn into a recording, which gives the run's rectangle as laid out; the
    // expected link is computed from it, so no font measurements are written into the test.
    render::Canvas canvas;
    ASSERT_THAT(pages::renderer().draw_node(page.root, page, canvas), IsOk());
    std::vector<render::LinkCommand> recorded;
    for (auto const& command : canvas.list().commands)
        if (auto const* link = std::get_if<render::LinkCommand>(&command))
            recorded.push_back(*link);
    ASSERT_EQ(recorded.size(), 1u);

    auto const read = read_pdf(pdf({ page }));
    ASSERT_EQ(read.pages[0].links.size(), 1u);
    auto const& link = read.pages[0].links[0];
    EXPECT_EQ(link.uri, "https://example.com/a?b=1&c=2");
    // The run's rectangle in the recording (the text lies at the page's corner), rounded out to
    // whole points, with the sheet's y axis pointing up (the page is 300 high).
    auto const& r = recorded[0].rect;
    // Rounding goes outwards on each side, and flipping the axis swaps top and bottom: a run from
    // y 0 to 24.2 would give a bottom of 300 - 25 = 275 and a top of 300.
    EXPECT_EQ(link.rect,
        (std::vector<double> {
            std::floor(r.x), 300 - std::ceil(r.y + r.height), std::ceil(r.x + r.width), 300 - std::floor(r.y) }));
}

TEST(PdfOutput, LinksEachPageOnItsOwnPageAmongEmojiAndBlurs)
{
    // The raw string needs the "json" delimiter because the first link ends in a parenthesis
    // followed by a quote, which would close a plain raw string. The emoji are JSON escapes that
    // the parser turns into characters.
    auto const document = pages::compat(R"json([
        {"id": "plain", "type": "frame", "width": 200, "height": 100, "children": [
            {"id": "t", "type": "text", "content": "No link here"}]},
        {"id": "linked", "type": "frame", "width": 400, "height": 200, "children": [
            {"id": "a", "type": "text", "content": "Launch", "href": "https://example.com/(a)",
             "effect": {"type": "shadow", "blur": 6, "offset": {"x": 0, "y": 2}}},
            {"id": "e", "type": "text", "content": "\ud83d\ude80\ud83c\udf89"},
            {"id": "b", "type": "text", "content": "Mail", "href": "mailto:team@example.com"}]}])json");
    // The linked page stands between two pages without links, so a link put on the page before or
    // after its own would be found there.
    auto const bytes = pdf({ page_of(document, "plain"), page_of(document, "linked"), page_of(document, "plain") });
    auto const read = read_pdf(bytes);
    ASSERT_EQ(read.pages.size(), 3u);
    EXPECT_TRUE(read.pages[0].links.empty());
    EXPECT_TRUE(read.pages[2].links.empty());
    ASSERT_EQ(read.pages[1].links.size(), 2u);
    EXPECT_EQ(read.pages[1].links[0].uri, "https://example.com/(a)");
    EXPECT_EQ(read.pages[1].links[1].uri, "mailto:team@example.com");
    // The texts are laid out in a row from the top of the 200-point page: the mail link starts
    // where the emoji ends.
    auto const& first = read.pages[1].links[0].rect;
    auto const& second = read.pages[1].links[1].rect;
    EXPECT_EQ(first[3], 200);
    EXPECT_EQ(second[3], 200);
    // The gap of more than 20 leaves room for the emoji; a smaller one would mean their width was
    // lost when the second link was placed.
    EXPECT_GT(second[0], first[2] + 20);
    // The links are annotations of our own: Cairo's structure for its tagged links is not written.
    EXPECT_EQ(bytes.find("/StructTreeRoot"), std::string::npos);
}

TEST(PdfOutput, MapsEveryLigatureGlyphToItsLetters)
{
    // The default instance is embedded as TrueType, whose "fl" is a composite glyph; the bold
    // one as a font of Cairo's own name.
    for (auto const* weight : { "400", "700" }) {
        SCOPED_TRACE(weight);
        auto const bytes = pdf({ page_of(pages::child(
            std::string(R"({"id": "t", "type": "text", "content": "office affine flow", "fontFamily": "Geist",
            "fontSize": 32, "fontWeight": )")
            + weight + "}")) });
        std::string error;
        // A PDF reader from the program is used here instead of qpdf, as it gives each font's map
        // from glyphs to text.
        auto read = pdf_reader::Document::open(bytes, error);
        ASSERT_TRUE(read) << error;
        auto const fonts = read->fonts(error);
        ASSERT_TRUE(fonts) << error;
        std::string maps;
        for (auto const& font : *fonts) {
            auto map = read->stream_data(font.to_unicode, 1 << 20, "Text map", error);
            ASSERT_TRUE(map) << error;
            // Hex digits may be written in either case, so the map is lowered before the search.
            // The cast to uint8_t is needed because tolower is undefined for negative values.
            for (auto& c : *map)
                c = char(std::tolower(uint8_t(c)));
            maps += *map;
        }
        // The maps write text as UTF-16 in hex. "<fb0" would begin a single ligature character
        // such as U+FB02, while "<0066006c>" is the two letters "f" and "l", which lets the text
        // be searched and copied as typed.
        EXPECT_EQ(maps.find("<fb0"), std::string::npos) << maps;
        EXPECT_NE(maps.find("<0066006c>"), std::string::npos) << maps;
    }
}

TEST(PdfOutput, LinksOnlyWebAndMailLinks)
{
    struct Case {
        std::string_view name;
        std::string_view href;
        size_t links;
    };
    // A link of another kind is left out without an error, and the page is still written with its
    // text.
    static constexpr Case cases[] = {
        { "a mail link", "mailto:team@example.com", 1 },
        { "a script", "javascript:alert(1)", 0 },
        { "a relative reference", "../deck.lumo", 0 },
        { "a file", "file:///etc/passwd", 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const page = page_of(pages::child(
            R"({"id": "t", "type": "text", "content": "Visit us", "href": ")" + std::string(c.href) + R"("})"));
        EXPECT_EQ(read_pdf(pdf({ page })).pages[0].links.size(), c.links);
    }
    // A web link without a host is treated differently from the cases above: it is not dropped,
    // but makes the whole PDF fail.
    auto const page = page_of(pages::child(R"({"id": "t", "type": "text", "content": "Hi", "href": "http://"})"));
    EXPECT_THAT(pages::renderer().pdf_named(std::vector { page }, "legacy", "Deck"),
        FailsWith("Invalid text link: empty host"));
}

class PdfImages : public test_files::ImageWorkspace {
protected:
    // The document is written to disk and also parsed from the same text, under a path in the
    // workspace folder, where the relative image URLs have their files. The write comes first
    // because the text is moved away afterwards.
    render::Page page(std::string const& fill)
    {
        auto text = R"({"version": "2.8", "children": [{"id": "root", "type": "frame", "width": 200, "height": 100,
            "fill": )"
            + fill + "}]}";
        test_files::write_file(m_folder / "deck.lumo", text);
        auto document = Document::from_bytes(m_folder / "deck.lumo", std::move(text));
        VERIFY(document.is_ok());
        return page_of(*document);
    }
};

TEST_F(PdfImages, EmbedsOpaqueImagesAsJpegAndOthersLossless)
{
    image("img/opaque.png", test_images::grey_png(64, 64, 90));
    image("img/clear.png", test_images::png(64, 64, 4, [](uint32_t y, std::vector<uint8_t>& row) {
        for (uint32_t x = 0; x < 64; ++x) {
            row[x * 4] = uint8_t(x * 4);
            row[x * 4 + 1] = uint8_t(y * 4);
            row[x * 4 + 2] = 200;
            // The right half has alpha 100, so the image is not opaque as a whole even though half
            // its pixels are. The colour steps stay in range, as 63 × 4 = 252.
            row[x * 4 + 3] = x < 32 ? 255 : 100;
        }
    }));
    struct Case {
        std::string_view name;
        std::string fill;
        std::vector<std::string> filters;
    };
    // The choice follows the image's own pixels, not how it is painted: at half opacity the opaque
    // image is still stored as JPEG. Painted twice, it is found twice.
    Case const cases[] = {
        { "opaque", R"({"type": "image", "url": "img/opaque.png", "mode": "stretch"})", { "/DCTDecode" } },
        { "translucent", R"({"type": "image", "url": "img/clear.png", "mode": "stretch"})", { "/FlateDecode" } },
        { "the same image twice", R"([{"type": "image", "url": "img/opaque.png", "mode": "stretch"},
            {"type": "image", "url": "img/opaque.png", "mode": "stretch", "opacity": 0.5}])",
            { "/DCTDecode", "/DCTDecode" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const read = read_pdf(pdf({ page(c.fill) }));
        EXPECT_EQ(read.pages[0].image_filters, c.filters);
    }
}

TEST(PdfOutput, SummarisesTheTextOfEnabledTextNodes)
{
    struct Case {
        std::string_view name;
        std::string_view children;
        std::u32string characters;
        pdf_text::OtherFamilies other;
    };
    // Families are compared exactly, so "inter" counts as another family. A disabled node hides
    // everything below it. A text node whose content is not a string adds no characters, but its
    // family still counts.
    static Case const cases[] = {
        { "no family counts as Inter", R"([{"type": "text", "content": "ab"}])", U"ab", pdf_text::OtherFamilies::No },
        { "Inter and JetBrains Mono", R"([{"type": "text", "content": "a", "fontFamily": "Inter"},
            {"type": "text", "content": "ʼ", "fontFamily": "JetBrains Mono"}])",
            U"aʼ", pdf_text::OtherFamilies::No },
        { "another family", R"([{"type": "text", "content": "ffi", "fontFamily": "Caveat"}])", U"fi",
            pdf_text::OtherFamilies::Yes },
        { "a family in other case", R"([{"type": "text", "content": "x", "fontFamily": "inter"}])", U"x",
            pdf_text::OtherFamilies::Yes },
        { "a disabled text", R"([{"type": "text", "content": "zz", "fontFamily": "Caveat", "enabled": false},
            {"type": "text", "content": "y"}])",
            U"y", pdf_text::OtherFamilies::No },
        { "a disabled group", R"([{"type": "group", "enabled": false, "children": [{"type": "text", "content": "q",
            "fontFamily": "Lora"}]}, {"type": "frame", "children": [{"type": "text", "content": "漢字"}]}])",
            U"漢字", pdf_text::OtherFamilies::No },
        { "content that is not text", R"([{"type": "text", "content": 12, "fontFamily": "Lora"}])", U"",
            pdf_text::OtherFamilies::Yes },
        { "a rectangle's content", R"([{"type": "rectangle", "content": "r"}])", U"", pdf_text::OtherFamilies::No },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = json::read_strict(R"({"type": "frame", "children": )" + std::string(c.children) + "}");
        ASSERT_THAT(read, IsOk());
        // A lambda cannot name itself inside its own initialiser, so it receives itself as an
        // argument to recurse. Nodes are built by hand from the JSON, with children filled in at
        // each level, because source_text() walks nodes and not raw JSON.
        auto const node_of = [](auto const& self, json::Value const& data) -> Node {
            Node node { "", data, {} };
            if (data["children"].is_array())
                for (auto const& child : data["children"].as_array())
                    node.children.push_back(self(self, child));
            return node;
        };
        // source_text() reports through these two arguments, so each case starts with an empty set
        // and No. A set drops repeats, which is why "ffi" is expected as just "f" and "i".
        std::set<char32_t> characters;
        auto other = pdf_text::OtherFamilies::No;
        render::source_text(node_of(node_of, *read), characters, other);
        EXPECT_EQ(characters, std::set<char32_t>(c.characters.begin(), c.characters.end()));
        EXPECT_EQ(other, c.other);
    }
}

}
