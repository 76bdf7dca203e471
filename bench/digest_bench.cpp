// The digest of an edited deck's text (10 texts and 20 shapes a slide, 10 to 1000 slides), as
// every edit works it out for the document summary: resumed from the hash states kept for the text
// it was edited from (crypto::Sha256Points), beside its anchor, OpenSSL's SHA-256 of the whole
// edited text. The edit changes one byte: at the first slide's first element (where the
// service benchmarks move it), in the middle of the text, or in its last slide. The resumed
// digest still hashes everything after the change, so only an edit late in the text gains much.
// For the 1000-slide deck, the same with states kept every 16 KiB and every 256 KiB.
#include "fixtures/generate.h"
#include "foundation/crypto.h"
#include "reporter.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <fmt/format.h>
#include <map>
#include <string>
#include <utility>

namespace {

constexpr int64_t k_sizes[] = { 10, 100, 250, 1000 };
constexpr char const* k_places[] = { "first", "middle", "last" };

std::string const& deck_text(size_t slides)
{
    static std::map<size_t, std::string> texts;
    auto found = texts.find(slides);
    if (found == texts.end())
        found = texts.emplace(slides, fixtures::generate_deck({ .slides = slides, .texts = 10, .shapes = 20 })).first;
    return found->second;
}

// The deck's text with one byte changed at the place: 0 the first element's "x", 1 the middle of
// the text, 2 its last slide.
std::string edited_text(size_t slides, int64_t place)
{
    auto text = deck_text(slides);
    size_t at = 0;
    if (place == 0)
        at = text.find("\"x\":") + 4;
    else if (place == 1)
        at = text.size() / 2;
    else
        at = text.size() - 200;
    text[at] = text[at] == '1' ? '2' : '1';
    return text;
}

void sha256_whole(benchmark::State& state)
{
    auto const after = edited_text(size_t(state.range(0)), state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(crypto::sha256(after));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(after.size()));
}

void sha256_resumed(benchmark::State& state)
{
    auto const& before = deck_text(size_t(state.range(0)));
    auto const after = edited_text(size_t(state.range(0)), state.range(1));
    size_t const spacing = state.range(2) == 0 ? crypto::Sha256Points::DEFAULT_SPACING : size_t(state.range(2)) * 1024;
    crypto::Sha256Points const earlier(before, spacing);
    size_t resumed = 0;
    for (auto _ : state) {
        crypto::Sha256Points const points(after, earlier, before);
        resumed = points.resumed();
        benchmark::DoNotOptimize(points.digest());
    }
    state.counters["hashed_KiB"] = double(after.size() - resumed) / 1024;
    state.counters["states"] = double(earlier.points());
}

// Hashing the whole text with the states kept, as a parse does, beside sha256_whole.
void sha256_kept_whole(benchmark::State& state)
{
    auto const after = edited_text(size_t(state.range(0)), 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(crypto::Sha256Points(after).digest());
}

void places(benchmark::internal::Benchmark* benchmark)
{
    for (auto const slides : k_sizes)
        for (int64_t place = 0; place < 3; ++place)
            benchmark->Args({ slides, place });
    benchmark->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->DisplayAggregatesOnly(true)->ComputeStatistics("min", bench::smallest);
}

void spacings(benchmark::internal::Benchmark* benchmark)
{
    for (auto const slides : k_sizes)
        for (int64_t place = 0; place < 3; ++place)
            benchmark->Args({ slides, place, 0 });
    for (int64_t const kib : { 16, 256 })
        for (int64_t place = 0; place < 3; ++place)
            benchmark->Args({ 1000, place, kib });
    benchmark->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->DisplayAggregatesOnly(true)->ComputeStatistics("min", bench::smallest);
}

void sizes(benchmark::internal::Benchmark* benchmark)
{
    for (auto const slides : k_sizes)
        benchmark->Arg(slides);
    benchmark->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->DisplayAggregatesOnly(true)->ComputeStatistics("min", bench::smallest);
}

BENCHMARK(sha256_whole)->Apply(places);
BENCHMARK(sha256_resumed)->Apply(spacings);
BENCHMARK(sha256_kept_whole)->Apply(sizes);

}

int main(int argc, char** argv)
{
    bench::Reporter reporter;
    if (!bench::run(argc, argv, reporter))
        return 1;
    for (auto const slides : k_sizes)
        for (int64_t place = 0; place < 3; ++place)
            bench::print_ratio(reporter, fmt::format("sha256_resumed/{}/{}/0", slides, place),
                fmt::format("sha256_whole/{}/{}", slides, place),
                fmt::format("resumed/whole, {} slides, edit at the {}", slides, k_places[place]));
    for (auto const slides : k_sizes)
        bench::print_ratio(reporter, fmt::format("sha256_kept_whole/{}", slides),
            fmt::format("sha256_whole/{}/0", slides), fmt::format("whole with states kept/whole, {} slides", slides));
    return 0;
}
