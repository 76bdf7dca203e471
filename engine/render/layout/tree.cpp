/*
 * Keeps layout nodes in a growing vector and caches their sizes for the engine. Leaf measurements
 * pile up per distinct input, while node sizes share a small ring in each node. Neither cache
 * notices a changed style or child list, so forget_sizes must run before sizes are asked for
 * again.
 */
#include "render/layout/tree.h"

#include <utility>

namespace render::layout {

NodeId Tree::add_node(Style style, std::vector<NodeId> children)
{
    NodeData data;
    data.style = std::move(style);
    data.children = std::move(children);
    m_nodes.push_back(std::move(data));
    return static_cast<NodeId>(m_nodes.size() - 1);
}

NodeId Tree::add_leaf(Style style, MeasureFunction measure)
{
    NodeId const node = add_node(std::move(style));
    m_nodes[node].measure = std::move(measure);
    return node;
}

void Tree::set_children(NodeId node, std::vector<NodeId> children)
{
    m_nodes[node].children = std::move(children);
}

Size Tree::measure(NodeId node, MeasureInput const& input)
{
    auto& data = m_nodes[node];
    if (!data.measure)
        return {};
    for (auto const& measurement : data.measurements) {
        if (measurement.input == input)
            return measurement.size;
    }
    // The callback must not add nodes to this tree: growth of m_nodes could leave `data` dangling.
    Size const size = data.measure(input);
    data.measurements.push_back({ input, size });
    return size;
}

std::optional<Size> Tree::remembered_size(NodeId node, SizeQuestion const& question) const
{
    auto const& data = m_nodes[node];
    for (uint8_t i = 0; i < data.answer_count; ++i) {
        if (data.answers[i].question == question)
            return data.answers[i].size;
    }
    return std::nullopt;
}

void Tree::remember_size(NodeId node, SizeQuestion const& question, Size size)
{
    auto& data = m_nodes[node];
    data.answers[data.next_answer] = { question, size };
    // With six slots, the seventh answer overwrites slot 0, the oldest, and answer_count stays at
    // 6.
    data.next_answer = static_cast<uint8_t>((data.next_answer + 1) % k_remembered_sizes);
    if (data.answer_count < k_remembered_sizes)
        ++data.answer_count;
}

void Tree::forget_sizes()
{
    for (auto& data : m_nodes) {
        // Lookups stop at answer_count, so zeroing it hides old answers without clearing the
        // array.
        data.answer_count = 0;
        data.next_answer = 0;
        data.measurements.clear();
    }
}

}
