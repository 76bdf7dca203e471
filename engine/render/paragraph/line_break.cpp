#include "render/paragraph/line_break.h"

#include "foundation/error.h"

#include <algorithm>
#include <memory>
#include <unicode/ubrk.h>

namespace render {

namespace {

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

UBreakIterator* line_iterator()
{
    thread_local std::unique_ptr<UBreakIterator, BreakIteratorCloser> t_iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator(ubrk_open(UBRK_LINE, "", nullptr, 0, &status));
        VERIFY(U_SUCCESS(status));
        return iterator;
    }();
    return t_iterator.get();
}

// Whether [start, end) fits in the width once its hanging spaces are left out. A width that is
// not a number fits nothing.
bool fits(Advances advances, size_t start, size_t end, float width)
{
    return advances.width(start, end) <= width;
}

}

std::vector<BreakOpportunity> break_opportunities(Utf16Text const& utf16)
{
    std::vector<BreakOpportunity> opportunities;
    size_t const length = utf16.units.size();
    if (length == 0)
        return opportunities;
    auto* iterator = line_iterator();
    UErrorCode status = U_ZERO_ERROR;
    ubrk_setText(iterator, utf16.units.data(), static_cast<int32_t>(length), &status);
    VERIFY(U_SUCCESS(status));
    for (int32_t at = ubrk_next(iterator); at != UBRK_DONE; at = ubrk_next(iterator)) {
        int32_t const status_value = ubrk_getRuleStatus(iterator);
        bool const hard = status_value >= UBRK_LINE_HARD && status_value < UBRK_LINE_HARD_LIMIT;
        opportunities.push_back({ utf16.byte_of[static_cast<size_t>(at)], hard ? BreakKind::Hard : BreakKind::Soft });
    }
    ubrk_setText(iterator, nullptr, 0, &status);
    return opportunities;
}

size_t content_end(std::string_view text, size_t start, size_t end)
{
    size_t at = end;
    while (at > start) {
        size_t before = at;
        if (!is_hanging_space(previous_code_point(text, before)))
            break;
        at = before;
    }
    return at;
}

std::vector<LineRange> break_lines(std::string_view text, std::span<BreakOpportunity const> opportunities,
    std::span<size_t const> graphemes, Advances advances, float width)
{
    std::vector<LineRange> lines;
    size_t const n = text.size();
    size_t start = 0;
    // The last opportunity at which the current line could end; k_none before the first.
    constexpr size_t k_none = SIZE_MAX;
    size_t fitted = k_none;
    size_t next = 0;
    auto end_line = [&](size_t end, BreakKind kind) {
        lines.push_back({ start, end, content_end(text, start, end), kind });
        start = end;
        fitted = k_none;
    };
    while (next < opportunities.size()) {
        auto const& opportunity = opportunities[next];
        size_t const candidate = opportunity.offset;
        size_t const visible_end = content_end(text, start, candidate);
        if (fits(advances, start, visible_end, width)) {
            if (opportunity.kind == BreakKind::Hard) {
                end_line(candidate, BreakKind::Hard);
            } else {
                fitted = candidate;
            }
            ++next;
            continue;
        }
        if (fitted != k_none) {
            // Break at the last opportunity that fitted and look at this one again.
            end_line(fitted, BreakKind::Soft);
            continue;
        }
        // The piece alone is too wide: as many grapheme clusters as fit, at least one. When they
        // reach the piece's hanging spaces, the spaces go with them.
        auto cluster = std::upper_bound(graphemes.begin(), graphemes.end(), start);
        size_t end = cluster != graphemes.end() ? std::min(*cluster, visible_end) : visible_end;
        for (++cluster; cluster != graphemes.end() && *cluster <= visible_end; ++cluster) {
            if (!fits(advances, start, *cluster, width))
                break;
            end = *cluster;
        }
        if (end >= visible_end) {
            end_line(candidate, opportunity.kind);
            ++next;
        } else {
            end_line(end, BreakKind::Soft);
        }
    }
    if (start < n || lines.empty() || lines.back().ends_with == BreakKind::Hard)
        lines.push_back({ start, n, content_end(text, start, n), BreakKind::Soft });
    return lines;
}

IntrinsicWidths intrinsic_widths(
    std::string_view text, std::span<BreakOpportunity const> opportunities, Advances advances)
{
    IntrinsicWidths widths;
    size_t piece_start = 0;
    size_t line_start = 0;
    for (auto const& opportunity : opportunities) {
        size_t const end = opportunity.offset;
        widths.min = std::max(widths.min, advances.width(piece_start, content_end(text, piece_start, end)));
        piece_start = end;
        if (opportunity.kind == BreakKind::Hard || end == text.size()) {
            widths.max = std::max(widths.max, advances.width(line_start, content_end(text, line_start, end)));
            line_start = end;
        }
    }
    return widths;
}

}
