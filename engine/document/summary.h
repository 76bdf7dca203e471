// Two read-only views of a parsed document: the facts the open-document state reports to clients
// (hash, header, pages, library state, decks), and the heading of one slide, which names the
// page in that summary and keeps automatically named slides in step with their text.
//
// Both read the stored document, the root value and the stored node objects: instances are not
// expanded and variables are not resolved.
#pragma once

#include "foundation/json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class Document;

namespace document {

// The longest heading, in Unicode scalar values.
inline constexpr size_t MAX_HEADING_CHARACTERS = 120;

// {"collections", "format", "libraryErrors", "libraryFingerprint", "pages", "path",
// "persistentDocumentId", "readOnly", "sha256", "storedNodes", "version"}, with one page object
// {"enabled", "height", "id", "name", "reusable", "title", "type", "width", "x", "y"} per
// top-level node in document order. Never fails. Built once for the document and its copies; the
// pages of top-level nodes that an edit left shared with the document it was made from are taken
// from that document's summary.
json::Value summary(Document const& document);

// The same summary built afresh, every page made from its node.
json::Value fresh_summary(Document const& document);

// The heading of a slide: the words of its title text (the first text element named "title",
// "heading" or "section title" in any case) or, when none is named so, of its text with the
// largest font size, joined by single spaces and cut to MAX_HEADING_CHARACTERS. Nothing when the
// slide has no text element, or the chosen one has no words or rich text that cannot be read.
std::optional<std::string> heading(json::Value const& node);

// Appends to `texts`, in pre-order, the text elements of `node` and its descendants through
// "children" arrays (an instance's own stored children included); a node whose "enabled" is
// false is passed over with its subtree.
void collect_heading_texts(json::Value const& node, std::vector<json::Value>& texts);

}
