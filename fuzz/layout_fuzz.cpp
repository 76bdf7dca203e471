// Layout engine: any tree of up to 64 nodes with any finite styles and measurements lays out
// without a crash, and every box is finite with a width and height of at least 0.
//
// The bytes are read in turn: the node count, then per node its parent (an earlier node, so the
// input always makes a tree), its style and, for a leaf, how it measures. Lengths come either
// from a small table of ordinary values or from four raw bytes taken as a float (infinities and
// NaN replaced by the largest float, so that inputs stay finite but reach every magnitude).
#include "render/layout/compute.h"
#include "render/layout/tree.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

namespace layout = render::layout;

class Input {
public:
    Input(uint8_t const* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    uint8_t byte() { return m_offset < m_size ? m_data[m_offset++] : 0; }
    template<typename Enum> Enum choice(unsigned count) { return static_cast<Enum>(byte() % count); }

    float number()
    {
        static constexpr float k_ordinary[] = { 0, 1, 10, 40, 100, 250, 0.5f, 33.3f, -5, 1280, 720, 1e6f };
        uint8_t const pick = byte();
        if (pick < 240)
            return k_ordinary[pick % (sizeof(k_ordinary) / sizeof(k_ordinary[0]))];
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits = (bits << 8) | byte();
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value))
            value = std::signbit(value) ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
        return value;
    }

    layout::Length length()
    {
        switch (byte() % 4) {
        case 0:
        case 1:
            return layout::k_auto;
        case 2:
            return layout::points(number());
        default:
            return layout::percent(number());
        }
    }

    layout::Edges edges()
    {
        if (byte() % 2 == 0)
            return {};
        return { number(), number(), number(), number() };
    }

    layout::AvailableSpace room()
    {
        switch (byte() % 3) {
        case 0:
            return layout::AvailableSpace::max_content();
        case 1:
            return layout::AvailableSpace::min_content();
        default:
            return layout::AvailableSpace::definite(number());
        }
    }

private:
    uint8_t const* m_data;
    size_t m_size;
    size_t m_offset = 0;
};

layout::Style read_style(Input& input)
{
    layout::Style style;
    style.display = input.choice<layout::Display>(2);
    style.position = input.byte() % 5 == 0 ? layout::Position::Absolute : layout::Position::Relative;
    style.flex_direction = input.choice<layout::FlexDirection>(2);
    style.align_items = input.choice<layout::AlignItems>(3);
    style.justify_content = input.choice<layout::JustifyContent>(5);
    style.width = input.length();
    style.height = input.length();
    style.flex_grow = input.byte() % 3 == 0 ? input.number() : 0;
    style.flex_basis = input.byte() % 2 == 0 ? layout::k_auto : layout::points(input.number());
    style.padding = input.edges();
    style.border = input.edges();
    style.row_gap = style.column_gap = input.byte() % 2 == 0 ? 0 : input.number();
    if (style.position == layout::Position::Absolute) {
        style.left = input.number();
        style.top = input.number();
    }
    for (uint8_t columns = input.byte() % 8; columns > 0; --columns)
        style.grid_columns.push_back(input.choice<layout::GridColumn>(2));
    return style;
}

// A leaf: fixed content, or content that wraps like text to the width it is given.
layout::MeasureFunction read_measure(Input& input)
{
    layout::Size const content { input.number(), input.number() };
    if (input.byte() % 2 == 0)
        return [content](layout::MeasureInput const&) { return content; };
    return [content](layout::MeasureInput const& question) {
        float width = content.width;
        if (question.known_width)
            width = *question.known_width;
        else if (question.available_width.kind == layout::AvailableSpace::Kind::MinContent)
            width = std::min(width, 10.0f);
        else if (question.available_width.is_definite())
            width = std::min(width, question.available_width.value);
        float const lines = width > 0 && content.width > width ? std::ceil(content.width / width) : 1;
        return layout::Size { width, content.height * lines };
    };
}

[[noreturn]] void fail(char const* what, layout::NodeId node, layout::Box const& box)
{
    std::fprintf(
        stderr, "layout_fuzz: %s at node %u: {%g, %g, %g x %g}\n", what, node, box.x, box.y, box.width, box.height);
    std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Input input(data, size);
    size_t const count = 1 + input.byte() % 64;
    layout::Tree tree;
    tree.reserve(count);
    std::vector<std::vector<layout::NodeId>> children(count);
    std::vector<layout::Style> styles;
    for (size_t node = 0; node < count; ++node) {
        if (node > 0)
            children[input.byte() % node].push_back(static_cast<layout::NodeId>(node));
        styles.push_back(read_style(input));
    }
    for (size_t node = 0; node < count; ++node) {
        if (children[node].empty() && input.byte() % 4 != 0)
            tree.add_leaf(styles[node], read_measure(input));
        else
            tree.add_node(styles[node], children[node]);
    }
    layout::AvailableSize const available { input.room(), input.room() };
    layout::compute(tree, 0, available);

    for (layout::NodeId node = 0; node < tree.size(); ++node) {
        layout::Box const& box = tree.box(node);
        if (!std::isfinite(box.x) || !std::isfinite(box.y) || !std::isfinite(box.width) || !std::isfinite(box.height))
            fail("a box is not finite", node, box);
        if (box.width < 0 || box.height < 0)
            fail("a box has a negative size", node, box);
    }
    return 0;
}
