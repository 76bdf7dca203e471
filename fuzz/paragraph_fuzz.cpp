// Paragraph layout: bytes become a text node with styled runs, laid out at a width.
//
// Input: byte 0 holds the alignment (bits 0–2, one of them unsupported) and the number of styled
// ranges (bits 3–7); bytes 1–2 choose the width (a few fixed widths, 0, a negative width, not a
// number, or a width from 1 to 2,000); bytes 3–4 choose the node's font size and letter spacing;
// then 4 bytes per range (start, length in UTF-16 units, style, size); the rest is the text, taken
// as it is when it is UTF-8 and otherwise mapped byte by byte to characters of 1 to 4 bytes.
//
// Checked, whenever the layout succeeds: the lines cover the text exactly and in order (every byte
// in exactly one line), each line's hanging part lies inside it, at most one line is empty unless
// the text has hard breaks, every glyph run lies inside its line and every glyph's cluster inside
// its run, and the font runs are in order within the text.
#include "foundation/json.h"
#include "render/renderer.h"
#include "support.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using json::Value;

[[noreturn]] void fail(char const* what)
{
    std::fprintf(stderr, "paragraph_fuzz: %s\n", what);
    std::abort();
}

render::Renderer const& renderer()
{
    static auto const* instance = [] {
        auto made = render::Renderer::create();
        if (made.is_error())
            fail("no renderer");
        return new render::Renderer(made.release_value());
    }();
    return *instance;
}

float width_of(uint8_t kind, uint8_t value)
{
    switch (kind % 8) {
    case 0:
        return 0;
    case 1:
        return -5;
    case 2:
        return NAN;
    case 3:
        return 100000;
    default:
        return 1 + float(value) * 8;
    }
}

Value style_of(uint8_t selector, uint8_t size)
{
    static constexpr std::string_view k_families[]
        = { "Sora", "Inter", "JetBrains Mono", "Literata", "Noto Sans Math", "Caveat", "Poppins", "Nope" };
    static constexpr std::string_view k_weights[] = { "bold", "light", "100", "650" };
    std::vector<json::Member> members;
    members.push_back({ "fontFamily", Value(k_families[selector & 7]) });
    members.push_back({ "fontWeight", Value(k_weights[(selector >> 3) & 3]) });
    if (selector & 0x20)
        members.push_back({ "fontSize", Value(double(size) / 4) });
    if (selector & 0x40)
        members.push_back({ "letterSpacing", Value(double(int(size) - 128) / 16) });
    if (selector & 0x80)
        members.push_back({ "lineHeight", Value(double(size) / 64) });
    return Value::object(std::move(members));
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < 5)
        return 0;
    static constexpr std::string_view k_aligns[] = { "left", "right", "center", "justify", "start" };
    uint8_t const header = data[0];
    size_t const ranges = header >> 3;
    size_t const header_size = 5 + 4 * ranges;
    if (size < header_size)
        return 0;
    std::string const text = fuzz_support::text_from(
        std::string_view(reinterpret_cast<char const*>(data) + header_size, size - header_size));
    size_t const units = utf::utf16_length(text);

    std::vector<Value> styles;
    for (size_t i = 0; i < ranges; ++i) {
        uint8_t const* range = data + 5 + 4 * i;
        size_t const start = units ? range[0] % (units + 1) : 0;
        size_t const end = std::min(units, start + range[1]);
        styles.push_back(Value::object({
            { "end", Value(end) },
            { "start", Value(start) },
            { "style", style_of(range[2], range[3]) },
        }));
    }
    std::vector<json::Member> members {
        { "content", Value(text) },
        { "fontSize", Value(double(data[3]) / 2) },
        { "letterSpacing", Value(double(int(data[4]) - 128) / 32) },
        { "metadata", Value::object({ { "tessary", Value::object({ { "inlineStyles", Value::array(styles) } }) } }) },
        { "type", Value("text") },
    };
    if ((header & 7) < 5)
        members.push_back({ "textAlign", Value(k_aligns[header & 7]) });
    Node const node { "fuzz", Value::object(std::move(members)), {} };
    float const width = width_of(data[1], data[2]);

    auto const result = renderer().paragraph_with_height(node, render::HeightKnown::No, nullptr, width, 0);
    if (result.is_error())
        return 0;
    auto const& paragraph = result.value();
    if (paragraph.text != text)
        fail("the paragraph's text is not the node's");
    if (paragraph.lines.empty() || paragraph.lines.front().start != 0 || paragraph.lines.back().end != text.size())
        fail("lines do not span the text");
    size_t empty_lines = 0;
    bool const has_hard_breaks = std::any_of(paragraph.lines.begin(), paragraph.lines.end(),
        [](render::LineMetrics const& line) { return line.hard_break; });
    for (size_t i = 0; i < paragraph.lines.size(); ++i) {
        auto const& line = paragraph.lines[i];
        if (i > 0 && line.start != paragraph.lines[i - 1].end)
            fail("lines leave a gap or overlap");
        if (line.start > line.content_end || line.content_end > line.end)
            fail("hanging part outside its line");
        empty_lines += line.start == line.end;
    }
    if (empty_lines > 1 && !has_hard_breaks)
        fail("empty lines without hard breaks");
    for (auto const& run : paragraph.glyph_runs) {
        if (run.line >= paragraph.lines.size())
            fail("glyph run on no line");
        auto const& line = paragraph.lines[run.line];
        if (run.start < line.start || run.end > line.end || run.start >= run.end)
            fail("glyph run outside its line");
        for (auto const cluster : run.clusters) {
            if (cluster < run.start || cluster >= run.end)
                fail("cluster outside its run");
        }
    }
    size_t previous = 0;
    for (auto const& run : paragraph.font_runs) {
        if (run.start < previous || run.end <= run.start || run.end > text.size())
            fail("font runs out of order");
        previous = run.end;
    }
    return 0;
}
