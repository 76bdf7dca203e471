// What a one-node "apply_operations" update ("ui" moving the first slide's first element) costs the
// Workspace before its reply can be written, on decks of 10 to 1000 slides (10 texts and 20
// shapes a slide): with the replaced revision freed after the reply (Workspace::release_replaced,
// which the service's worker calls once the reply line is out, left out of the time), beside its
// anchor, the same update with that revision freed before the reply, as it was before the worker
// left it for later. release_alone times the freeing by itself. No socket: the requests go to the
// Workspace in this process, and its journal goes where TMPDIR is.
#include "fixtures/generate.h"
#include "foundation/json.h"
#include "foundation/memory.h"
#include "reporter.h"
#include "workspace/workspace.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using bench::checked;

constexpr int64_t k_sizes[] = { 10, 100, 250, 1000 };

struct Deck {
    std::filesystem::path folder;
    std::unique_ptr<workspace::Workspace> workspace;
    std::string document_id;
    std::string target;
    uint64_t revision { 0 };
    uint64_t keys { 0 };

    json::Value update()
    {
        return json::Value::object({
            { "actor", json::Value("ui") },
            { "documentId", json::Value(document_id) },
            { "expectedRevision", json::Value(revision) },
            { "idempotencyKey", json::Value(fmt::format("release-bench-{}", ++keys)) },
            { "method", json::Value("apply_operations") },
            { "operations",
                json::Value::array({ json::Value::object({
                    { "op", json::Value("update") },
                    { "patch", json::Value::object({ { "x", json::Value(revision % 2 + 1) } }) },
                    { "target", json::Value(target) },
                }) }) },
        });
    }

    void apply(json::Value const& request)
    {
        revision = checked(workspace->handle(request))["revision"].as_unsigned();
    }
};

std::map<int64_t, Deck>& decks()
{
    static std::map<int64_t, Deck> decks;
    return decks;
}

Deck& deck(int64_t slides)
{
    auto& decks = ::decks();
    auto found = decks.find(slides);
    if (found != decks.end())
        return found->second;
    // As the service does, so that freed large blocks are kept as they are there.
    memory::keep_large_blocks();
    Deck deck;
    deck.folder = std::filesystem::temp_directory_path() / fmt::format("lumora-release-bench-{}-{}", ::getpid(), slides);
    std::filesystem::create_directories(deck.folder / "ws");
    auto const text = fixtures::generate_deck({ .slides = size_t(slides), .texts = 10, .shapes = 20 });
    std::ofstream(deck.folder / "ws" / "deck.lumo", std::ios::binary) << text;
    deck.workspace = std::make_unique<workspace::Workspace>(
        checked(workspace::Workspace::create(deck.folder / "ws", deck.folder / "out")));
    auto const opened = checked(deck.workspace->handle(json::Value::object(
        { { "method", json::Value("open_document") }, { "path", json::Value("deck.lumo") } })));
    deck.document_id = std::string(opened["documentId"].as_string());
    deck.target
        = std::string(deck.workspace->sessions().at(deck.document_id).document.value()["children"][0]["children"][0]["id"].as_string());
    return decks.emplace(slides, std::move(deck)).first->second;
}

void update_released_after(benchmark::State& state)
{
    auto& deck = ::deck(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto const request = deck.update();
        state.ResumeTiming();
        deck.apply(request);
        state.PauseTiming();
        deck.workspace->release_replaced();
        state.ResumeTiming();
    }
}

void update_released_before(benchmark::State& state)
{
    auto& deck = ::deck(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto const request = deck.update();
        state.ResumeTiming();
        deck.apply(request);
        deck.workspace->release_replaced();
    }
}

void release_alone(benchmark::State& state)
{
    auto& deck = ::deck(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        deck.apply(deck.update());
        state.ResumeTiming();
        deck.workspace->release_replaced();
    }
}

void sizes(benchmark::internal::Benchmark* benchmark)
{
    for (auto const slides : k_sizes)
        benchmark->Arg(slides);
    benchmark->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->DisplayAggregatesOnly(true)->ComputeStatistics("min", bench::smallest);
}

BENCHMARK(update_released_after)->Apply(sizes);
BENCHMARK(update_released_before)->Apply(sizes);
BENCHMARK(release_alone)->Apply(sizes);

}

int main(int argc, char** argv)
{
    bench::Reporter reporter;
    if (!bench::run(argc, argv, reporter))
        return 1;
    for (auto const slides : k_sizes)
        bench::print_ratio(reporter, fmt::format("update_released_after/{}", slides),
            fmt::format("update_released_before/{}", slides));
    bench::print_ratio(reporter, "update_released_after/1000", "update_released_after/10");
    for (auto& [slides, deck] : decks()) {
        deck.workspace.reset();
        std::filesystem::remove_all(deck.folder);
    }
    return 0;
}
