// Text edits: a text element's content and its inline style ranges (document/text_runs.h says
// how ranges are stored and cut into runs).
//
// `edit` and `format` check a request against the open document and return the update
// operation for the caller to apply; they never change the document. `rebase_metadata` moves an
// element's ranges when its text changes, for the executor and the rich-text patch.
#pragma once

#include "document/document.h"
#include "document/text_runs.h"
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
// The keys an inline style object may hold.
inline constexpr std::string_view STYLE_KEYS[]
    = { "fill", "fontStyle", "fontWeight", "href", "strikethrough", "underline" };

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

}
