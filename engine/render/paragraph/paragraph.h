// A laid-out paragraph: the text of a text node broken into lines at a width, with everything its
// callers read. The layout measures it (height, intrinsic widths), the bounds count its lines,
// the report lists the faces its font runs used, and drawing takes its glyph runs (glyph ids,
// positions, the UTF-8 text and the cluster map) and the rectangles of its links.
//
// A paragraph is built by lay_out.h in steps, one module each: itemize (levels, scripts, clusters),
// fallback (a face for every cluster through the style's family list), shape (HarfBuzz),
// line_break (ICU's break opportunities filled greedily) and place (visual order, alignment,
// metrics).
//
// Coordinates are points from the paragraph's top-left corner, y downwards; text offsets are
// UTF-8 byte offsets into the paragraph text unless said otherwise.
#pragma once

#include "foundation/error.h"
#include "render/fonts/face.h"
#include "render/fonts/fonts.h"
#include "render/paragraph/text_style.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace render {

enum class TextAlign : uint8_t { Left, Right, Center, Justify };

// "textAlign": absent or not a string aligns left; "left", "right", "center" and "justify" as
// named; any other text fails with "Unsupported text alignment".
Result<TextAlign> text_align(json::Value const& data);

struct LineMetrics {
    size_t start;
    // Hanging spaces and the line's hard break included.
    size_t end;
    // Where the hanging spaces begin.
    size_t content_end;
    bool hard_break;
    float top;
    float baseline;
    // Above and below the baseline, line spacing included.
    float ascent;
    float descent;
    float height;
    // Where the line's first glyph starts after alignment.
    float left;
    // Without the hanging spaces; a justified line takes the paragraph's width.
    float width;
};

// A run of text set in one face.
struct FontRun {
    size_t start;
    size_t end;
    // The face's registered family name ("Tessary-Inter|400|false").
    std::string face_name;
    FaceHandle face;
};

struct DecorationLine {
    // The middle of the line.
    float y;
    float thickness;
};

// Glyphs of one style, one face and one direction on one line, in visual order.
struct GlyphRun {
    size_t line;
    // The index of the run's style in the paragraph's styles.
    uint32_t style;
    std::string face_name;
    FaceHandle face;
    float font_size;
    bool right_to_left;
    // The run's text, [start, end) of the paragraph text.
    size_t start;
    size_t end;
    std::vector<uint32_t> glyphs;
    // Where each glyph is drawn: its pen position with the font's offsets applied.
    std::vector<float> x;
    std::vector<float> y;
    // Each glyph's pen position and advance.
    std::vector<float> pen_x;
    std::vector<float> advances;
    // Each glyph's cluster: the byte offset in the paragraph text where its characters begin.
    std::vector<uint32_t> clusters;
    float baseline;
    float left;
    float width;
    // The font's own ascent and descent at this size (without line spacing).
    float ascent;
    float descent;
    std::optional<DecorationLine> underline;
    std::optional<DecorationLine> line_through;
};

struct TextRect {
    float left;
    float top;
    float right;
    float bottom;

    bool operator==(TextRect const&) const = default;
};

struct Paragraph {
    std::string text;
    std::vector<TextStyle> styles;
    TextAlign align = TextAlign::Left;
    // The width the paragraph was laid out at (at least 0.01).
    float width = 0;
    float height = 0;
    float min_intrinsic_width = 0;
    float max_intrinsic_width = 0;
    std::vector<LineMetrics> lines;
    // In text order; the characters that take no glyph belong to none.
    std::vector<FontRun> font_runs;
    // Line by line, each line's runs in visual order.
    std::vector<GlyphRun> glyph_runs;
    // Grapheme clusters that no face of their family list has.
    size_t unresolved = 0;

    size_t line_count() const { return lines.size(); }
    // The rectangles of the text [start, end): one for each stretch of glyphs of one run, as high
    // as its font (not its line) and as wide as its glyphs' advances, in line and visual order.
    std::vector<TextRect> rects_for_range(size_t start, size_t end) const;
    // The same for offsets in UTF-16 code units, as clients count them. Offsets past the end
    // count as the end.
    std::vector<TextRect> rects_for_utf16_range(size_t start, size_t end) const;
};

// Where a paragraph records the installed faces its text used, and the characters an installed
// face lacked and another face drew.
struct ReportSink {
    std::set<InstalledFont>& installed_fonts;
    std::vector<std::string>& warnings;
};

}
