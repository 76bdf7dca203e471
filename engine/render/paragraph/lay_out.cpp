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

// The face runs cut wherever the level or the script changes.
std::vector<ShapedItem> items_of(TextAnalysis const& analysis, std::vector<FaceRun> const& face_runs)
{
    std::vector<ShapedItem> items;
    items.reserve(face_runs.size());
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
    return items;
}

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
    paragraph.width = std::isnan(width) || width < 0.01f ? 0.01f : width;
    VERIFY(input.default_style < paragraph.styles.size());
    for (auto const& style : paragraph.styles)
        VERIFY(!style.faces.empty());
    std::string_view const text = paragraph.text;

    auto const analysis = analyse(text);
    auto const choice = choose_faces(text, analysis, paragraph.styles, input.runs);
    paragraph.unresolved = choice.unresolved;
    auto items = items_of(analysis, choice.runs);

    std::vector<float> x_at(text.size() + 1, 0.0f);
    for (auto& item : items) {
        auto const& style = paragraph.styles[item.style];
        item.glyphs = shape({ text, item.start, item.end, 0, text.size(), &style, &style.faces[item.face].face,
            (item.level & 1) ? Direction::RightToLeft : Direction::LeftToRight, item.script, analysis.graphemes });
        for (auto const& glyph : item.glyphs)
            x_at[glyph.cluster + 1] += glyph.advance;
    }
    for (size_t i = 1; i < x_at.size(); ++i)
        x_at[i] += x_at[i - 1];
    Advances const advances { x_at };

    auto const opportunities = break_opportunities(text, analysis.utf16);
    auto const lines = break_lines(text, opportunities, analysis.graphemes, advances, paragraph.width);
    auto const intrinsic = intrinsic_widths(text, opportunities, advances);
    paragraph.min_intrinsic_width = intrinsic.min;
    paragraph.max_intrinsic_width = intrinsic.max;
    place_lines(paragraph, { items, lines, analysis.graphemes, input.runs, input.default_style });
    paragraph.font_runs = font_runs_of(paragraph, items);
    return paragraph;
}

}
