/*
 * Wraps qpdf and copies what it finds into plain structs and strings, so callers never handle a
 * qpdf object. open parses the bytes into the QPDF kept in State, and the other methods query that
 * same object. fonts hands out references to text maps, programs and glyph maps without loading
 * them; a caller passes those to stream_data, which decodes one stream under a limit.
 */
#include "render/pdf/pdf_reader.h"

#include <algorithm>
#include <exception>
#include <fmt/format.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <stdexcept>

namespace pdf_reader {

namespace {

// Collects decoded stream data up to a limit, and stops the decoding beyond it.
class LimitedData final : public Pipeline {
public:
    // The null next stage makes this the end of the pipeline: data stays here and is passed to
    // nothing else.
    explicit LimitedData(size_t limit)
        : Pipeline("stream data", nullptr)
        , m_limit(limit)
    {
    }
    void write(unsigned char const* data, size_t length) override
    {
        // Tested before appending, so the buffer never exceeds the limit: with a limit of 10 and 8
        // bytes held, 2 more fit and 3 more throw.
        if (m_data.size() + length > m_limit) {
            // Set before the throw, so stream_data can tell an exceeded limit from damaged data
            // when the pipe call reports failure.
            m_over = true;
            throw std::length_error("stream data over the limit");
        }
        m_data.append(reinterpret_cast<char const*>(data), length);
    }
    void finish() override { }

    size_t m_limit;
    std::string m_data;
    bool m_over = false;
};

Reference reference_of(QPDFObjGen id)
{
    return { uint32_t(id.getObj()), uint16_t(id.getGen()) };
}

std::string reference_text(Reference reference)
{
    return fmt::format("{} {} R", reference.number, reference.generation);
}

// The font's name: "BaseFont" when present (it must be a name), else its descriptor's "FontName".
std::optional<std::string> font_name(QPDFObjectHandle object)
{
    QPDFObjectHandle name;
    if (object.hasKey("/BaseFont")) {
        name = object.getKey("/BaseFont");
    } else {
        auto descriptor = object.getKey("/FontDescriptor");
        if (!descriptor.isIndirect() || !descriptor.isDictionary())
            return std::nullopt;
        name = descriptor.getKey("/FontName");
    }
    if (!name.isName())
        return std::nullopt;
    // Drops the leading "/" that qpdf keeps in names. A subset prefix stays: "/ABCDEF+Inter-Bold"
    // gives "ABCDEF+Inter-Bold".
    return name.getName().substr(1);
}

void read_differences(QPDFObjectHandle object, Font& font)
{
    auto encoding = object.getKey("/Encoding");
    if (!encoding.isDictionary()) {
        // Recorded in the font instead of failing the whole listing, so the problem matters only
        // to a caller that needs this font's codes.
        font.differences_error = "Type 3 font encoding is not a dictionary";
        return;
    }
    auto differences = encoding.getKey("/Differences");
    if (!differences.isArray()) {
        font.differences_error = "Type 3 font differences are not an array";
        return;
    }
    // The array is copied element by element, without working out codes: [65 /g1A /g1B] becomes
    // the integer 65 and two names, and the user of the list counts on from 65. An element of
    // another type keeps Kind::Other, so its place is not lost.
    for (auto& item : differences.aitems()) {
        Difference difference;
        if (item.isInteger()) {
            difference.kind = Difference::Kind::Integer;
            difference.integer = item.getIntValue();
        } else if (item.isName()) {
            difference.kind = Difference::Kind::Name;
            difference.name = item.getName().substr(1);
        }
        font.differences.push_back(std::move(difference));
    }
}

// The embedded TrueType program and glyph map of a composite font's CID font.
void read_program(QPDFObjectHandle object, Font& font)
{
    // Each early return below leaves the program unset, which callers take as a font with no
    // TrueType outlines to compare.
    auto descendants = object.getKey("/DescendantFonts");
    if (!descendants.isArray() || descendants.getArrayNItems() < 1)
        return;
    auto descendant = descendants.getArrayItem(0);
    if (!descendant.isDictionary() || !descendant.getKey("/Subtype").isNameAndEquals("/CIDFontType2"))
        return;
    auto descriptor = descendant.getKey("/FontDescriptor");
    if (!descriptor.isDictionary())
        return;
    auto program = descriptor.getKey("/FontFile2");
    // The program must be an indirect object because only its reference is kept, for a later
    // stream_data call.
    if (!program.isStream() || !program.isIndirect())
        return;
    font.program = reference_of(program.getObjGen());
    auto map = descendant.getKey("/CIDToGIDMap");
    // The name "Identity" is not a stream, so it leaves the glyph map unset, and CIDs then equal
    // glyph ids.
    if (map.isStream() && map.isIndirect())
        font.glyph_map = reference_of(map.getObjGen());
}

}

struct Document::State {
    QPDF pdf;
};

Document::Document(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

// Defined here, where State is complete, because destroying the unique_ptr needs the full type.
Document::~Document() = default;

std::unique_ptr<Document> Document::open(std::string_view bytes, std::string& error)
{
    try {
        auto state = std::make_unique<State>();
        // Keeps qpdf from printing warnings about problems it can recover from; those do not make
        // open fail.
        state->pdf.setSuppressWarnings(true);
        state->pdf.processMemoryFile("generated PDF", bytes.data(), bytes.size());
        // The constructor is private, so make_unique could not call it.
        return std::unique_ptr<Document>(new Document(std::move(state)));
    } catch (std::exception const& e) {
        error = e.what();
        return nullptr;
    }
}

std::optional<std::vector<Font>> Document::fonts(std::string& error)
{
    try {
        auto objects = m_state->pdf.getAllObjects();
        // Gives a fixed order whatever order qpdf lists the objects in. The text-map repair
        // depends on it when fonts share a map, since each font builds on what the one before it
        // made.
        std::sort(objects.begin(), objects.end(), [](auto& a, auto& b) { return a.getObjGen() < b.getObjGen(); });
        std::vector<Font> fonts;
        for (auto& object : objects) {
            if (!object.isDictionary())
                continue;
            auto to_unicode = object.getKey("/ToUnicode");
            // A missing key reads as a direct null, so this one test skips both dictionaries
            // without a text map and those whose map is not an object of its own.
            if (!to_unicode.isIndirect())
                continue;
            auto name = font_name(object);
            if (!name)
                continue;
            Font font;
            font.name = std::move(*name);
            font.to_unicode = reference_of(to_unicode.getObjGen());
            if (object.getKey("/Subtype").isNameAndEquals("/Type3")) {
                font.kind = FontKind::Type3;
                read_differences(object, font);
            } else if (object.getKey("/Subtype").isNameAndEquals("/Type0")) {
                read_program(object, font);
            }
            fonts.push_back(std::move(font));
        }
        return fonts;
    } catch (std::exception const& e) {
        error = e.what();
        return std::nullopt;
    }
}

std::optional<std::string> Document::stream_data(
    Reference reference, size_t limit, std::string_view what, std::string& error)
{
    try {
        auto stream = m_state->pdf.getObject(int(reference.number), int(reference.generation));
        if (!stream.isStream()) {
            error = fmt::format("{} {} is not a stream", what, reference_text(reference));
            return std::nullopt;
        }
        LimitedData data(limit);
        bool filtered = false;
        // Undoes general-purpose filters such as Flate; the 0 asks for no re-encoding, and the
        // final true silences decoding warnings.
        auto const ok = stream.pipeStreamData(&data, &filtered, 0, qpdf_dl_generalized, true);
        // Checked before the result, because stopping at the limit can also make the decoding
        // report failure.
        if (data.m_over) {
            error = fmt::format("{} {} is larger than {} bytes", what, reference_text(reference), limit);
            return std::nullopt;
        }
        if (!ok) {
            error = fmt::format("Cannot decode {} {}", what, reference_text(reference));
            return std::nullopt;
        }
        return std::move(data.m_data);
    } catch (std::exception const& e) {
        error = e.what();
        return std::nullopt;
    }
}

std::optional<Trailer> Document::trailer(std::string& error)
{
    try {
        auto dictionary = m_state->pdf.getTrailer();
        Trailer trailer;
        trailer.encrypted = dictionary.hasKey("/Encrypt");
        auto size = dictionary.getKey("/Size");
        // Zero stands for a size that is missing, not an integer or not positive, so callers can
        // refuse the file with one comparison.
        trailer.size = size.isInteger() && size.getIntValue() > 0 ? uint64_t(size.getIntValue()) : 0;
        auto root = dictionary.getKey("/Root");
        if (root.isIndirect())
            trailer.root = root.unparse();
        // The key is tested first because a missing value would unparse as "null" and not as the
        // empty string that means absent.
        if (dictionary.hasKey("/Info"))
            trailer.info = dictionary.getKey("/Info").unparse();
        if (dictionary.hasKey("/ID"))
            trailer.id = dictionary.getKey("/ID").unparse();
        return trailer;
    } catch (std::exception const& e) {
        error = e.what();
        return std::nullopt;
    }
}

std::optional<std::vector<Page>> Document::pages(std::string& error)
{
    try {
        std::vector<Page> pages;
        for (auto& helper : QPDFPageDocumentHelper(m_state->pdf).getAllPages()) {
            auto object = helper.getObjectHandle();
            // A page needs its own object number, since that is what a new revision of it is
            // written under.
            if (!object.isIndirect() || !object.isDictionary()) {
                error = "A page is not an object of its own";
                return std::nullopt;
            }
            Page page;
            page.reference = reference_of(object.getObjGen());
            if (object.hasKey("/Annots")) {
                auto annotations = object.getKey("/Annots");
                if (!annotations.isArray()) {
                    error = fmt::format("The annotations of page {} are not an array", reference_text(page.reference));
                    return std::nullopt;
                }
                // An indirect entry unparses as its reference, "12 0 R"; a direct one unparses as
                // its whole dictionary.
                for (auto& item : annotations.aitems())
                    page.annotations.push_back(item.unparse());
            }
            // Removing the key from a copy leaves the loaded page intact. The copy is also a
            // direct object, so it unparses as the full dictionary, where the page itself would
            // give only its reference.
            auto copy = object.shallowCopy();
            copy.removeKey("/Annots");
            page.dictionary = copy.unparse();
            pages.push_back(std::move(page));
        }
        return pages;
    } catch (std::exception const& e) {
        error = e.what();
        return std::nullopt;
    }
}

}
