/*
 * Reads a paragraph's alignment from JSON and finds the rectangles that a range of its text
 * covers, from the glyph runs that placement left. The UTF-16 query converts its offsets to bytes
 * and hands them to the byte query. Both leave the paragraph unchanged and rely on the per-glyph
 * arrays of a run having one entry for each glyph.
 */
#include "render/paragraph/paragraph.h"

#include "foundation/utf.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace render {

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

std::vector<TextRect> Paragraph::rects_for_range(size_t start, size_t end) const
{
    std::vector<TextRect> rects;
    if (start >= end)
        return rects;
    std::optional<size_t> previous_line;
    for (auto const& run : glyph_runs) {
        if (run.end <= start || run.start >= end)
            continue;
        // Inverted bounds mark a run with no glyph in the range, which is skipped below. A glyph
        // counts by its cluster's first byte, so a range that starts inside a cluster leaves that
        // cluster out.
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
        // Both ends round up this way: with a pair at units 0 and 1, the range [1, 2) becomes the
        // bytes [4, 4) and gives no rectangle.
        return *index.byte_offset(offset + 1); // between the halves of a pair: after the character
    };
    return rects_for_range(byte(start), byte(end));
}

}
