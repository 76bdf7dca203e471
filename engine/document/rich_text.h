// Structured text of a text element. Its "richText" holds an ordered list of blocks (paragraphs,
// headings, bullet items and numbered items), each made of runs of text with optional style
// objects. The element's plain "content" is always the projection of those blocks: their texts
// joined by line feeds, each after its bullet or number prefix. The run styles become inline
// style ranges over that text, in UTF-16 code units, which is how the renderer and the text tools
// see rich text.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rich_text {

inline constexpr size_t MAX_BLOCKS = 4096;
inline constexpr size_t MAX_RUNS_PER_BLOCK = 4096;
inline constexpr size_t MAX_BLOCK_ID_BYTES = 96;
// Limits on the projection of one element: its content in UTF-8 bytes and its style ranges.
inline constexpr size_t MAX_PROJECTED_BYTES = 2'097'152;
inline constexpr size_t MAX_STYLE_RANGES = 4096;

// The prefix of a bullet item: U+2022 and a space.
inline constexpr std::string_view BULLET_PREFIX = "\u2022 ";

struct Projection {
    // The blocks' texts joined by line feeds, each after its prefix.
    std::string projected_content;
    // One {"end", "start", "style"} object for each run with a style, in text order; offsets
    // are UTF-16 code units into the projected content.
    std::vector<json::Value> style_ranges;
};

// Checks the element's "richText" and projects it. When the element has a "content", it must
// equal the projected content. Reads only "richText" and "content".
Result<Projection> project(json::Value const& element);

}
