// Breaking a paragraph into lines.
//
// Lines break where ICU's line-break rules allow, filled greedily: each line takes as many
// break-separated pieces as fit in the width. Spaces at the end of a line hang: they belong to
// the line but count neither for its width nor for whether it fits. A hard break (a line feed,
// U+2028 and the other mandatory breaks) ends a line; a text that ends with one has an empty last
// line. A piece wider than the width on its own is broken between grapheme clusters, at least one
// cluster to a line.
#pragma once

#include "render/paragraph/itemize.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace render {

enum class BreakKind : uint8_t { Soft, Hard };

struct BreakOpportunity {
    // A break may come before the character at this byte offset.
    size_t offset;
    BreakKind kind;

    bool operator==(BreakOpportunity const&) const = default;
};

// Every break opportunity of the text after its start, in ascending order; the text's end is
// the last. Text made only of letters, digits, spaces and common punctuation is broken without
// ICU, at the places ICU's rules give it (after a run of spaces); any other text goes to ICU.
std::vector<BreakOpportunity> break_opportunities(std::string_view text, Utf16Text const& utf16);
// The same into `opportunities`, refilled in the room it has.
void break_opportunities(std::string_view text, Utf16Text const& utf16, std::vector<BreakOpportunity>& opportunities);

// The same found by ICU's line-break rules alone, whatever the text.
std::vector<BreakOpportunity> break_opportunities_by_rules(Utf16Text const& utf16);
void break_opportunities_by_rules(Utf16Text const& utf16, std::vector<BreakOpportunity>& opportunities);

struct LineRange {
    size_t start;
    // The end of the line's text, hanging spaces and its hard break included.
    size_t end;
    // Where the hanging spaces (and the hard break) begin.
    size_t content_end;
    BreakKind ends_with;

    bool operator==(LineRange const&) const = default;
};

// The advances of a text: x_at[b] is the width of the text before byte b, letter spacing
// included; a cluster counts wholly before any byte inside it.
struct Advances {
    std::span<float const> x_at;

    float width(size_t start, size_t end) const { return x_at[end] - x_at[start]; }
};

// Where the hanging spaces at the end of [start, end) begin.
size_t content_end(std::string_view text, size_t start, size_t end);

// The lines of the text at the width into `lines`, refilled in the room it has; one empty line for
// an empty text.
void break_lines(std::string_view text, std::span<BreakOpportunity const> opportunities,
    std::span<size_t const> graphemes, Advances advances, float width, std::vector<LineRange>& lines);

struct IntrinsicWidths {
    // The widest piece between two break opportunities, hanging spaces left out.
    float min = 0;
    // The widest text between hard breaks, hanging spaces left out: the width the paragraph
    // takes when nothing wraps.
    float max = 0;
};

IntrinsicWidths intrinsic_widths(
    std::string_view text, std::span<BreakOpportunity const> opportunities, Advances advances);

}
