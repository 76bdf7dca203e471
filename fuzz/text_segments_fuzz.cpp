// Styled runs and range moves: bytes become a text element (plain or rich text) with inline
// style ranges, which is cut into runs; then its text is changed and the ranges are moved.
//
// Input: byte 0 holds the rich-text flag (bit 0) and the number of ranges (the other 7 bits);
// bytes 1–3 choose the change (where it starts, how much it removes, what it inserts); then 5
// bytes per range (start, length and a selector of the style and of malformed forms); the rest
// is the text, taken as it is when it is UTF-8 and otherwise mapped byte by byte to characters of
// 1 to 4 bytes.
//
// Checked, whenever the cut succeeds: the runs cover the text exactly and in order, none is
// empty, each starts and ends at a character boundary, they are cut at exactly the range
// boundaries, and each run's style is the key-by-key merge, in order, of the ranges that cover
// it. For plain text, moving valid ranges to a changed text always succeeds, leaves only
// non-empty ranges inside the new text, and those cut again.
#include "document/rich_text.h"
#include "editing/text.h"
#include "foundation/json.h"
#include "foundation/json_writer.h"
#include "foundation/utf.h"
#include "support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using json::Value;

using fuzz_support::fail;

bool is_continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

Value style_for(uint8_t selector)
{
    switch (selector & 7) {
    case 0:
        return Value::object({ { "fontWeight", 700 } });
    case 1:
        return Value::object({ { "fill", "#f00" } });
    case 2:
        return Value::object({ { "fill", "#00f" }, { "fontWeight", "bold" } });
    case 3:
        return Value::object({ { "underline", true } });
    case 4:
        return Value::empty_object();
    case 5:
        return Value::object({ { "href", "https://example.com" } });
    case 6:
        return Value::object({ { "fill", "#0f0" }, { "underline", false } });
    default:
        return Value::object({ { "fontStyle", "italic" } });
    }
}

Value range_from(uint8_t const* bytes, size_t units)
{
    size_t const start = (bytes[0] | bytes[1] << 8) % (units + 2);
    size_t const end = start + (bytes[2] | bytes[3] << 8) % (units + 3 - start);
    uint8_t const selector = bytes[4];
    std::vector<json::Member> members { { "end", end }, { "start", start }, { "style", style_for(selector) } };
    // One selector in four makes a malformed range, in one of four ways.
    if ((selector & 0xC0) == 0xC0) {
        switch (selector >> 3 & 3) {
        case 0:
            members[1].value = Value(0.5);
            break;
        case 1:
            members[0].value = Value(-1);
            break;
        case 2:
            members[2].value = Value("bold");
            break;
        default:
            std::swap(members[0].value, members[1].value);
            break;
        }
    }
    return Value::object(std::move(members));
}

// A rich-text value with one paragraph per line, every other line styled.
Value rich_text_of(std::string_view text)
{
    std::vector<Value> blocks;
    size_t line = 0;
    while (true) {
        auto const end = text.find('\n');
        auto run = Value::object({ { "text", text.substr(0, end) } });
        if (line % 2 == 1)
            run = run.with("style", Value::object({ { "fontWeight", 300 }, { "fill", "#123" } }));
        blocks.push_back(Value::object({ { "id", std::string("b").append(std::to_string(line)) },
            { "kind", "paragraph" }, { "runs", Value::array({ run }) } }));
        ++line;
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return Value::object({ { "blocks", Value::array(std::move(blocks)) } });
}

size_t to_boundary(std::string_view text, size_t offset)
{
    while (offset > 0 && offset < text.size() && is_continuation(text[offset]))
        --offset;
    return offset;
}

// Checks the runs against a cut made the slow way: every range's byte offsets found on their own,
// every run's style merged from every range that covers it.
void check_runs(std::string_view text, std::vector<Value> const& ranges, std::vector<text::Run> const& runs)
{
    std::vector<size_t> boundaries { 0, text.size() };
    struct Bytes {
        size_t start;
        size_t end;
    };
    std::vector<Bytes> spans;
    for (auto const& range : ranges) {
        auto const start = text::utf16_to_byte(text, range["start"].as_unsigned());
        auto const end = text::utf16_to_byte(text, range["end"].as_unsigned());
        if (start.is_error() || end.is_error())
            fail("a range was cut that does not fit the text", json::write_compact(range));
        spans.push_back({ *start, *end });
        boundaries.push_back(*start);
        boundaries.push_back(*end);
    }
    std::sort(boundaries.begin(), boundaries.end());
    boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
    if (text.empty() ? !runs.empty() : runs.size() + 1 != boundaries.size())
        fail("runs are not cut at exactly the range boundaries", text);

    size_t position = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        auto const& run = runs[i];
        if (run.text.empty())
            fail("empty run", text);
        if (position != boundaries[i] || text.substr(position, run.text.size()) != run.text)
            fail("runs do not cover the text in order", run.text);
        if (is_continuation(text[position])
            || (position + run.text.size() < text.size() && is_continuation(text[position + run.text.size()])))
            fail("run boundary inside a character", run.text);
        size_t const end = position + run.text.size();
        std::map<std::string, Value> merged;
        for (size_t r = 0; r < ranges.size(); ++r) {
            if (spans[r].start <= position && spans[r].end >= end) {
                for (auto const& member : ranges[r]["style"].as_object())
                    merged[member.key.str()] = member.value;
            }
        }
        std::vector<json::Member> members;
        for (auto& [key, value] : merged)
            members.push_back({ key, value });
        if (!(run.style == Value::object(std::move(members))))
            fail("run style is not the merge of its ranges", json::write_compact(run.style));
        position = end;
    }
    if (position != text.size())
        fail("runs do not reach the end of the text", text);
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < 4)
        return 0;
    bool const rich = data[0] & 1;
    size_t const range_count = data[0] >> 1;
    size_t const header = 4 + 5 * range_count;
    if (size < header)
        return 0;
    auto const text
        = fuzz_support::text_from(std::string_view(reinterpret_cast<char const*>(data) + header, size - header));

    Value node = Value::object({ { "type", "text" } });
    std::string element_text = text;
    std::vector<Value> base;
    if (rich) {
        node = node.with("richText", rich_text_of(text));
        auto projection = rich_text::project(node);
        if (projection.is_error())
            return 0;
        element_text = projection->projected_content;
        base = projection->style_ranges;
    } else {
        node = node.with("content", text);
    }
    size_t const units = utf::utf16_length(element_text);
    std::vector<Value> own;
    for (size_t i = 0; i < range_count; ++i)
        own.push_back(range_from(data + 4 + 5 * i, units));
    node = node.with(
        "metadata", Value::object({ { "tessary", Value::object({ { "inlineStyles", Value::array(own) } }) } }));

    auto const runs = text::segments(node);
    if (runs.is_error())
        return 0;
    auto all = base;
    all.insert(all.end(), own.begin(), own.end());
    check_runs(element_text, all, *runs);
    if (rich)
        return 0;

    // Change the text: remove a piece and insert another in its place.
    static constexpr std::string_view k_inserts[]
        = { "", "x", "\U0001F600", "\u00e9", "ab\n", "\u20ac\u20ac", "a", "\u00e8" };
    size_t const from = to_boundary(text, text.size() * data[1] / 255);
    size_t const to = std::max(from, to_boundary(text, from + (text.size() - from) * data[2] / 255));
    std::string inserted;
    for (size_t i = 0; i <= (data[3] >> 3 & 3); ++i)
        inserted += k_inserts[data[3] & 7];
    std::string const new_text = text.substr(0, from) + inserted + text.substr(to);

    auto const moved = text::rebase_metadata(node, new_text);
    if (moved.is_error() || !moved->has_value())
        fail("valid ranges do not move", moved.is_error() ? moved.error().full_text() : "nothing");
    auto const& moved_ranges = (**moved)["tessary"]["inlineStyles"];
    size_t const new_units = utf::utf16_length(new_text);
    for (auto const& range : moved_ranges.as_array()) {
        auto const start = range["start"].as_unsigned();
        auto const end = range["end"].as_unsigned();
        if (!(start < end && end <= new_units))
            fail("moved range is empty or outside the new text", json::write_compact(range));
    }
    auto const changed = node.with("content", new_text).with("metadata", **moved);
    auto const new_runs = text::segments(changed);
    if (new_runs.is_error())
        fail("moved ranges do not cut the new text", new_runs.error().full_text());
    std::vector<Value> const moved_list(moved_ranges.as_array().begin(), moved_ranges.as_array().end());
    check_runs(new_text, moved_list, *new_runs);
    return 0;
}
