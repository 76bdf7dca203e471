#include "render/paragraph/paragraph.h"

#include "document/text_runs.h"
#include "foundation/utf.h"
#include "render/paragraph/fallback.h"
#include "render/paragraph/itemize.h"
#include "render/paragraph/line_break.h"
#include "render/paragraph/place.h"
#include "render/paragraph/shape.h"
#include "render/renderer.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <map>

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

Result<TextAlign> text_align(json::Value const& data)
{
    auto const align = data["textAlign"].get_string();
    if (!align || *align == "left")
        return TextAlign::Left;
    if (*align == "right")
        return TextAlign::Right;
    if (*align == "center")
        return TextAlign::Center;
    if (*align == "justify")
        return TextAlign::Justify;
    return Error("Unsupported text alignment");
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

    auto const opportunities = break_opportunities(analysis.utf16);
    auto const lines = break_lines(text, opportunities, analysis.graphemes, advances, paragraph.width);
    auto const intrinsic = intrinsic_widths(text, opportunities, advances);
    paragraph.min_intrinsic_width = intrinsic.min;
    paragraph.max_intrinsic_width = intrinsic.max;
    place_lines(paragraph, { items, lines, analysis.graphemes, input.runs, input.default_style });
    paragraph.font_runs = font_runs_of(paragraph, items);
    return paragraph;
}

std::vector<TextRect> Paragraph::rects_for_range(size_t start, size_t end) const
{
    std::vector<TextRect> rects;
    if (start >= end)
        return rects;
    std::optional<size_t> previous_line;
    for (auto const& run : glyph_runs) {
        if (run.end <= start || run.start >= end)
            continue;
        float left = INFINITY;
        float right = -INFINITY;
        for (size_t i = 0; i < run.glyphs.size(); ++i) {
            if (run.clusters[i] < start || run.clusters[i] >= end)
                continue;
            left = std::min(left, run.pen_x[i]);
            right = std::max(right, run.pen_x[i] + run.advances[i]);
        }
        if (left > right)
            continue;
        TextRect const rect { left, run.baseline - run.ascent, right, run.baseline + run.descent };
        // Stretches that touch on one line at one height are one rectangle.
        if (!rects.empty() && previous_line == run.line && std::abs(rects.back().right - rect.left) < 1e-3f
            && rects.back().top == rect.top && rects.back().bottom == rect.bottom) {
            rects.back().right = rect.right;
        } else {
            rects.push_back(rect);
        }
        previous_line = run.line;
    }
    return rects;
}

std::vector<TextRect> Paragraph::rects_for_utf16_range(size_t start, size_t end) const
{
    auto const index = utf::Utf16Index::build(text);
    auto const byte = [&](size_t offset) {
        offset = std::min(offset, index.utf16_length());
        if (auto const found = index.byte_offset(offset))
            return *found;
        return *index.byte_offset(offset + 1); // between the halves of a pair: after the character
    };
    return rects_for_range(byte(start), byte(end));
}

Result<Paragraph> Renderer::paragraph_with_height(
    Node const& node, HeightKnown height_known, ReportSink* sink, float width, float height) const
{
    auto node_style = TRY(text_style(node, height_known, width, height));
    auto const align = TRY(text_align(node.data));

    ParagraphInput input;
    input.align = align;
    input.styles.push_back(std::move(node_style.style));
    // The byte ranges of the runs whose own face is an installed one.
    std::vector<std::pair<ByteRange, InstalledFace>> installed_ranges;
    auto const runs = TRY(text::segments(node.data));
    for (auto const& run : runs) {
        size_t const start = input.text.size();
        input.text += run.text;
        size_t const end = input.text.size();
        uint32_t style_index = 0;
        std::optional<InstalledFace> installed = node_style.installed;
        if (run.style.is_object() && run.style.size() > 0) {
            // A run's style starts from all of the node's own properties.
            Node styled { node.path, node.data, {} };
            for (auto const& member : run.style.as_object())
                styled.data = styled.data.with(member.key, member.value);
            auto run_style = TRY(text_style(styled, height_known, width, height));
            style_index = static_cast<uint32_t>(input.styles.size());
            input.styles.push_back(std::move(run_style.style));
            installed = std::move(run_style.installed);
        }
        if (sink && installed)
            installed_ranges.push_back({ { start, end }, std::move(*installed) });
        if (start < end)
            input.runs.push_back({ start, end, style_index });
    }

    auto paragraph = lay_out_paragraph(std::move(input), width);
    // Every text is checked, whatever its source: a character no face has would be drawn as an
    // empty box.
    if (!paragraph.text.empty() && paragraph.unresolved > 0)
        return Error(fmt::format("Missing glyphs in {}", node.path));

    if (sink && !installed_ranges.empty()) {
        std::set<std::pair<std::string, std::string>> substitutions;
        for (auto const& font_run : paragraph.font_runs) {
            for (auto const& [range, installed] : installed_ranges) {
                if (!(font_run.start < range.end && range.start < font_run.end))
                    continue;
                if (font_run.face == installed.face)
                    sink->installed_fonts.insert(installed.font);
                else
                    substitutions.emplace(installed.font.family, font_run.face->family_name());
            }
        }
        for (auto const& [installed_family, used_family] : substitutions) {
            sink->warnings.push_back(
                fmt::format("{} uses {} for characters missing from {}.", node.path, used_family, installed_family));
        }
    }
    return paragraph;
}

}
