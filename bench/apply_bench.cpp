// Batch apply on generated documents, each next to one relaxed read of the same text as its
// anchor: one "update" of a text's content on the 32 MiB, 50,000-node document, and 512 such
// updates in one batch on a 1 MiB document, the texts taken in document order and scattered over
// the slides. Prints each apply's time in relaxed reads, and how the batch's re-reads of the
// edited tree were answered.
#include "document/document.h"
#include "document/native.h"
#include "editing/apply.h"
#include "editing/executor.h"
#include "fixtures/generate.h"
#include "foundation/json_reader.h"
#include "reporter.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

struct Fixture {
    std::string text;
    Document document;
    // Ids of the text elements, in document order.
    std::vector<std::string> texts;
};

Fixture make_fixture(fixtures::DocumentShape const& shape)
{
    auto text = fixtures::generate_document(shape);
    auto parsed = Document::from_bytes("bench.lumo", text);
    if (parsed.is_error()) {
        std::fprintf(stderr, "generated document does not parse: %s\n", parsed.error().full_text().c_str());
        std::exit(1);
    }
    auto document = parsed.release_value();
    std::vector<std::string> texts;
    native::walk(document.value(), [&](json::Value const& node) {
        if (node["type"].get_string() == "text")
            texts.emplace_back(node["id"].as_string());
    });
    return { std::move(text), std::move(document), std::move(texts) };
}

Fixture const& large()
{
    static Fixture const fixture = make_fixture({});
    return fixture;
}

// 1 MiB: as many nodes as fit in it, in slides of 250 nodes as in the large document.
Fixture const& small()
{
    static Fixture const fixture = make_fixture({ .seed = 7, .nodes = 1'700, .bytes = 1024 * 1024 });
    return fixture;
}

editing::Operation content_update(std::string const& target, size_t n)
{
    return { editing::Operation::Update {
        target, json::Value::object({ { "content", json::Value("Edited text " + std::to_string(n)) } }), {} } };
}

enum class Order { Document, Scattered };

editing::Batch content_updates(Fixture const& fixture, size_t count, Order order)
{
    editing::Batch batch;
    auto const n = fixture.texts.size();
    for (size_t i = 0; i < count; ++i) {
        // Evenly spaced in document order, or hopping across the slides with a large prime step.
        size_t const at = order == Order::Document ? i * n / count : (i * 7919) % n;
        batch.push_back(content_update(fixture.texts[at], i));
    }
    return batch;
}

void run_apply(benchmark::State& state, Fixture const& fixture, editing::Batch const& batch)
{
    for (auto _ : state) {
        auto edited = editing::apply(fixture.document, batch, "bench");
        if (edited.is_error())
            state.SkipWithError(edited.error().full_text().c_str());
        benchmark::DoNotOptimize(edited);
    }
}

void read_relaxed(benchmark::State& state, Fixture const& fixture)
{
    for (auto _ : state) {
        auto value = json::read_relaxed(fixture.text);
        if (value.is_error())
            state.SkipWithError(value.error().full_text().c_str());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture.text.size()));
}

void apply_one_update_32mib(benchmark::State& state)
{
    auto const& fixture = large();
    run_apply(state, fixture, content_updates(fixture, 1, Order::Document));
}

void read_relaxed_32mib(benchmark::State& state)
{
    read_relaxed(state, large());
}

void apply_512_updates_1mib(benchmark::State& state)
{
    auto const& fixture = small();
    run_apply(state, fixture, content_updates(fixture, 512, Order::Document));
}

void apply_512_scattered_updates_1mib(benchmark::State& state)
{
    auto const& fixture = small();
    run_apply(state, fixture, content_updates(fixture, 512, Order::Scattered));
}

void read_relaxed_1mib(benchmark::State& state)
{
    read_relaxed(state, small());
}

BENCHMARK(apply_one_update_32mib)->Unit(benchmark::kMillisecond);
BENCHMARK(read_relaxed_32mib)->Unit(benchmark::kMillisecond);
BENCHMARK(apply_512_updates_1mib)->Unit(benchmark::kMillisecond);
BENCHMARK(apply_512_scattered_updates_1mib)->Unit(benchmark::kMillisecond);
BENCHMARK(read_relaxed_1mib)->Unit(benchmark::kMillisecond);

// How the re-reads of one batch were answered.
void print_reads(Fixture const& fixture, editing::Batch const& batch, char const* name)
{
    editing::BatchState state(fixture.document, "bench");
    for (auto const& operation : batch) {
        if (editing::execute(operation, state).is_error())
            return;
    }
    auto const counts = state.reader.counts();
    std::printf("%s: %zu whole reads, %zu partial reads\n", name, counts.full_reads, counts.partial_reads);
}

}

int main(int argc, char** argv)
{
    std::printf("large document: %zu bytes, %zu stored nodes\n", large().text.size(), large().document.index().size());
    std::printf("small document: %zu bytes, %zu stored nodes, %zu slides\n", small().text.size(),
        small().document.index().size(), small().document.value()["children"].size());
    print_reads(small(), content_updates(small(), 512, Order::Document), "512 updates in document order");
    print_reads(small(), content_updates(small(), 512, Order::Scattered), "512 scattered updates");
    bench::Reporter reporter;
    if (!bench::run(argc, argv, reporter))
        return 1;
    bench::print_ratio(reporter, "apply_one_update_32mib", "read_relaxed_32mib");
    bench::print_ratio(reporter, "apply_512_updates_1mib", "read_relaxed_1mib");
    bench::print_ratio(reporter, "apply_512_scattered_updates_1mib", "read_relaxed_1mib");
    return 0;
}
