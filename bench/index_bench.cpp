// What the node index of an edited document costs on a one-node edit as a deck grows (10, 100,
// 250 or 1000 slides of 10 texts and 20 shapes): the index made over the original's shared table
// with the edit's change (document::LayeredIndex), beside its anchor, a copy of the whole flat
// table with the same change (what every edit paid before), each made and dropped. Beside them,
// the whole check of the edited value (Document::check_edited) and the carry of the expansion
// census to the edited document (document::carry_census). The ratios compare the largest deck
// with the smallest, and the anchor with the layered index.
#include "document/document.h"
#include "document/expansion.h"
#include "document/layered_index.h"
#include "document/node_index.h"
#include "fixtures/generate.h"
#include "foundation/json.h"
#include "reporter.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <string>

namespace {

using bench::checked;

constexpr size_t k_sizes[] = { 10, 100, 250, 1000 };

Document const& deck(size_t slides)
{
    static std::map<size_t, Document> decks;
    auto found = decks.find(slides);
    if (found == decks.end()) {
        auto text = fixtures::generate_deck({ .slides = slides, .texts = 10, .shapes = 20 });
        found = decks.emplace(slides, checked(Document::from_bytes("/deck/deck.lumo", std::move(text)))).first;
    }
    return found->second;
}

// The deck's first slide's first element, and that element moved: the node a one-node edit
// replaces, as its new value.
struct Change {
    std::string_view id;
    json::Value node;
};

Change change_of(size_t slides, uint64_t step)
{
    auto const& element = deck(slides).value()["children"][0]["children"][0];
    auto moved = element.with("x", json::Value(step % 2 + 1));
    auto const id = moved["id"].as_string();
    return { id, std::move(moved) };
}

// The deck's index as one flat table, as every document held it before it was layered.
document::NodeIndex const& flat_index(size_t slides)
{
    static std::map<size_t, document::NodeIndex> tables;
    auto found = tables.find(slides);
    if (found == tables.end()) {
        document::NodeIndex table;
        table.reserve(deck(slides).index().size());
        for (auto const& [id, node] : deck(slides).index())
            table.try_emplace(id, node);
        found = tables.emplace(slides, std::move(table)).first;
    }
    return found->second;
}

void index_edit_layered(benchmark::State& state)
{
    auto const slides = size_t(state.range(0));
    auto const& original = deck(slides).index();
    auto const change = change_of(slides, 1);
    for (auto _ : state) {
        document::LayeredIndex edited = original;
        edited.erase(change.id);
        benchmark::DoNotOptimize(edited.try_emplace(change.id, change.node));
        edited.settle();
    }
}

// The anchor: the whole flat table copied with the same change, and dropped.
void index_edit_copied(benchmark::State& state)
{
    auto const slides = size_t(state.range(0));
    auto const& original = flat_index(slides);
    auto const change = change_of(slides, 1);
    for (auto _ : state) {
        document::NodeIndex edited = original;
        edited.erase(change.id);
        benchmark::DoNotOptimize(edited.try_emplace(change.id, change.node));
    }
}

json::Value edited_value(size_t slides, uint64_t step)
{
    auto const& value = deck(slides).value();
    auto const& children = value["children"];
    auto const& slide = children[0];
    auto const change = change_of(slides, step);
    return value.with(
        "children", children.with_item(0, slide.with("children", slide["children"].with_item(0, change.node))));
}

void check_edited(benchmark::State& state)
{
    auto const slides = size_t(state.range(0));
    uint64_t step = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(checked(Document::check_edited(deck(slides), edited_value(slides, ++step))));
}

void census_carried(benchmark::State& state)
{
    auto const slides = size_t(state.range(0));
    (void)document::expands(deck(slides), deck(slides).value()["children"][0]["id"].as_string());
    uint64_t step = 0;
    // Made and dropped outside the timing.
    std::optional<Document> edited;
    for (auto _ : state) {
        state.PauseTiming();
        edited.reset();
        edited.emplace(checked(Document::check_edited(deck(slides), edited_value(slides, ++step))));
        state.ResumeTiming();
        document::carry_census(*edited, deck(slides));
    }
}

void sizes(benchmark::internal::Benchmark* benchmark)
{
    for (auto const slides : k_sizes)
        benchmark->Arg(int64_t(slides));
    benchmark->Unit(benchmark::kMicrosecond);
}

BENCHMARK(index_edit_layered)->Apply(sizes);
BENCHMARK(index_edit_copied)->Apply(sizes);
BENCHMARK(check_edited)->Apply(sizes);
BENCHMARK(census_carried)->Apply(sizes);

}

int main(int argc, char** argv)
{
    bench::Reporter reporter;
    if (!bench::run(argc, argv, reporter))
        return 1;
    for (auto const slides : k_sizes) {
        bench::print_ratio(reporter, fmt::format("index_edit_copied/{}", slides),
            fmt::format("index_edit_layered/{}", slides));
    }
    bench::print_ratio(reporter, "index_edit_layered/1000", "index_edit_layered/10");
    bench::print_ratio(reporter, "check_edited/1000", "check_edited/10");
    bench::print_ratio(reporter, "census_carried/1000", "census_carried/10");
    return 0;
}
