// Laying a paragraph out: the text with its styled runs through itemize, fallback, shape,
// line_break and place, at a width.
#pragma once

#include "render/paragraph/paragraph.h"
#include "render/paragraph/text_style.h"

#include <cstdint>
#include <string>
#include <vector>

namespace render {

struct ParagraphInput {
    std::string text;
    std::vector<TextStyle> styles;
    // Covering the text in order; an empty text has none.
    std::vector<StyledRange> runs;
    // The style of the text where no run is (an empty text) and of the paragraph as a whole.
    uint32_t default_style = 0;
    TextAlign align = TextAlign::Left;
};

// Lays the text out at the width, raised to at least 0.01 (a width that is not a number counts
// as 0.01). Every style needs at least one face.
Paragraph lay_out_paragraph(ParagraphInput input, float width);

}
