/*
 * Sets the lines of a paragraph one below the other. For each line it cuts the shaped items at the
 * line's edges, shapes a piece again where the cut would spoil its glyphs, takes the line's height
 * from its pieces, puts them in visual order and walks a pen across them to make glyph runs.
 * Alignment comes last, as a shift of finished runs, except that justifying sets the line a second
 * time with wider spaces. The visual order is a list of pointers into the list of pieces, so the
 * pieces must be complete before it is filled.
 */
#include "render/paragraph/place.h"

#include "render/paragraph/itemize.h"
#include "render/paragraph/shaping_font.h"

#include <algorithm>
#include <cmath>
#include <unicode/uchar.h>

namespace render {

namespace {

bool right_to_left(uint8_t level)
{
    return (level & 1) != 0;
}

// The glyphs of an item whose clusters lie in [start, end): clusters ascend along a left-to-right
// item and descend along a right-to-left one.
std::pair<size_t, size_t> glyph_span(ShapedItem const& item, size_t start, size_t end)
{
    // Two binary searches, the second starting where the first ended; the result is a pair of
    // glyph indices, equal when no cluster starts in the range. For right-to-left clusters 6, 4,
    // 2, 0 and the range [2, 6), the first search passes 6 and the second stops at 0, giving [1,
    // 3).
    auto const& glyphs = item.glyphs;
    if (!right_to_left(item.level)) {
        auto const first = std::lower_bound(
            glyphs.begin(), glyphs.end(), start, [](Glyph const& g, size_t at) { return g.cluster < at; });
        auto const last
            = std::lower_bound(first, glyphs.end(), end, [](Glyph const& g, size_t at) { return g.cluster < at; });
        return { size_t(first - glyphs.begin()), size_t(last - glyphs.begin()) };
    }
    auto const first = std::lower_bound(
        glyphs.begin(), glyphs.end(), end, [](Glyph const& g, size_t at) { return g.cluster >= at; });
    auto const last
        = std::lower_bound(first, glyphs.end(), start, [](Glyph const& g, size_t at) { return g.cluster >= at; });
    return { size_t(first - glyphs.begin()), size_t(last - glyphs.begin()) };
}

// Whether the item can be cut before byte `at` without shaping again.
bool safe_cut(ShapedItem const& item, size_t at)
{
    // At or beyond the item's own edges nothing is cut.
    if (at <= item.start || at >= item.end)
        return true;
    // A range of one byte finds the glyphs whose cluster starts exactly at the cut.
    auto const [first, last] = glyph_span(item, at, at + 1);
    if (first == last)
        return false; // inside a cluster
    for (size_t i = first; i < last; ++i) {
        if (item.glyphs[i].cluster == at && item.glyphs[i].unsafe_to_break)
            return false;
    }
    return item.glyphs[first].cluster == at || item.glyphs[last - 1].cluster == at;
}

// The part of one item that lies on one line, either visible or hanging; an item that holds both
// on a line is split in two.
struct Piece {
    size_t start;
    size_t end;
    // Points into the caller's items, so it holds only during the call that made the piece.
    ShapedItem const* item;
    // The level used for ordering: the item's own, or 0 for a hanging piece.
    uint8_t level;
    bool hanging;
    std::vector<Glyph> reshaped;
    // A flag of its own, so that a piece whose new shaping gave no glyphs does not fall back to
    // the item's.
    bool is_reshaped = false;
};

struct VerticalMetrics {
    float ascent;
    float descent;
};

VerticalMetrics line_spacing(TextStyle const& style, FaceHandle const& face)
{
    auto const& metrics = shaping_font(face).metrics;
    float const size = style.font_size;
    float ascent = metrics.ascent * size;
    float descent = metrics.descent * size;
    if (style.line_height) {
        // The line height is a multiple of the font size and replaces the font's line gap; what it
        // leaves beyond ascent and descent is split evenly above and below. At size 10 with ascent
        // 9 and descent 3, a line height of 1.5 leaves 15 - 12 = 3 and returns 10.5 and 4.5. A
        // small line height makes the half negative and pulls the lines together.
        float const half_leading = (*style.line_height * size - (ascent + descent)) / 2;
        return { ascent + half_leading, descent + half_leading };
    }
    float const half_gap = metrics.line_gap * size / 2;
    return { ascent + half_gap, descent + half_gap };
}

// Rule L2 of the bidirectional algorithm: from the highest level down to the lowest odd one,
// reverse every sequence of pieces at that level or above.
void reorder(std::vector<Piece*>& pieces)
{
    if (pieces.empty())
        return;
    uint8_t highest = 0;
    // Stays at 255 when no level is odd, and then the loop below does not run: such a line keeps
    // its text order.
    uint8_t lowest_odd = 255;
    for (auto const* piece : pieces) {
        highest = std::max(highest, piece->level);
        if (right_to_left(piece->level))
            lowest_odd = std::min(lowest_odd, piece->level);
    }
    // Pieces A, B, C, D at levels 0, 1, 2, 1: level 2 reverses C alone, level 1 turns B C D into D
    // C B, and the line reads A D C B.
    for (int level = highest; level >= lowest_odd && level > 0; --level) {
        for (size_t i = 0; i < pieces.size();) {
            if (pieces[i]->level < level) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < pieces.size() && pieces[j]->level >= level)
                ++j;
            std::reverse(pieces.begin() + std::ptrdiff_t(i), pieces.begin() + std::ptrdiff_t(j));
            i = j;
        }
    }
}

bool is_stretchable_space(std::string_view text, uint32_t cluster)
{
    // ASCII has one space separator, and most clusters are ASCII.
    auto const first = static_cast<unsigned char>(text[cluster]);
    if (first < 0x80)
        return first == ' ';
    size_t offset = cluster;
    char32_t const c = next_code_point(text, offset);
    // The excluded characters are space separators too, but they are no-break spaces and keep
    // their width in a justified line.
    return c == U' ' || (c != 0x00A0 && c != 0x202F && c != 0x2007 && u_charType(UChar32(c)) == U_SPACE_SEPARATOR);
}

// The style of the run holding `offset`, or the default style where no run is.
uint32_t style_at(std::span<StyledRange const> runs, size_t offset, uint32_t default_style)
{
    // Finds the first run that ends after the offset, which needs the runs in text order. With [0,
    // 5) and [5, 9), offset 5 gives the second; the check of the start below catches an offset in
    // a gap.
    auto const run = std::upper_bound(
        runs.begin(), runs.end(), offset, [](size_t at, StyledRange const& range) { return at < range.end; });
    return run != runs.end() && run->start <= offset ? run->style : default_style;
}

}

// Needs the paragraph's text, styles, alignment and width already set, and its lines and glyph
// runs empty, since both are appended to. Items and lines must ascend through the text.
void place_lines(Paragraph& paragraph, PlaceInput const& input)
{
    auto const items = input.items;
    auto const lines = input.lines;
    auto const graphemes = input.graphemes;
    std::string_view const text = paragraph.text;
    float top = 0;
    // Items that end before a line are passed for good, as later lines start no earlier. An item
    // that runs over several lines stays current until a line starts at or after its end.
    size_t first_item = 0;
    paragraph.lines.reserve(lines.size());
    // Most lines are set from one item; each piece makes a run.
    paragraph.glyph_runs.reserve(items.size() + lines.size());
    // The pieces of a line in text order and in visual order, their room kept from line to line
    // and from paragraph to paragraph.
    thread_local std::vector<Piece> t_pieces;
    thread_local std::vector<Piece*> t_visual;
    auto& pieces = t_pieces;
    auto& visual = t_visual;
    for (size_t line_index = 0; line_index < lines.size(); ++line_index) {
        auto const& line = lines[line_index];
        pieces.clear();
        while (first_item < items.size() && items[first_item].end <= line.start)
            ++first_item;
        for (size_t i = first_item; i < items.size() && items[i].start < line.end; ++i) {
            auto const& item = items[i];
            size_t const a = std::max(line.start, item.start);
            size_t const b = std::min(line.end, item.end);
            if (a >= b)
                continue;
            // The hanging spaces become a piece of their own at level 0, which reordering never
            // moves, so they stay at the line's right end even after right-to-left text. For
            // "hello " in one item, the pieces are [0, 5) and the hanging [5, 6).
            if (a < line.content_end && line.content_end < b) {
                pieces.push_back({ a, line.content_end, &item, item.level, false, {}, false });
                pieces.push_back({ line.content_end, b, &item, 0, true, {}, false });
            } else {
                bool const hanging = a >= line.content_end;
                pieces.push_back({ a, b, &item, hanging ? uint8_t(0) : item.level, hanging, {}, false });
            }
        }
        for (auto& piece : pieces) {
            auto const& item = *piece.item;
            // A cut inside a cluster, or beside a glyph marked unsafe to break, cannot reuse the
            // item's glyphs. The new shaping gets the line's bounds where the first one got the
            // whole text's, and its advances may differ from those the line was broken with, so
            // the line's width is measured again from the pen.
            if (!safe_cut(item, piece.start) || !safe_cut(item, piece.end)) {
                auto const& style = paragraph.styles[item.style];
                piece.reshaped
                    = shape({ text, piece.start, piece.end, line.start, line.end, &style, &style.faces[item.face].face,
                        right_to_left(item.level) ? Direction::RightToLeft : Direction::LeftToRight, item.script,
                        graphemes });
                piece.is_reshaped = true;
            }
        }

        // Vertical metrics: the tallest piece, or for a line without glyphs the style there.
        float ascent = 0;
        float descent = 0;
        if (pieces.empty()) {
            // After a final line break the last line starts at the text's end, where no run
            // reaches, so it takes the style of the last byte: for "ab\n" that is byte 2. An empty
            // text stays at 0 and gets the default style.
            size_t const at = line.start > 0 && line.start == text.size() ? line.start - 1 : line.start;
            uint32_t const style_index = style_at(input.runs, at, input.default_style);
            auto const& style = paragraph.styles[style_index];
            auto const spacing = line_spacing(style, style.faces.front().face);
            ascent = spacing.ascent;
            descent = spacing.descent;
        } else {
            ascent = -INFINITY;
            descent = -INFINITY;
            for (auto const& piece : pieces) {
                auto const& style = paragraph.styles[piece.item->style];
                auto const spacing = line_spacing(style, style.faces[piece.item->face].face);
                // The two maxima are independent and may come from different pieces, so the line
                // can be higher than its tallest piece.
                ascent = std::max(ascent, spacing.ascent);
                descent = std::max(descent, spacing.descent);
            }
        }
        float const baseline = top + ascent;

        visual.clear();
        for (auto& piece : pieces)
            visual.push_back(&piece);
        reorder(visual);

        bool const is_last = line_index + 1 == lines.size();
        // The last line and a line ended by a hard break keep their natural spaces.
        bool const justify = paragraph.align == TextAlign::Justify && !is_last && line.ends_with == BreakKind::Soft;
        float extra_per_space = 0;
        size_t const first_run = paragraph.glyph_runs.size();
        float pen = 0;
        float content_width = 0;
        for (int pass = 0; pass < (justify ? 2 : 1); ++pass) {
            // A justified line is measured first, then set with its spaces stretched.
            paragraph.glyph_runs.resize(first_run);
            // The second pass starts the pen and the width afresh, its predecessor's runs having
            // just been dropped.
            pen = 0;
            content_width = 0;
            size_t spaces = 0;
            for (auto* piece : visual) {
                auto const& item = *piece->item;
                auto const& style = paragraph.styles[item.style];
                auto const& face = style.faces[item.face];
                std::span<Glyph const> glyphs;
                if (piece->is_reshaped) {
                    glyphs = piece->reshaped;
                } else {
                    auto const [first, last] = glyph_span(item, piece->start, piece->end);
                    glyphs = std::span<Glyph const>(item.glyphs).subspan(first, last - first);
                }
                GlyphRun run;
                run.line = line_index;
                run.style = item.style;
                run.face_name = face.name;
                run.face = face.face;
                run.font_size = style.font_size;
                run.right_to_left = right_to_left(piece->level);
                run.start = piece->start;
                run.end = piece->end;
                run.baseline = baseline;
                run.left = pen;
                auto const& metrics = shaping_font(face.face).metrics;
                run.ascent = metrics.ascent * style.font_size;
                run.descent = metrics.descent * style.font_size;
                size_t const count = glyphs.size();
                run.glyphs.resize(count);
                run.x.resize(count);
                run.y.resize(count);
                run.pen_x.resize(count);
                run.advances.resize(count);
                run.clusters.resize(count);
                for (size_t g = 0; g < count; ++g) {
                    auto const& glyph = glyphs[g];
                    float advance = glyph.advance;
                    // Hanging spaces are neither counted nor stretched, or the visible text would
                    // fall short of the right edge.
                    if (!piece->hanging && is_stretchable_space(text, glyph.cluster)) {
                        ++spaces;
                        advance += extra_per_space;
                    }
                    run.glyphs[g] = glyph.id;
                    // The pen position ignores the font's offsets, which move only the drawn
                    // glyph; the rectangles of a text range are built from the pen.
                    run.pen_x[g] = pen;
                    run.x[g] = pen + glyph.x_offset;
                    // Font offsets count upwards while y grows downwards, hence the minus.
                    run.y[g] = baseline - glyph.y_offset;
                    run.advances[g] = advance;
                    run.clusters[g] = glyph.cluster;
                    pen += advance;
                }
                run.width = pen - run.left;
                if (style.underline) {
                    run.underline = DecorationLine { baseline - metrics.underline_position * style.font_size,
                        metrics.underline_thickness * style.font_size };
                }
                if (style.line_through) {
                    // The strikeout position is taken as the stroke's upper edge, so half the
                    // thickness is added to reach the middle that a decoration line stores.
                    float const thickness = metrics.strikeout_thickness * style.font_size;
                    run.line_through
                        = DecorationLine { baseline - metrics.strikeout_position * style.font_size + thickness / 2,
                              thickness };
                }
                // Hanging pieces come last in visual order, so the width stops at the end of the
                // visible text.
                if (!piece->hanging)
                    content_width = pen;
                paragraph.glyph_runs.push_back(std::move(run));
            }
            if (justify && pass == 0) {
                // With no space to stretch, or no room left over, the runs of the measuring pass
                // stand as they are.
                if (spaces == 0 || !(content_width < paragraph.width))
                    break;
                // A width of 100 with 88 of content and four spaces adds 3 to each space.
                extra_per_space = (paragraph.width - content_width) / float(spaces);
            }
        }

        // With a width of 100 and content of 60, right alignment shifts by 40 and centring by 20.
        // Content wider than the paragraph, such as a single wide cluster, gives a negative shift
        // and starts left of the edge.
        float left = 0;
        if (paragraph.align == TextAlign::Right)
            left = paragraph.width - content_width;
        else if (paragraph.align == TextAlign::Center)
            left = (paragraph.width - content_width) / 2;
        if (left != 0) {
            // Drawn and pen positions move together with the run's left edge, or text ranges would
            // no longer match the drawn glyphs.
            for (size_t r = first_run; r < paragraph.glyph_runs.size(); ++r) {
                auto& run = paragraph.glyph_runs[r];
                run.left += left;
                for (auto& x : run.x)
                    x += left;
                for (auto& x : run.pen_x)
                    x += left;
            }
        }
        paragraph.lines.push_back({ line.start, line.end, line.content_end, line.ends_with == BreakKind::Hard, top,
            baseline, ascent, descent, ascent + descent, left, content_width });
        top += ascent + descent;
    }
    // The bottom of the last line. Breaking gives even an empty text one line, so its height is
    // that of the default style.
    paragraph.height = top;
}

}
