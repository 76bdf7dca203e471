// Shaping one item of a paragraph (a piece of text in one style, one face, one script and one
// direction) into positioned glyphs with HarfBuzz.
//
// Glyphs come in visual order (right to left items reversed), each with the byte offset of the
// cluster it belongs to, its advance and offsets in points. Letter spacing is added after every
// grapheme cluster; in scripts that join their letters (Arabic and the like) it is added only
// after spaces, so that words stay joined.
//
// Each thread keeps what HarfBuzz gave for the items it shaped (in font units, before sizes and
// letter spacing), keyed by everything that decides it: a paragraph laid out again is set from
// the kept glyphs, which are exactly what shaping it again would give.
#pragma once

#include "render/paragraph/text_style.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace render {

struct Glyph {
    uint32_t id;
    // The byte offset in the paragraph text of the glyph's cluster.
    uint32_t cluster;
    float advance;
    float x_offset;
    // Upwards, as fonts count.
    float y_offset;
    // Whether cutting the text before this glyph's cluster and shaping both sides apart would give
    // other glyphs (inside a ligature, across a kerning pair or a joining letter).
    bool unsafe_to_break;
};

enum class Direction : uint8_t { LeftToRight, RightToLeft };

struct ShapeInput {
    // The paragraph text; `start` to `end` is shaped, and the text around it (up to
    // `context_start` and from `context_end`) is its context.
    std::string_view text;
    size_t start;
    size_t end;
    size_t context_start;
    size_t context_end;
    TextStyle const* style;
    FaceHandle const* face;
    Direction direction;
    uint32_t script;
    // The paragraph's grapheme cluster boundaries, for letter spacing.
    std::span<size_t const> graphemes;
};

std::vector<Glyph> shape(ShapeInput const& input);
// The same appended to `glyphs`.
void shape(ShapeInput const& input, std::vector<Glyph>& glyphs);

// Empties this thread's store of shaped items: the next layout shapes every item afresh, as a
// text laid out for the first time is.
void forget_shaped_items();

}
