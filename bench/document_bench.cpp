// The whole document parse (size check, UTF-8 check, relaxed read, node index, header checks,
// SHA-256) of the generated 32 MiB, 50,000-node document, next to the relaxed read alone of the
// same bytes as the anchor, with the UTF-8 check and the SHA-256 on their own for the breakdown.
// Prints the ratio of the parse to the relaxed read. (Peak memory of one parse is best measured on
// its own: `/usr/bin/time -v docengine parse FILE` on a file written by gendoc.)
#include "document/document.h"
#include "fixtures/generate.h"
#include "foundation/crypto.h"
#include "foundation/json_reader.h"
#include "foundation/utf.h"
#include "reporter.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

std::string const& document_text()
{
    static std::string const text = [] {
        auto generated = fixtures::generate_document({});
        auto const parsed = Document::parse_scoped("bench.lumo", generated, "/");
        if (parsed.is_error()) {
            std::fprintf(stderr, "generated document does not parse: %s\n", parsed.error().full_text().c_str());
            std::exit(1);
        }
        return generated;
    }();
    return text;
}

// Each side times its call alone: the bytes' copy and dropping what the call made are not timed.
void parse_scoped(benchmark::State& state)
{
    auto const& text = document_text();
    for (auto _ : state) {
        state.PauseTiming();
        std::string bytes = text;
        state.ResumeTiming();
        {
            auto document = Document::parse_scoped("bench.lumo", std::move(bytes), "/");
            state.PauseTiming();
            if (document.is_error())
                state.SkipWithError(document.error().full_text().c_str());
            benchmark::DoNotOptimize(document);
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void read_relaxed(benchmark::State& state)
{
    auto const& text = document_text();
    for (auto _ : state) {
        {
            auto value = json::read_relaxed(text);
            state.PauseTiming();
            if (value.is_error())
                state.SkipWithError(value.error().full_text().c_str());
            benchmark::DoNotOptimize(value);
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void utf8_check(benchmark::State& state)
{
    auto const& text = document_text();
    for (auto _ : state)
        benchmark::DoNotOptimize(utf::validate(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void sha256(benchmark::State& state)
{
    auto const& text = document_text();
    for (auto _ : state)
        benchmark::DoNotOptimize(crypto::sha256_hex(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(parse_scoped)->Unit(benchmark::kMillisecond);
BENCHMARK(read_relaxed)->Unit(benchmark::kMillisecond);
BENCHMARK(utf8_check)->Unit(benchmark::kMillisecond);
BENCHMARK(sha256)->Unit(benchmark::kMillisecond);

}

int main(int argc, char** argv)
{
    std::printf("document: %zu bytes\n", document_text().size());
    bench::Reporter reporter;
    if (!bench::run(argc, argv, reporter))
        return 1;
    bench::print_ratio(reporter, "parse_scoped", "read_relaxed");
    return 0;
}
