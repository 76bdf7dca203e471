// JSON reading and writing on the generated 32 MiB, 50,000-node document, against RapidJSON's
// DOM parse of the same bytes and a memcpy. Prints the ratio of the relaxed read to RapidJSON with
// comments and trailing commas allowed, and of the strict read to RapidJSON's strict parse.
#include "fixtures/generate.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "reporter.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <map>
#include <rapidjson/document.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string const& document_text()
{
    static std::string const text = fixtures::generate_document({});
    return text;
}

// Each benchmark starts from a tidy heap: what ran before (the generator, another benchmark)
// leaves free lists behind that would otherwise slow the allocations of the next one by chance.
void tidy_heap()
{
    malloc_trim(0);
}

json::Value const& document_value()
{
    static json::Value const value = json::read_relaxed(document_text()).release_value();
    return value;
}

void read_relaxed(benchmark::State& state)
{
    tidy_heap();
    auto const& text = document_text();
    for (auto _ : state) {
        auto value = json::read_relaxed(text);
        if (value.is_error())
            state.SkipWithError(value.error().full_text().c_str());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void read_strict(benchmark::State& state)
{
    tidy_heap();
    auto const& text = document_text();
    for (auto _ : state) {
        auto value = json::read_strict(text);
        if (value.is_error())
            state.SkipWithError(value.error().full_text().c_str());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void rapidjson_dom(benchmark::State& state)
{
    tidy_heap();
    auto const& text = document_text();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        if (document.HasParseError())
            state.SkipWithError("RapidJSON refused the document");
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The anchor of the relaxed read: RapidJSON's DOM parse with what it accepts beyond strict JSON
// switched on (comments and trailing commas), on the same bytes.
void rapidjson_dom_relaxed(benchmark::State& state)
{
    tidy_heap();
    auto const& text = document_text();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse<rapidjson::kParseCommentsFlag | rapidjson::kParseTrailingCommasFlag>(text.data(), text.size());
        if (document.HasParseError())
            state.SkipWithError("RapidJSON refused the document");
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void write_compact(benchmark::State& state)
{
    tidy_heap();
    auto const& value = document_value();
    size_t written = 0;
    for (auto _ : state) {
        std::string text = json::write_compact(value);
        written += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(written));
}

// The appending form into a string that keeps its capacity: the writer alone, without the
// allocation and first touch of a new 16 MB string.
void write_compact_reused(benchmark::State& state)
{
    tidy_heap();
    auto const& value = document_value();
    std::string text;
    size_t written = 0;
    for (auto _ : state) {
        text.clear();
        json::write_compact(value, text);
        written += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(written));
}

// The whole document text quoted as one string, as the recovery journal holds it, into a string
// that keeps its capacity.
void quote_text(benchmark::State& state)
{
    tidy_heap();
    auto const& text = document_text();
    std::string quoted;
    for (auto _ : state) {
        quoted.clear();
        json::append_quoted(text, quoted);
        benchmark::DoNotOptimize(quoted);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void copy_bytes(benchmark::State& state)
{
    tidy_heap();
    auto const& text = document_text();
    std::string copy(text.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), text.data(), text.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Repeated, and compared by the fastest repetition: other work on the machine only ever adds time.
#define JSON_BENCHMARK(function)                                                                                       \
    BENCHMARK(function)                                                                                                \
        ->Unit(benchmark::kMillisecond)                                                                                \
        ->Repetitions(5)                                                                                               \
        ->DisplayAggregatesOnly(true)                                                                                  \
        ->ComputeStatistics("min", bench::smallest)

JSON_BENCHMARK(read_relaxed);
JSON_BENCHMARK(read_strict);
JSON_BENCHMARK(rapidjson_dom);
JSON_BENCHMARK(rapidjson_dom_relaxed);
JSON_BENCHMARK(write_compact);
JSON_BENCHMARK(write_compact_reused);
JSON_BENCHMARK(quote_text);
JSON_BENCHMARK(copy_bytes);

}

int main(int argc, char** argv)
{
    std::printf("document: %zu bytes\n", document_text().size());
    bench::Reporter reporter;
    if (!bench::run(argc, argv, reporter))
        return 1;
    bench::print_ratio(reporter, "read_relaxed", "rapidjson_dom_relaxed", "relaxed/rapidjson with comments");
    bench::print_ratio(reporter, "read_strict", "rapidjson_dom", "strict/rapidjson");
    return 0;
}
