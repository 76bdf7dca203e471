/*
 * Cuts a text element into styled runs by turning its style ranges into byte spans and sweeping
 * over their boundaries. `segments` picks the text, builds one UTF-16 index for it and passes each
 * range through `checked_span`, which converts both ends with `byte_offset`; `cut` then works on
 * bytes alone. A span's position in the vector is its precedence, so the order in which `segments`
 * appends ranges decides which style wins. The first range that fails a check fails the whole
 * call, and no partial runs are returned.
 */
#include "document/text_runs.h"

#include "document/rich_text.h"
#include "foundation/utf.h"

#include <algorithm>
#include <map>
#include <set>

namespace text {

namespace {

using json::Member;
using json::Value;

// A range checked against the text: its byte span and its style object.
struct Span {
    size_t start;
    size_t end;
    // Points into the range's own JSON, so the node or projection that holds the range must
    // outlive the span.
    Value const* style;
};

Result<Span> checked_span(utf::Utf16Index const& index, Value const& range)
{
    auto const& start = range["start"];
    if (!start.is_unsigned())
        return Error("Invalid inline start");
    size_t const start_byte = TRY(byte_offset(index, start.as_unsigned()));
    auto const& end = range["end"];
    if (!end.is_unsigned())
        return Error("Invalid inline end");
    size_t const end_byte = TRY(byte_offset(index, end.as_unsigned()));
    // Equal ends pass: an empty range is valid input and is left out later, in `cut`.
    if (end_byte < start_byte)
        return Error("Invalid text range");
    auto const* style = range.find("style");
    if (style == nullptr || !style->is_object())
        return Error("Inline style missing");
    return Span { start_byte, end_byte, style };
}

// Cuts the text at every boundary of the spans in one sweep. For each style key the spans that
// cover the current run and carry that key are kept in order, so the run's value for the key is
// the one of the latest such span, and building a run costs only the keys it ends up with.
std::vector<Run> cut(std::string_view text, std::vector<Span> const& spans)
{
    // Seeding both ends makes the runs cover the text even without spans. For an empty text the
    // two zeros collapse into one boundary, which yields no run. Spans [0,4) and [2,6) over
    // "abcdef" give boundaries 0, 2, 4, 6 and the runs "ab", "cd", "ef".
    std::vector<size_t> boundaries { 0, text.size() };
    boundaries.reserve(2 + 2 * spans.size());
    for (auto const& span : spans) {
        boundaries.push_back(span.start);
        boundaries.push_back(span.end);
    }
    std::sort(boundaries.begin(), boundaries.end());
    boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());

    // Spans that cover some text, by start and by end; an empty span styles no run.
    std::vector<size_t> by_start;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (spans[i].start < spans[i].end)
            by_start.push_back(i);
    }
    auto by_end = by_start;
    std::stable_sort(
        by_start.begin(), by_start.end(), [&](size_t a, size_t b) { return spans[a].start < spans[b].start; });
    std::stable_sort(by_end.begin(), by_end.end(), [&](size_t a, size_t b) { return spans[a].end < spans[b].end; });

    // Maps a style key to the indexes of the open spans that carry it. The keys are views into the
    // spans' style objects.
    std::map<std::string_view, std::set<size_t>> covering;
    size_t next_start = 0;
    size_t next_end = 0;
    std::vector<Run> runs;
    runs.reserve(boundaries.size());
    for (size_t b = 0; b + 1 < boundaries.size(); ++b) {
        size_t const here = boundaries[b];
        // A span ending here has start < end, so it was entered at an earlier boundary and its
        // keys are already in `covering`. Emptied sets are erased because the run builder below
        // dereferences `rbegin()` unchecked.
        for (; next_end < by_end.size() && spans[by_end[next_end]].end <= here; ++next_end) {
            for (auto const& member : spans[by_end[next_end]].style->as_object()) {
                auto entry = covering.find(member.key);
                entry->second.erase(by_end[next_end]);
                if (entry->second.empty())
                    covering.erase(entry);
            }
        }
        for (; next_start < by_start.size() && spans[by_start[next_start]].start <= here; ++next_start) {
            for (auto const& member : spans[by_start[next_start]].style->as_object())
                covering[member.key].insert(by_start[next_start]);
        }
        std::vector<Member> style;
        style.reserve(covering.size());
        // The highest index is the latest range: if spans 0 and 1 both set a key, span 1's value
        // is used until it ends, then span 0's again.
        for (auto const& [key, holders] : covering)
            style.push_back({ std::string(key), *spans[*holders.rbegin()].style->find(key) });
        size_t const there = boundaries[b + 1];
        runs.push_back({ std::string(text.substr(here, there - here)), Value::object(std::move(style)) });
    }
    return runs;
}

}

Result<size_t> byte_offset(utf::Utf16Index const& index, uint64_t offset)
{
    // An offset equal to the length is accepted, since a range may end at the end of the text.
    // Checking first also keeps the cast to `size_t` from narrowing a larger value.
    if (offset > index.utf16_length())
        return Error("Text range exceeds content");
    auto const byte = index.byte_offset(static_cast<size_t>(offset));
    if (!byte)
        return Error("Text range splits a character");
    return *byte;
}

Result<size_t> utf16_to_byte(std::string_view text, size_t offset)
{
    // Indexes the whole text on each call; for many offsets in one text, build the index once and
    // use `byte_offset`.
    return byte_offset(utf::Utf16Index::build(text), offset);
}

Result<std::vector<Run>> segments(Value const& node)
{
    // Declared at function scope because `text` and the spans refer into it until `cut` returns.
    std::optional<rich_text::Projection> projection;
    std::string_view text;
    if (node.contains("richText")) {
        projection = TRY(rich_text::project(node));
        text = projection->projected_content;
    } else {
        text = node["content"].get_string().value_or(std::string_view());
    }
    auto const& own = node["metadata"]["tessary"]["inlineStyles"];
    size_t const base_count = projection ? projection->style_ranges.size() : 0;
    size_t const own_count = own.is_array() ? own.size() : 0;
    if (base_count + own_count > MAX_RANGES)
        return Error("Too many inline styles");

    auto const index = utf::Utf16Index::build(text);
    std::vector<Span> spans;
    spans.reserve(base_count + own_count);
    if (projection) {
        for (auto const& range : projection->style_ranges)
            spans.push_back(TRY(checked_span(index, range)));
    }
    if (own.is_array()) {
        for (auto const& range : own.as_array())
            spans.push_back(TRY(checked_span(index, range)));
    }
    return cut(text, spans);
}

}
