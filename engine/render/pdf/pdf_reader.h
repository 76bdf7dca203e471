// What the text-map repair reads of a PDF, through qpdf: the fonts with a ToUnicode map, the
// parts of them that say which glyph a code shows, stream data under a size limit and the
// trailer. qpdf reports by exception; this module turns every exception into a message.
//
// The module is compiled as C++17 and its header keeps to C++17: qpdf 11's headers do not
// compile under clang in C++20 (its JSON class holds a vector of itself), and the fuzz targets
// are built with clang.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pdf_reader {

struct Reference {
    uint32_t number = 0;
    uint16_t generation = 0;

    bool operator<(Reference const& other) const
    {
        return number != other.number ? number < other.number : generation < other.generation;
    }
};

// One element of a Type 3 font's "Differences".
struct Difference {
    enum class Kind : uint8_t { Integer, Name, Other };
    Kind kind = Kind::Other;
    long long integer = 0;
    // A name's bytes, without the leading "/".
    std::string name;
};

enum class FontKind : uint8_t { Type3, Other };

// A font dictionary with a name and a ToUnicode reference.
struct Font {
    // "BaseFont", else the descriptor's "FontName", as bytes (not checked to be UTF-8).
    std::string name;
    Reference to_unicode;
    FontKind kind = FontKind::Other;
    // Type 3: the "Differences" of its "Encoding", or what was wrong with them.
    std::vector<Difference> differences;
    std::string differences_error;
    // A composite font whose descendant is a TrueType CID font: its embedded program, and its
    // glyph map stream (none when the map is the identity or absent).
    std::optional<Reference> program;
    std::optional<Reference> glyph_map;
};

// A page object: its reference, its dictionary as PDF syntax without its "Annots", and the
// entries of its "Annots" array as PDF syntax ("12 0 R"), in order.
struct Page {
    Reference reference;
    std::string dictionary;
    std::vector<std::string> annotations;
};

struct Trailer {
    uint64_t size = 0;
    // PDF syntax of the values ("3 0 R"); empty when absent.
    std::string root;
    std::string info;
    std::string id;
    bool encrypted = false;
};

// Each call gives its value or, in `error`, the reader's message.
class Document {
public:
    // The bytes are read in place and must outlive the document.
    static std::unique_ptr<Document> open(std::string_view bytes, std::string& error);
    ~Document();

    // Every font, objects in ascending (number, generation) order.
    std::optional<std::vector<Font>> fonts(std::string& error);
    // A stream's decoded data; `what` names it in messages ("Text map 5 0 R is not a stream").
    std::optional<std::string> stream_data(
        Reference reference, size_t limit, std::string_view what, std::string& error);
    std::optional<Trailer> trailer(std::string& error);
    // Every page, in the document's order. A page must be an indirect dictionary, and its
    // "Annots", when present, an array.
    std::optional<std::vector<Page>> pages(std::string& error);

private:
    struct State;
    explicit Document(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}
