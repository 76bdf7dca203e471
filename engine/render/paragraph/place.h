// The last step of laying out a paragraph: the lines' glyph runs in visual order, aligned and
// measured.
//
// On each line the hanging spaces drop to the paragraph's level (they stay at the line's end
// whatever the direction of the text before them), and runs are put in visual order by their
// levels. An item that a line cuts where shaping the two sides apart changes the glyphs (inside a
// ligature, between joining letters) is shaped again for the part on the line. Justified lines,
// but the last and those that end with a hard break, stretch their spaces to the width.
//
// A line is as high as its tallest run: each run's font ascent and descent with half the line gap
// above and half below, or, for a style with a line height, the font size times that multiplier
// with the difference to the font's ascent and descent split equally above and below.
#pragma once

#include "render/paragraph/line_break.h"
#include "render/paragraph/paragraph.h"
#include "render/paragraph/shape.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace render {

// A shaped piece of text in one style, one face, one script and one level.
struct ShapedItem {
    size_t start;
    size_t end;
    uint32_t style;
    uint32_t face;
    uint8_t level;
    uint32_t script;
    // In the paragraph's room for its items' glyphs.
    std::span<Glyph const> glyphs;
};

struct PlaceInput {
    // In text order.
    std::span<ShapedItem const> items;
    std::span<LineRange const> lines;
    std::span<size_t const> graphemes;
    // The paragraph's style runs, which give a line without glyphs its height.
    std::span<StyledRange const> runs;
    uint32_t default_style;
};

// Fills the paragraph's lines, glyph runs and height.
void place_lines(Paragraph& paragraph, PlaceInput const& input);

}
