// Text elements and their inline styles.
//
// A text element ("type": "text") holds its plain text in "content" and may carry inline style
// ranges at "metadata"."tessary"."inlineStyles": an array of {"start", "end", "style"} objects
// over the half-open span [start, end) of the text, counted in UTF-16 code units as clients
// count them. Ranges keep their array order in storage and are never merged or split there;
// where they overlap, the later range wins key by key, and only cutting the text into styled
// runs resolves that. An element with "richText" takes its text and a first set of ranges from
// the rich-text projection, and its own inline ranges come after them.
//
// The text is UTF-8 inside. Every request converts its offsets through one UTF-16 index of the
// text (foundation/utf.h), so thousands of ranges over a megabyte of text cost one pass over the
// text and a short scan per offset, never a walk from the start for each.
//
// `edit` and `format` check a request against the open document and return the update
// operation for the caller to apply; they never change the document. `rebase_metadata` moves an
// element's ranges when its text changes, and `segments` cuts the text into styled runs for the
// renderer, the font survey and the rich-text patch.
#pragma once

#include "document.h"
#include "editing/operation.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// The largest text an edit may set, in UTF-8 bytes.
inline constexpr size_t MAX_TEXT_BYTES = 1'048'576;
// The most inline ranges an edit request may carry.
inline constexpr size_t MAX_REQUEST_RANGES = 4096;
// The most ranges of one element, rich-text ranges included, that can be cut into runs; format
// refuses to append to an element that already holds this many.
inline constexpr size_t MAX_RANGES = 4096;

// The keys an inline style object may hold.
inline constexpr std::string_view STYLE_KEYS[]
    = { "fill", "fontStyle", "fontWeight", "href", "strikethrough", "underline" };

// A piece of the text with the merged style of the ranges that cover it (empty when none do).
struct Run {
    std::string text;
    json::Value style;

    bool operator==(Run const&) const = default;
};

// The byte offset in valid UTF-8 `text` of a UTF-16 offset. Fails with "Text range exceeds
// content" past the end and "Text range splits a character" between the halves of a surrogate
// pair; the text's UTF-16 length gives its byte length.
Result<size_t> utf16_to_byte(std::string_view text, size_t offset);

// Nothing when `style` is a valid inline style object, else the first failure.
Result<void> validate_style(json::Value const& style);

// The value when it is a string, else the empty string.
std::string plain(json::Value const& value);

// Moves the inline ranges of a text element (its data before the change) to `new_text`: ranges
// after the change shift with it, a range touching the changed span stretches over the new
// text, and ranges left empty are dropped. Nothing when the element has no array of inline
// ranges; otherwise its new "metadata" object, every other key kept.
Result<std::optional<json::Value>> rebase_metadata(json::Value const& node, std::string_view new_text);

// The update that gives the text element at request "target" the request's "content" and, as its
// whole set of ranges, the request's "inlineStyles".
Result<editing::Batch> edit(Document const& document, json::Value const& request);

// The update that appends the range {"start", "end", "style"} of the request to the inline ranges
// of the text element at "target", leaving its text as it is.
Result<editing::Batch> format(Document const& document, json::Value const& request);

// The element's text cut at every range boundary into runs in text order, together covering the
// whole text; none for an empty text.
Result<std::vector<Run>> segments(json::Value const& node);

}
