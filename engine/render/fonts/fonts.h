// How documents ask for fonts, and the records of the fonts they use.
//
// A text node asks for a font with its "fontFamily", "fontWeight" and "fontStyle" keys, and so
// does each inline style run inside it; a FontRequest is that wish. The renderer draws a request
// with a built-in face when the thread's alias map has its key, otherwise with an installed face
// of exactly that family, weight and slant, and an InstalledFont is the record of such a face that
// render reports, export receipts and dependency lists carry.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace render {

struct FontRequest {
    // As the document wrote it, case and spaces kept.
    std::string family = "Sora";
    int32_t weight = 400;
    bool italic = false;

    // The request of a node's "data": "fontFamily" when it is a string, else "Sora"; the weight of
    // "fontWeight" (see parse_weight); italic exactly when "fontStyle" is "italic". Never fails.
    static FontRequest from_node(Node const& node);
    static FontRequest from_data(json::Value const& data);

    // "{family}|{weight}|{italic}".
    std::string alias_key() const;
    // "italic" or "regular".
    std::string_view style() const { return italic ? "italic" : "regular"; }

    // Family by bytes, then weight, then upright before italic.
    auto operator<=>(FontRequest const&) const = default;
};

// The weight of a "fontWeight" value: the names "light", "normal", "medium", "semibold" and
// "bold" (lowercase only) give 300 to 700; a text of decimal digits with an optional leading "+"
// or "-" in the 32-bit range gives its value, and any other text -1, which no face provides. A
// JSON integer gives its low 32 bits; any other number, any other value or no value gives 400.
int32_t parse_weight(json::Value const* value);

// A request with the node path that makes it. Ordered by path (bytes), then by request.
using CollectedRequest = std::pair<std::string, FontRequest>;
using CollectedRequests = std::set<CollectedRequest>;

// Adds the requests of a node and its descendants, depth first, each node before its children: a
// text node gives its own request and one more for each styled run of its text whose style is not
// empty (the node's data with the run's style laid over it). Fails with the error of cutting a
// text into runs (pairs added before it stay).
Result<void> font_requests(Node const& node, CollectedRequests& requests);

// The requests of every top-level child of the document with a string "id", expanded with its
// components; a child that cannot be expanded gives none, and a run-splitting error ends only
// that child's walk. Disabled and hidden nodes are included. Never fails.
CollectedRequests document_font_requests(Document const& document);

// The distinct requests of a set, in request order.
std::set<FontRequest> distinct_requests(CollectedRequests const& requests);

// distinct_requests(document_font_requests(document)), made once for the document and its copies.
// A document edited from another takes the requests of each top-level node it shares with that
// one (json::Value::same_as, under the same id) and walks only the others, when neither holds a
// component instance, both have the same file and libraries and every member of their roots but
// "children" is the same: a node's requests then follow from the node alone. Otherwise every
// top-level node is walked. A debug build also walks the whole document and stops when the two
// differ.
std::shared_ptr<std::set<FontRequest> const> document_distinct_requests(Document const& document);

// The requests of the pairs of document_font_requests(after) that document_font_requests(before)
// lacks: what an edit from `before` to `after` newly asks for. The pairs of a top-level node whose
// requests `after` took from `before` (document_distinct_requests) are not looked at again.
std::set<FontRequest> introduced_requests(Document const& before, Document const& after);

// The error drawing raises for a text node whose face is neither built in nor installed.
Error missing_face_error(Node const& node, FontRequest const& request);

// The record of an installed face that a document uses.
struct InstalledFont {
    // As the face reports it (its case may differ from the request's).
    std::string family;
    // The request's weight.
    int32_t weight = 400;
    // "regular" or "italic", from the request.
    std::string style;
    std::optional<std::string> postscript_name;
    // The face's table digest (system_fonts::table_digest).
    std::string sha256;

    // Family by bytes, then weight, style, PostScript name (none first) and digest.
    auto operator<=>(InstalledFont const&) const = default;

    // {"family", "postScriptName" (null when none), "sha256", "style", "weight"}.
    json::Value to_json() const;
};

// A set of installed fonts as a JSON array, in the set's order.
json::Value to_json(std::set<InstalledFont> const& fonts);

// One font file built into the executable.
struct CatalogFile {
    std::string family;
    std::string file;
    std::span<unsigned char const> bytes;
};

// Every built-in font file: first the engine files, face by face, under their own names
// ("Sora-Regular.ttf"), then every library file under its library name
// ("sora-Sora-Regular.ttf") with its manifest family. Built once per process; readable from any
// thread.
std::span<CatalogFile const> font_catalog();

// The catalog family of a built-in font file's bytes ("Inter" for the file whose own name table
// says "Inter Variable"), told by where the bytes lie; none for bytes that are not built in.
std::optional<std::string_view> catalog_family(std::span<unsigned char const> bytes);
// Every catalog file's name to the lowercase hexadecimal SHA-256 of its bytes. The build checks
// every embedded file against the manifest's digest, so the table is the manifest's.
std::map<std::string, std::string, std::less<>> const& font_digest();

}
