/*
 * Lays a paragraph out by running the stages in a fixed order: analysis, choice of faces, items,
 * shaping, summed advances, line breaks and placement. Each stage reads what earlier ones left in
 * the thread's scratch, while the result gathers in the paragraph that is returned. The items hold
 * views into the scratch's glyph buffer, so that buffer must not change between the handing out of
 * the views and the end of placement.
 */
#include "render/paragraph/lay_out.h"

#include "render/paragraph/fallback.h"
#include "render/paragraph/itemize.h"
#include "render/paragraph/line_break.h"
#include "render/paragraph/place.h"
#include "render/paragraph/shape.h"

#include <algorithm>
#include <cmath>

namespace render {

namespace {

// What a paragraph's layout needs only while it is laid out: each thread lays its paragraphs out
// in the same room, refilled for each one, instead of allocating it anew.
struct Scratch {
    TextAnalysis analysis;
    FaceChoice choice;
    std::vector<ShapedItem> items;
    // The glyphs of all items, each item's a stretch of them ending at its entry of glyph_ends.
    std::vector<Glyph> glyphs;
    std::vector<size_t> glyph_ends;
    // Running sums of the advances by text byte, one entry more than the text has bytes.
    std::vector<float> x_at;
    std::vector<BreakOpportunity> opportunities;
    std::vector<LineRange> lines;
};

// The face runs cut wherever the level or the script changes.
void items_of(TextAnalysis const& analysis, std::vector<FaceRun> const& face_runs, std::vector<ShapedItem>& items)
{
    items.clear();
    // Both cursors only move forward, so the face runs, levels and scripts must all be in text
    // order. A face run [0, 10) with levels ending at 4 and 10 and scripts ending at 7 and 10
    // gives the items [0, 4), [4, 7) and [7, 10).
    size_t bidi = 0;
    size_t script = 0;
    for (auto const& run : face_runs) {
        size_t start = run.start;
        while (start < run.end) {
            while (analysis.bidi[bidi].end <= start)
                ++bidi;
            while (analysis.scripts[script].end <= start)
                ++script;
            size_t const end = std::min({ run.end, analysis.bidi[bidi].end, analysis.scripts[script].end });
            items.push_back(
                { start, end, run.style, run.face, analysis.bidi[bidi].level, analysis.scripts[script].script, {} });
            start = end;
        }
    }
}

// Joins neighbouring items that touch and share a face, even where their style, level or script
// differs: [0, 4) and [4, 9) in one face become the run [0, 9).
std::vector<FontRun> font_runs_of(Paragraph const& paragraph, std::vector<ShapedItem> const& items)
{
    std::vector<FontRun> runs;
    for (auto const& item : items) {
        auto const& face = paragraph.styles[item.style].faces[item.face];
        if (!runs.empty() && runs.back().end == item.start && runs.back().face == face.face)
            runs.back().end = item.end;
        else
            runs.push_back({ item.start, item.end, face.name, face.face });
    }
    return runs;
}

}

Paragraph lay_out_paragraph(ParagraphInput input, float width)
{
    Paragraph paragraph;
    paragraph.text = std::move(input.text);
    paragraph.styles = std::move(input.styles);
    paragraph.align = input.align;
    // NaN needs its own test, since comparing it with 0.01 is false and would let it through.
    paragraph.width = std::isnan(width) || width < 0.01f ? 0.01f : width;
    // Placement takes the metrics of a line without glyphs from a style's first face, so the
    // default style must exist and no face list may be empty.
    VERIFY(input.default_style < paragraph.styles.size());
    for (auto const& style : paragraph.styles)
        VERIFY(!style.faces.empty());
    // Taken after the move above, since the view has to point into the paragraph's own string.
    std::string_view const text = paragraph.text;

    thread_local Scratch t_scratch;
    auto& scratch = t_scratch;
    auto const& analysis = scratch.analysis;
    analyse(text, scratch.analysis);
    choose_faces(text, analysis, paragraph.styles, input.runs, scratch.choice);
    paragraph.unresolved = scratch.choice.unresolved;
    auto& items = scratch.items;
    items_of(analysis, scratch.choice.runs, items);

    // Every item's glyphs into the one room first, then each item takes its stretch: the room may
    // move while it grows.
    auto& glyphs = scratch.glyphs;
    glyphs.clear();
    auto& ends = scratch.glyph_ends;
    ends.clear();
    for (auto const& item : items) {
        auto const& style = paragraph.styles[item.style];
        shape({ text, item.start, item.end, 0, text.size(), &style, &style.faces[item.face].face,
                  (item.level & 1) ? Direction::RightToLeft : Direction::LeftToRight, item.script, analysis.graphemes },
            glyphs);
        ends.push_back(glyphs.size());
    }
    auto& x_at = scratch.x_at;
    x_at.assign(text.size() + 1, 0.0f);
    for (size_t i = 0, first = 0; i < items.size(); first = ends[i], ++i) {
        items[i].glyphs = std::span<Glyph const>(glyphs).subspan(first, ends[i] - first);
        // An advance goes one slot past its cluster's first byte, so that after summing it counts
        // before any byte inside the cluster. Clusters at 0 and 3 of a five-byte text with
        // advances 10 and 6 give 0, 10, 10, 10, 16, 16. Glyph order does not matter, so
        // right-to-left items need no special care.
        for (auto const& glyph : items[i].glyphs)
            x_at[glyph.cluster + 1] += glyph.advance;
    }
    for (size_t i = 1; i < x_at.size(); ++i)
        x_at[i] += x_at[i - 1];
    Advances const advances { x_at };

    auto& opportunities = scratch.opportunities;
    break_opportunities(text, analysis.utf16, opportunities);
    auto& lines = scratch.lines;
    break_lines(text, opportunities, analysis.graphemes, advances, paragraph.width, lines);
    auto const intrinsic = intrinsic_widths(text, opportunities, advances);
    paragraph.min_intrinsic_width = intrinsic.min;
    paragraph.max_intrinsic_width = intrinsic.max;
    place_lines(paragraph, { items, lines, analysis.graphemes, input.runs, input.default_style });
    paragraph.font_runs = font_runs_of(paragraph, items);
    return paragraph;
}

}
