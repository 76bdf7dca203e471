// Laying out a deck in one compute: slides of 100 nodes each (a title grid with a filler, a body row
// of three stacks with nested rows and grids, cards in a grid, a free-placement group, footers), all
// under one column, with fixed-size leaves, half of them measured. 10, 100 and 1,000 slides give
// 1k, 10k and 100k nodes; the time per node should stay flat. Anchor: one pass over the same tree
// that reads every style and writes every box, the floor of any layout.
#include "render/layout/compute.h"
#include "render/layout/tree.h"
#include "reporter.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace layout = render::layout;

// Builds the tree from the leaves up: a parent takes the ids of finished children, so each helper
// adds its children to the tree first and its own node last, and the root is the last node added.
// One random generator and one alternating flag serve the whole deck, so the order of calls is
// part of the input: an extra leaf shifts the sizes drawn after it and swaps which later leaves
// are measured.
class DeckBuilder {
public:
    explicit DeckBuilder(layout::Tree& tree)
        : m_tree(tree)
    {
    }

    // The root has no size of its own and stacks the slides: 10 slides ask for 10 × 720 + 9 × 40 =
    // 7,560 points of height. With no slides it is a single node without children.
    layout::NodeId deck(int slides)
    {
        std::vector<layout::NodeId> children;
        for (int i = 0; i < slides; ++i)
            children.push_back(slide());
        layout::Style style;
        style.flex_direction = layout::FlexDirection::Column;
        style.row_gap = style.column_gap = 40;
        return m_tree.add_node(style, std::move(children));
    }

private:
    // The distribution is made anew per call and keeps nothing; what carries over between calls is
    // m_random.
    float size(float low, float high) { return std::uniform_real_distribution<float>(low, high)(m_random); }

    // Half the leaves are measured, half have their size in their style.
    layout::NodeId leaf(float width, float height, layout::Style style = {})
    {
        // Flips before the test, so the first leaf is measured. A slide has 80 leaves, an even
        // number, so every slide starts on the same side and gets 40 of each kind.
        if (m_measured = !m_measured; m_measured) {
            layout::Size const content { width, height };
            // The size is captured by value because the tree keeps the callback after this call
            // has returned. It ignores its input, so a measured leaf costs the engine the call and
            // no text work.
            return m_tree.add_leaf(std::move(style), [content](layout::MeasureInput const&) { return content; });
        }
        style.width = layout::points(width);
        style.height = layout::points(height);
        return m_tree.add_node(std::move(style));
    }

    // Growing from a basis of 0 shares out the space without regard to the content's own size.
    layout::Style filler()
    {
        layout::Style style;
        style.flex_grow = 1;
        style.flex_basis = layout::points(0);
        return style;
    }

    layout::Style stack(float gap)
    {
        layout::Style style;
        style.flex_direction = layout::FlexDirection::Column;
        style.row_gap = style.column_gap = gap;
        return style;
    }

    layout::Style grid(std::vector<layout::GridColumn> columns, float gap)
    {
        layout::Style style;
        style.display = layout::Display::Grid;
        style.grid_columns = std::move(columns);
        style.row_gap = style.column_gap = gap;
        return style;
    }

    // 18 nodes: a stack of lines, a row of chips and a grid with a filler.
    layout::NodeId body_column()
    {
        std::vector<layout::NodeId> children;
        for (int i = 0; i < 8; ++i)
            children.push_back(leaf(size(120, 360), size(16, 40)));
        layout::Style row;
        row.column_gap = row.row_gap = 8;
        row.align_items = layout::AlignItems::Center;
        std::vector<layout::NodeId> chips;
        for (int i = 0; i < 4; ++i)
            chips.push_back(leaf(size(30, 80), 24));
        children.push_back(m_tree.add_node(row, std::move(chips)));
        using layout::GridColumn;
        // The outer columns fit their content and the middle one takes what is left, so the middle
        // leaf acts as the filler.
        auto columns = grid({ GridColumn::MaxContent, GridColumn::Flexible, GridColumn::MaxContent }, 12);
        children.push_back(m_tree.add_node(columns, { leaf(24, 24), leaf(size(40, 200), 20), leaf(40, 24) }));
        layout::Style column = stack(10);
        // The same growth as filler(), set on a stack: the three columns aim at equal widths of
        // (1280 − 96 padding − 2 × 24 gap) / 3, about 379 points.
        column.flex_grow = 1;
        column.flex_basis = layout::points(0);
        column.padding = { 12, 12, 12, 12 };
        return m_tree.add_node(column, std::move(children));
    }

    // Adds exactly 100 nodes: 4 title, 55 body, 17 cards, 11 placed, 3 and 9 footers, and the
    // slide itself. The time per node printed by main() relies on this total, so a change here
    // must keep it or change the sum there.
    layout::NodeId slide()
    {
        using layout::GridColumn;
        std::vector<layout::NodeId> children;
        // Title: 4 nodes.
        children.push_back(
            m_tree.add_node(grid({ GridColumn::MaxContent, GridColumn::Flexible, GridColumn::MaxContent }, 16),
                { leaf(size(200, 500), 48), leaf(0, 40), leaf(120, 40) }));
        // Body: 1 + 3 × 18 nodes, filling the slide's remaining height.
        layout::Style body = filler();
        body.column_gap = body.row_gap = 24;
        children.push_back(m_tree.add_node(body, { body_column(), body_column(), body_column() }));
        // Cards: 1 + 4 × 4 nodes.
        std::vector<layout::NodeId> cards;
        for (int i = 0; i < 4; ++i) {
            layout::Style card = stack(6);
            card.padding = { 10, 10, 10, 10 };
            // Border and padding take 22 points per axis. Four equal columns of (1184 − 3 × 16) /
            // 4 = 284 points leave 262 inside, enough for the widest leaf of 200.
            card.border = { 1, 1, 1, 1 };
            cards.push_back(m_tree.add_node(card, { leaf(size(60, 200), 20), leaf(size(60, 200), 14), leaf(40, 40) }));
        }
        children.push_back(m_tree.add_node(
            grid({ GridColumn::Flexible, GridColumn::Flexible, GridColumn::Flexible, GridColumn::Flexible }, 16),
            std::move(cards)));
        // A free-placement group: 1 + 10 nodes.
        std::vector<layout::NodeId> placed;
        for (int i = 0; i < 10; ++i) {
            layout::Style absolute;
            // Absolute children are out of the flow, so these ten don't push each other or the
            // rest of the slide.
            absolute.position = layout::Position::Absolute;
            absolute.left = size(0, 1000);
            absolute.top = size(0, 600);
            placed.push_back(leaf(size(10, 80), size(10, 80), absolute));
        }
        children.push_back(m_tree.add_node({}, std::move(placed)));
        // Footers: 1 + 2 and 1 + 8 nodes.
        layout::Style footer;
        footer.justify_content = layout::JustifyContent::SpaceBetween;
        // The full width gives SpaceBetween room to work with: of 1,184 points the two leaves use
        // at most 240.
        footer.width = layout::percent(100);
        children.push_back(m_tree.add_node(footer, { leaf(size(80, 200), 12), leaf(40, 12) }));
        layout::Style notes = stack(2);
        notes.align_items = layout::AlignItems::End;
        std::vector<layout::NodeId> lines;
        for (int i = 0; i < 8; ++i)
            lines.push_back(leaf(size(40, 300), 10));
        children.push_back(m_tree.add_node(notes, std::move(lines)));

        layout::Style slide = stack(16);
        slide.width = layout::points(1280);
        slide.height = layout::points(720);
        slide.padding = { 48, 48, 48, 48 };
        return m_tree.add_node(slide, std::move(children));
    }

    layout::Tree& m_tree;
    // The fixed seed makes two builders with the same slide count produce the same tree, which
    // lets the layout and its anchor be compared.
    std::mt19937 m_random { 7 };
    bool m_measured = false;
};

// No limit from outside on either axis: the extent comes from the slides' fixed 1280 × 720.
constexpr layout::AvailableSize k_max_content { layout::AvailableSpace::max_content(),
    layout::AvailableSpace::max_content() };

void BM_LayoutDeck(benchmark::State& state)
{
    layout::Tree tree;
    // The tree is built before the loop, so its cost is not timed. The temporary builder may go at
    // once, as no callback refers to it.
    layout::NodeId const root = DeckBuilder(tree).deck(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        layout::compute(tree, root, k_max_content);
        benchmark::DoNotOptimize(tree.box(root));
    }
    state.counters["nodes"] = static_cast<double>(tree.size());
    // The flags multiply the node count by the iterations, divide by the time and invert the
    // result, giving seconds per node: 10 iterations over 1,001 nodes in 5.005 ms come out as 500
    // ns.
    state.counters["per_node"] = benchmark::Counter(
        static_cast<double>(tree.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AnchorTouchEveryNode(benchmark::State& state)
{
    layout::Tree tree;
    // The root id is not needed, since the loop below walks the ids from 0 to size() − 1.
    DeckBuilder(tree).deck(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (layout::NodeId node = 0; node < tree.size(); ++node) {
            auto const& style = tree.style(node);
            // The numbers are copied as they stand, with no units resolved, so the boxes are not a
            // layout; only the read and the write per node count.
            tree.set_box(node, { style.left, style.top, style.width.value, style.height.value });
        }
        benchmark::DoNotOptimize(tree.box(0));
    }
    state.counters["nodes"] = static_cast<double>(tree.size());
}

// Repeated, and compared by the fastest repetition: other work on the machine only ever adds time.
BENCHMARK(BM_LayoutDeck)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true)
    ->ComputeStatistics("min", bench::smallest);
// Run at 100 slides alone, the one size that main() sets against the layout.
BENCHMARK(BM_AnchorTouchEveryNode)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true)
    ->ComputeStatistics("min", bench::smallest);

}

int main(int argc, char** argv)
{
    bench::Reporter reporter;
    if (!bench::run(argc, argv, reporter))
        return 1;
    // Both names are the registered function and its argument, so they must change together with
    // the registrations above.
    bench::print_ratio(reporter, "BM_LayoutDeck/100", "BM_AnchorTouchEveryNode/100", "layout/anchor at 10k nodes");
    for (char const* slides : { "10", "100", "1000" }) {
        // A size without a recorded time is skipped. The factor 1e6 turns milliseconds into
        // nanoseconds and so depends on the unit set at registration; the + 1 is the deck's root.
        // For 1,000 slides, 20 ms over 100,001 nodes prints 200.0 ns.
        if (auto const time = reporter.time(std::string("BM_LayoutDeck/") + slides))
            std::printf(
                "%s slides: %.3f ms, %.1f ns per node\n", slides, *time, *time * 1e6 / (std::stod(slides) * 100 + 1));
    }
    return 0;
}
