// What a document derives from each new revision after a one-node edit ("ui" moving the first
// slide's first element) on decks of 10, 100, 250 and 1000 slides (10 texts and 20 shapes a
// slide), each beside its anchor, the full path run on the same edited deck:
// - the distinct font requests every "get_document_state" reports, taken root by root from the
//   deck the edit started from, beside the walk of every slide;
// - the image URLs stored in the deck, taken the same way, beside the walk of the whole value;
// - the compact text of the deck's summary (the pages of the state answer) written through the
//   kept texts after the deck's own was written, beside the plain writer.
// The ratios compare each with its anchor and the largest deck with the smallest.
#include "document/document.h"
#include "document/expansion.h"
#include "document/summary.h"
#include "fixtures/generate.h"
#include "foundation/json.h"
#include "foundation/json_writer.h"
#include "foundation/kept_texts.h"
#include "persistence/image_identity.h"
#include "render/fonts/fonts.h"
#include "reporter.h"

#include <benchmark/benchmark.h>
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
        auto const text = fixtures::generate_deck({ .slides = slides, .texts = 10, .shapes = 20 });
        found = decks.emplace(slides, checked(Document::from_bytes("/deck/deck.lumo", text))).first;
        // What the deck derives is there before it is edited, as in a served document.
        (void)render::document_distinct_requests(found->second);
        (void)preflight::document_image_urls(found->second);
        (void)document::summary(found->second);
    }
    return found->second;
}

// The deck with its first slide's first element moved, as a one-node edit leaves it.
Document moved_deck(size_t slides, uint64_t step)
{
    auto const& document = deck(slides);
    auto const& children = document.value()["children"];
    auto const& slide = children[0];
    auto const moved = slide["children"][0].with("x", json::Value(step % 2 + 1));
    auto const value = document.value().with(
        "children", children.with_item(0, slide.with("children", slide["children"].with_item(0, moved))));
    auto edited = checked(Document::check_edited(document, value));
    document::carry_census(edited, document);
    return edited;
}

// Runs `measure` on a freshly edited deck each time; the edit and the release of the last
// edited deck are not timed.
template<typename Measure> void on_edited_decks(benchmark::State& state, Measure&& measure)
{
    auto const slides = size_t(state.range(0));
    (void)deck(slides);
    std::optional<Document> edited;
    uint64_t step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        edited.reset();
        edited.emplace(moved_deck(slides, ++step));
        state.ResumeTiming();
        measure(*edited);
    }
}

void fonts_full(benchmark::State& state)
{
    on_edited_decks(state, [](Document const& edited) {
        benchmark::DoNotOptimize(render::distinct_requests(render::document_font_requests(edited)));
    });
}

void fonts_derived(benchmark::State& state)
{
    on_edited_decks(
        state, [](Document const& edited) { benchmark::DoNotOptimize(render::document_distinct_requests(edited)); });
}

void image_urls_full(benchmark::State& state)
{
    on_edited_decks(state, [](Document const& edited) { benchmark::DoNotOptimize(preflight::urls(edited.value())); });
}

void image_urls_derived(benchmark::State& state)
{
    on_edited_decks(
        state, [](Document const& edited) { benchmark::DoNotOptimize(preflight::document_image_urls(edited)); });
}

void summary_text_full(benchmark::State& state)
{
    on_edited_decks(state, [](Document const& edited) {
        std::string line;
        json::write_compact(document::summary(edited), line);
        benchmark::DoNotOptimize(line);
    });
}

// The kept texts hold the deck's own summary, written once, as a state answer of the revision
// before the edit; each edited deck's summary is then kept and written in its place.
void summary_text_kept(benchmark::State& state)
{
    auto const slides = size_t(state.range(0));
    json::KeptTexts kept;
    std::string line;
    (void)kept.keep("state", document::summary(deck(slides)));
    kept.write(document::summary(deck(slides)), line);
    on_edited_decks(state, [&](Document const& edited) {
        line.clear();
        kept.write(kept.keep("state", document::summary(edited)), line);
        benchmark::DoNotOptimize(line);
    });
}

void sizes(benchmark::internal::Benchmark* benchmark)
{
    for (auto const slides : k_sizes)
        benchmark->Arg(int64_t(slides));
    benchmark->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK(fonts_full)->Apply(sizes);
BENCHMARK(fonts_derived)->Apply(sizes);
BENCHMARK(image_urls_full)->Apply(sizes);
BENCHMARK(image_urls_derived)->Apply(sizes);
BENCHMARK(summary_text_full)->Apply(sizes);
BENCHMARK(summary_text_kept)->Apply(sizes);

}

int main(int argc, char** argv)
{
    bench::Reporter reporter;
    if (!bench::run(argc, argv, reporter))
        return 1;
    for (auto const* name : { "fonts", "image_urls" }) {
        bench::print_ratio(reporter, fmt::format("{}_full/1000", name), fmt::format("{}_derived/1000", name));
        bench::print_ratio(reporter, fmt::format("{}_derived/1000", name), fmt::format("{}_derived/10", name));
    }
    bench::print_ratio(reporter, "summary_text_full/1000", "summary_text_kept/1000");
    bench::print_ratio(reporter, "summary_text_kept/1000", "summary_text_kept/10");
    return 0;
}
