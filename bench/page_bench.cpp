// Laying out a root with Renderer::layout: the resource pins, expansion, normalising, the node
// rules with a trial paragraph per text, the images, the mapping of every node to a layout style,
// one engine run that measures each text, and the report with a line count per text. Two roots
// of the seeded deck generator (tools/fixtures): a typical slide of 20 text blocks and 40 shapes,
// and a root of about 2,000 nodes.
//
// Anchors in the same binary, on the same trees: the layout engine alone with every text a leaf
// of fixed size (what the mapping and the text measurement add), and one paragraph build per text
// at its laid-out width. The page layout is compared with their sum.
#include "fixtures/generate.h"
#include "render/layout/compute.h"
#include "render/page/page_layout.h"
#include "reporter.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Root {
    Document document;
    std::string id;
    size_t nodes;
};

render::Renderer const& renderer()
{
    static auto const made = [] {
        auto renderer = render::Renderer::create();
        if (renderer.is_error())
            throw std::runtime_error(renderer.error().full_text());
        return renderer.release_value();
    }();
    return made;
}

render::Page page_of(Root const& root)
{
    auto page = renderer().layout(root.document, root.id);
    if (page.is_error())
        throw std::runtime_error(page.error().full_text());
    return page.release_value();
}

// The first slide of a generated deck of one slide.
Root const& root_of(int which)
{
    static auto const make = [](size_t texts, size_t shapes) {
        fixtures::DeckShape shape;
        shape.slides = 1;
        shape.texts = texts;
        shape.shapes = shapes;
        auto document = Document::from_bytes("/tmp/page-bench.lumo", fixtures::generate_deck(shape));
        if (document.is_error())
            throw std::runtime_error(document.error().full_text());
        auto id = std::string(document->value()["children"][0]["id"].as_string());
        Root root { document.release_value(), id, 0 };
        root.nodes = page_of(root).nodes.size();
        return root;
    };
    static Root const typical = make(20, 40);
    static Root const large = make(330, 1320);
    return which == 0 ? typical : large;
}

void page_layout(benchmark::State& state)
{
    auto const& root = root_of(int(state.range(0)));
    for (auto _ : state) {
        auto page = renderer().layout(root.document, root.id);
        benchmark::DoNotOptimize(page);
    }
    state.counters["nodes"] = double(root.nodes);
}
BENCHMARK(page_layout)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The page's tree again, each text a leaf that answers its laid-out content size at once.
render::layout::NodeId copy_tree(render::Page const& page, render::layout::NodeId node, render::layout::Tree& out)
{
    auto const& tree = page.tree;
    auto const& style = tree.style(node);
    if (tree.is_leaf(node)) {
        auto const& box = tree.box(node);
        render::layout::Size const content { box.width - style.padding.left - style.padding.right - style.border.left
                - style.border.right,
            box.height - style.padding.top - style.padding.bottom - style.border.top - style.border.bottom };
        return out.add_leaf(style, [content](render::layout::MeasureInput const&) { return content; });
    }
    std::vector<render::layout::NodeId> children;
    for (auto const child : tree.children(node))
        children.push_back(copy_tree(page, child, out));
    return out.add_node(style, std::move(children));
}

void engine_alone(benchmark::State& state)
{
    auto const page = page_of(root_of(int(state.range(0))));
    render::layout::Tree tree;
    auto const root = copy_tree(page, page.root_node, tree);
    for (auto _ : state) {
        render::layout::compute(tree, root,
            { render::layout::AvailableSpace::max_content(), render::layout::AvailableSpace::max_content() });
        benchmark::DoNotOptimize(tree.box(root));
    }
}
BENCHMARK(engine_alone)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void collect_texts(Node const& node, render::Page const& page, std::vector<std::pair<Node, float>>& texts)
{
    if (node.data["type"].get_string() == "text") {
        texts.push_back({ Node { node.path, node.data, {} }, page.tree.box(page.nodes.at(node.path)).width });
        return;
    }
    for (auto const& child : node.children) {
        if (page.nodes.contains(child.path))
            collect_texts(child, page, texts);
    }
}

void one_paragraph_per_text(benchmark::State& state)
{
    auto const page = page_of(root_of(int(state.range(0))));
    std::vector<std::pair<Node, float>> texts;
    collect_texts(page.root, page, texts);
    for (auto _ : state) {
        for (auto const& [text, width] : texts) {
            auto paragraph = renderer().paragraph_with_height(text, render::HeightKnown::No, nullptr, width, 0);
            benchmark::DoNotOptimize(paragraph);
        }
    }
    state.counters["texts"] = double(texts.size());
}
BENCHMARK(one_paragraph_per_text)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void print_against_anchors(bench::Reporter const& reporter, std::string_view arg, std::string_view label)
{
    auto const layout = reporter.time("page_layout/" + std::string(arg));
    auto const engine = reporter.time("engine_alone/" + std::string(arg));
    auto const paragraphs = reporter.time("one_paragraph_per_text/" + std::string(arg));
    if (!layout || !engine || !paragraphs)
        return;
    std::printf("%.*s: page layout %.1f us, engine %.1f us + paragraphs %.1f us; page/(engine+paragraphs) = %.2fx, "
                "page/engine = %.1fx\n",
        int(label.size()), label.data(), *layout, *engine, *paragraphs, *layout / (*engine + *paragraphs),
        *layout / *engine);
}

}

int main(int argc, char** argv)
{
    bench::Reporter reporter;
    if (!bench::run(argc, argv, reporter))
        return 1;
    print_against_anchors(reporter, "0", "typical slide (20 texts, 40 shapes)");
    print_against_anchors(reporter, "1", "large root (about 2,000 nodes)");
    return 0;
}
