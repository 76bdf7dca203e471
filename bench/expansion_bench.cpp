// Whole-root expansion of one slide of up to 50,000 nodes: component instances with property
// overrides and nested instances, themed variables on every text, plain nested frames. The
// slide grows from 6,250 to 50,000 expanded nodes and Google Benchmark fits the complexity,
// which must come out linear (no walk from the root per node, no search per override over the
// whole tree). The anchor is the parse of the same document, run in the same binary; the ratio
// of the expansion to it is printed at the end.
#include "document/document.h"
#include "document/expansion.h"
#include "reporter.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// One slide that takes `nodes` node expansions: every 8 of them are one instance of the card K
// (the instance, the copy of K, its text, the nested badge instance, the copy of M and its text:
// 6 expansions that give 4 nodes) with two property overrides, and a themed frame with a text.
std::string slide_document(size_t nodes)
{
    std::string children;
    size_t const groups = (nodes - 1) / 8;
    for (size_t i = 0; i < groups; ++i) {
        auto const n = std::to_string(i);
        if (i > 0)
            children += ",";
        children += R"({"id":"card)" + n + R"(","type":"ref","ref":"K","x":)" + n + R"(,"y":40,)"
            + R"("descendants":{"T":{"content":"Card )" + n + R"("},"B/U":{"content":"#)" + n + R"("}}},)";
        children += R"({"id":"box)" + n + R"(","type":"frame","x":)" + n + R"(,"y":300,"width":120,"height":80,)"
            + R"("theme":{"mode":")" + (i % 2 ? "dark" : "light") + R"("},"children":[{"id":"label)" + n
            + R"(","type":"text","content":"Label )" + n + R"(","fill":"$ink","fontSize":"$size"}]})";
    }
    return R"({"version":"2.8",
        "variables":{"ink":{"value":[{"value":"#111111"},{"value":"#eeeeee","theme":{"mode":"dark"}}]},
                     "size":{"value":24}},
        "children":[{"id":"S","type":"frame","width":1920,"height":1080,"children":[)"
        + children + R"(]},
        {"id":"K","type":"frame","name":"Card","width":200,"height":100,"children":[
            {"id":"T","type":"text","content":"Title","fill":"$ink"},
            {"id":"B","type":"ref","ref":"M"}]},
        {"id":"M","type":"frame","name":"Badge","children":[{"id":"U","type":"text","content":"New","fill":"$ink"}]}]})";
}

Document const& slide(size_t nodes)
{
    static std::map<size_t, Document> documents;
    auto found = documents.find(nodes);
    if (found == documents.end()) {
        auto parsed = Document::parse_scoped("bench.lumo", slide_document(nodes), "/");
        if (parsed.is_error()) {
            std::fprintf(stderr, "generated slide does not parse: %s\n", parsed.error().full_text().c_str());
            std::exit(1);
        }
        found = documents.emplace(nodes, parsed.release_value()).first;
    }
    return found->second;
}

size_t count(Node const& node)
{
    size_t total = 1;
    for (auto const& child : node.children)
        total += count(child);
    return total;
}

void expand_slide(benchmark::State& state)
{
    auto const& document = slide(size_t(state.range(0)));
    size_t nodes = 0;
    for (auto _ : state) {
        auto node = document::expand(document, "S");
        if (node.is_error()) {
            state.SkipWithError(node.error().full_text().c_str());
            break;
        }
        nodes = count(*node);
        benchmark::DoNotOptimize(node);
    }
    state.counters["nodes"] = double(nodes);
    state.SetComplexityN(state.range(0));
}

void parse_slide(benchmark::State& state)
{
    auto const text = slide_document(size_t(state.range(0)));
    for (auto _ : state) {
        auto document = Document::parse_scoped("bench.lumo", text, "/");
        if (document.is_error())
            state.SkipWithError(document.error().full_text().c_str());
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}

BENCHMARK(expand_slide)
    ->RangeMultiplier(2)
    ->Range(6'250, 50'000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(parse_slide)->Arg(50'000)->Unit(benchmark::kMillisecond);

}

int main(int argc, char** argv)
{
    bench::Reporter reporter;
    if (!bench::run(argc, argv, reporter))
        return 1;
    bench::print_ratio(reporter, "expand_slide/50000", "parse_slide/50000", "expand/parse of the 50,000-node slide");
    return 0;
}
