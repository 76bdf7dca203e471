#include "render/paragraph/line_break.h"

#include "foundation/error.h"

#include <algorithm>
#include <array>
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

// What the short path knows of a character: its line-breaking class, for the few classes it
// handles.
enum class BreakClass : uint8_t {
    Other, // anything else: the text goes to ICU
    Space, // U+0020
    Letter, // ASCII letters, # & * = @ and the bullet (class AL)
    Digit, // class NU
    Infix, // , . : ; (class IS)
    Exclamation, // ! ? (class EX)
    CloseParenthesis, // ) ] (class CP)
    OpenParenthesis, // ( [ (class OP)
    Postfix, // % (class PO)
    Hyphen, // - (class HY)
};

constexpr std::array<BreakClass, 128> k_ascii_classes = [] {
    std::array<BreakClass, 128> classes {};
    for (char c = 'a'; c <= 'z'; ++c)
        classes[size_t(c)] = BreakClass::Letter;
    for (char c = 'A'; c <= 'Z'; ++c)
        classes[size_t(c)] = BreakClass::Letter;
    for (char c : { '#', '&', '*', '=', '@' })
        classes[size_t(c)] = BreakClass::Letter;
    for (char c = '0'; c <= '9'; ++c)
        classes[size_t(c)] = BreakClass::Digit;
    classes[size_t(' ')] = BreakClass::Space;
    for (char c : { ',', '.', ':', ';' })
        classes[size_t(c)] = BreakClass::Infix;
    classes[size_t('!')] = BreakClass::Exclamation;
    classes[size_t('?')] = BreakClass::Exclamation;
    classes[size_t(')')] = BreakClass::CloseParenthesis;
    classes[size_t(']')] = BreakClass::CloseParenthesis;
    classes[size_t('(')] = BreakClass::OpenParenthesis;
    classes[size_t('[')] = BreakClass::OpenParenthesis;
    classes[size_t('%')] = BreakClass::Postfix;
    classes[size_t('-')] = BreakClass::Hyphen;
    return classes;
}();

// What the line-breaking rules make of two characters that touch (no space between): no break,
// a break, or something the short path leaves to ICU (pairs the rules break only in some
// contexts).
enum class Pair : uint8_t { Joined, Broken, Unknown };

Pair pair(BreakClass before, BreakClass after)
{
    using enum BreakClass;
    switch (after) {
    case Infix:
    case Exclamation:
    case CloseParenthesis:
    case Hyphen:
        return Pair::Joined; // nothing breaks before these
    default:
        break;
    }
    switch (before) {
    case Letter:
    case Digit:
        // Letters and digits hold together, with a percent sign and with an opening parenthesis
        // after them.
        return after == Letter || after == Digit || after == Postfix || after == OpenParenthesis ? Pair::Joined
                                                                                                 : Pair::Unknown;
    case Postfix:
    case CloseParenthesis:
        return after == Letter || after == Digit ? Pair::Joined : Pair::Unknown;
    case Infix:
        // A letter after a comma or full stop holds to it; a digit only inside a number, which
        // the caller checks.
        return after == Letter ? Pair::Joined : Pair::Unknown;
    case OpenParenthesis:
        return Pair::Joined; // nothing breaks after an opening parenthesis
    case Hyphen:
        // A word may break after its hyphen; a number holds to the minus before it.
        return after == Letter ? Pair::Broken : after == Digit ? Pair::Joined : Pair::Unknown;
    default:
        return Pair::Unknown;
    }
}

// The break opportunities of a text the short path handles: after every run of spaces that
// something other than closing punctuation follows, after a hyphen inside a word, and at the
// end. False for any other text, leaving `opportunities` to be filled again.
bool plain_break_opportunities(std::string_view text, std::vector<BreakOpportunity>& opportunities)
{
    using enum BreakClass;
    opportunities.clear();
    size_t const n = text.size();
    // Room for words of four characters and their spaces, more than most text needs.
    opportunities.reserve(n / 5 + 1);
    // The classes of the character before this one and of the one before that; Other at the
    // start of the text.
    BreakClass previous = Other;
    BreakClass before_previous = Other;
    // The class of the last character that is not a space.
    BreakClass last_visible = Other;
    for (size_t i = 0; i < n;) {
        auto const byte = static_cast<unsigned char>(text[i]);
        BreakClass current = Other;
        size_t length = 1;
        if (byte < 0x80) {
            current = k_ascii_classes[byte];
        } else if (text.substr(i, 3) == "\u2022") {
            current = Letter; // the bullet breaks as a letter does
            length = 3;
        }
        if (current == Other)
            return false;
        if (previous == Space && current != Space) {
            // An opening parenthesis holds what follows it across spaces.
            if (last_visible == OpenParenthesis)
                return false;
            if (current != Infix && current != Exclamation && current != CloseParenthesis)
                opportunities.push_back({ i, BreakKind::Soft });
        } else if (previous != Other && previous != Space && current != Space) {
            // A hyphen that does not follow a letter or a digit is left to ICU.
            if (previous == Hyphen && before_previous != Letter && before_previous != Digit)
                return false;
            bool const in_number = previous == Infix && current == Digit && before_previous == Digit;
            auto const verdict = in_number ? Pair::Joined : pair(previous, current);
            if (verdict == Pair::Unknown)
                return false;
            if (verdict == Pair::Broken)
                opportunities.push_back({ i, BreakKind::Soft });
        }
        if (current != Space)
            last_visible = current;
        before_previous = previous;
        previous = current;
        i += length;
    }
    opportunities.push_back({ n, BreakKind::Soft });
    return true;
}

}

std::vector<BreakOpportunity> break_opportunities(std::string_view text, Utf16Text const& utf16)
{
    std::vector<BreakOpportunity> opportunities;
    break_opportunities(text, utf16, opportunities);
    return opportunities;
}

void break_opportunities(std::string_view text, Utf16Text const& utf16, std::vector<BreakOpportunity>& opportunities)
{
    opportunities.clear();
    if (text.empty())
        return;
    if (plain_break_opportunities(text, opportunities)) {
#ifndef NDEBUG
        VERIFY(opportunities == break_opportunities_by_rules(utf16));
#endif
        return;
    }
    break_opportunities_by_rules(utf16, opportunities);
}

std::vector<BreakOpportunity> break_opportunities_by_rules(Utf16Text const& utf16)
{
    std::vector<BreakOpportunity> opportunities;
    break_opportunities_by_rules(utf16, opportunities);
    return opportunities;
}

void break_opportunities_by_rules(Utf16Text const& utf16, std::vector<BreakOpportunity>& opportunities)
{
    opportunities.clear();
    size_t const length = utf16.units.size();
    if (length == 0)
        return;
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

void break_lines(std::string_view text, std::span<BreakOpportunity const> opportunities,
    std::span<size_t const> graphemes, Advances advances, float width, std::vector<LineRange>& lines)
{
    lines.clear();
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
