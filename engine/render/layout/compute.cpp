/*
 * Runs a layout from the root down by recursion. Engine answers each size question itself for
 * leaves and passes containers to layout_grid or layout_flex, which receive the engine as their
 * Sizer and call back into it for their children. Sizes found in the measuring modes are
 * remembered in the tree, while Mode::Layout always does the full work.
 */
#include "render/layout/compute.h"

#include "render/layout/flex.h"
#include "render/layout/grid.h"
#include "render/layout/sizing.h"

#include <algorithm>
#include <cmath>

namespace render::layout {

namespace {

// Infinite or NaN room becomes max-content, so no such number enters the arithmetic below.
AvailableSpace sanitized(AvailableSpace space)
{
    if (space.is_definite() && !std::isfinite(space.value))
        return AvailableSpace::max_content();
    if (space.is_definite())
        return AvailableSpace::definite(clamp_length(space.value));
    return space;
}

// Turns a border-box size into a content-box size, not below 0: 30 with 40 of padding and border
// gives 0. An unknown size stays unknown.
std::optional<float> content_of(std::optional<float> size, float padding_and_border)
{
    if (!size)
        return std::nullopt;
    return std::max(0.0f, *size - padding_and_border);
}

class Engine final : public Sizer {
public:
    explicit Engine(Tree& tree)
        : m_tree(tree)
    {
    }

    Size layout(NodeId node, Known const& known, AvailableSize const& available, Mode mode) override
    {
        // Mode::Layout can't take this shortcut even when both sizes are known, because the
        // descendants still need their boxes.
        if (mode != Mode::Layout && known.width && (known.height || mode == Mode::Width)) {
            // Nothing left to find: a border box is its known size (never less than its padding
            // and border).
            Insets const insets = padding_and_border(m_tree.style(node));
            float const width = std::max(*known.width, insets.horizontal());
            return { width, mode == Mode::Width ? 0 : std::max(*known.height, insets.vertical()) };
        }
        // The key holds every input that can change the answer. Width questions are kept apart
        // from full ones because their answer may carry a height of 0.
        Tree::SizeQuestion const question { known.width, known.height,
            known.height_definiteness == Definiteness::Definite, mode == Mode::Width, available };
        if (mode != Mode::Layout) {
            if (auto const size = m_tree.remembered_size(node, question))
                return *size;
        }
        Size size;
        // Tested before display, so a leaf is measured even when its style says grid.
        if (m_tree.is_leaf(node))
            size = layout_leaf(node, known, available);
        else if (m_tree.style(node).display == Display::Grid)
            size = layout_grid(*this, m_tree, node, known, available, mode);
        else
            size = layout_flex(*this, m_tree, node, known, available, mode);
        if (mode != Mode::Layout)
            m_tree.remember_size(node, question, size);
        return size;
    }

private:
    // A node without children: its known sizes, else its measured content plus padding and border.
    Size layout_leaf(NodeId node, Known const& known, AvailableSize const& available)
    {
        Insets const insets = padding_and_border(m_tree.style(node));
        // Reached only in Mode::Layout, since layout has already answered the other modes when
        // both sizes are known.
        if (known.width && known.height)
            return { std::max(*known.width, insets.horizontal()), std::max(*known.height, insets.vertical()) };
        MeasureInput const input { content_of(known.width, insets.horizontal()),
            content_of(known.height, insets.vertical()), shrink(available.width, insets.horizontal()),
            shrink(available.height, insets.vertical()) };
        Size const content = m_tree.measure(node, input);
        // Known sizes are border-box sizes and are used as they are; measured content gets padding
        // and border added. Content 50 wide with insets of 20 gives 70.
        float const width = known.width ? *known.width : clamp_length(content.width) + insets.horizontal();
        float const height = known.height ? *known.height : clamp_length(content.height) + insets.vertical();
        return { std::max(width, insets.horizontal()), std::max(height, insets.vertical()) };
    }

    Tree& m_tree;
};

}

void compute(Tree& tree, NodeId root, AvailableSize available)
{
    tree.forget_sizes();
    available = { sanitized(available.width), sanitized(available.height) };
    // Only definite room can serve as the base for percentages; under a min-content or max-content
    // constraint there is none.
    auto const basis = [](AvailableSpace space) -> std::optional<float> {
        if (space.is_definite())
            return space.value;
        return std::nullopt;
    };
    Style const& style = tree.style(root);
    Insets const insets = padding_and_border(style);
    Known known;
    known.width = resolve_size(style.width, basis(available.width), insets.horizontal());
    known.height = resolve_size(style.height, basis(available.height), insets.vertical());
    Engine engine(tree);
    Size const size = engine.layout(root, known, available, Mode::Layout);
    // Containers place their children but only return their own size, so the root, which has no
    // parent here, gets its box from this call.
    tree.set_box(root, { 0, 0, size.width, size.height });
}

}
