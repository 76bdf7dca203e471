// Styled runs of a text element.
//
// A text element ("type": "text") holds its plain text in "content" and may carry inline style
// ranges at "metadata"."tessary"."inlineStyles": an array of {"start", "end", "style"} objects
// over the half-open span [start, end) of the text, counted in UTF-16 code units as clients
// count them. Ranges keep their array order in storage and are never merged or split there;
// where they overlap, the later range wins key by key, and only cutting the text into styled
// runs resolves that. An element with "richText" takes its text and a first set of ranges from
// the rich-text projection, and its own inline ranges come after them.
//
// `segments` cuts the text into styled runs for the renderer, the font survey, text edits and the
// rich-text patch. Offsets go through one UTF-16 index of the text (foundation/utf.h), so
// thousands of ranges over a megabyte of text cost one pass over it, never a walk from the start
// for each.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "foundation/utf.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// The most ranges of one element, rich-text ranges included, that can be cut into runs; format
// refuses to append to an element that already holds this many.
inline constexpr size_t MAX_RANGES = 4096;

// A piece of the text with the merged style of the ranges that cover it (empty when none do).
struct Run {
    std::string text;
    json::Value style;

    bool operator==(Run const&) const = default;
};

// The byte offset of a UTF-16 offset through the text's index. Fails with "Text range exceeds
// content" past the end and "Text range splits a character" between the halves of a surrogate
// pair.
Result<size_t> byte_offset(utf::Utf16Index const& index, uint64_t offset);

// The byte offset in valid UTF-8 `text` of a UTF-16 offset. Fails with "Text range exceeds
// content" past the end and "Text range splits a character" between the halves of a surrogate
// pair; the text's UTF-16 length gives its byte length.
Result<size_t> utf16_to_byte(std::string_view text, size_t offset);

// The element's text cut at every range boundary into runs in text order, together covering the
// whole text; none for an empty text.
Result<std::vector<Run>> segments(json::Value const& node);

}
