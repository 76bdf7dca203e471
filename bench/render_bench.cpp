// Making a renderer. The first renderer of a thread builds the thread's built-in faces (some
// fifteen hundred registrations over the embedded files); every later renderer of the thread
// shares them. Anchors: opening every embedded file once with FreeType on a fresh thread, the floor
// of the first build; and copying a shared pointer with two empty maps, the floor of a later one.
#include "render/fonts/face.h"
#include "render/fonts/library_fonts.h"
#include "render/renderer.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Runs `work` on a new thread and returns the seconds it took there.
template<typename Work> double time_on_new_thread(Work const& work)
{
    double seconds = 0;
    std::thread([&] {
        auto const start = Clock::now();
        work();
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }).join();
    return seconds;
}

void BM_FirstRendererOfThread(benchmark::State& state)
{
    for (auto _ : state) {
        state.SetIterationTime(time_on_new_thread([] {
            auto renderer = render::Renderer::create();
            if (renderer.is_error())
                throw std::runtime_error(renderer.error().full_text());
            benchmark::DoNotOptimize(renderer);
        }));
    }
}
BENCHMARK(BM_FirstRendererOfThread)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AnchorOpenEveryFileOnce(benchmark::State& state)
{
    for (auto _ : state) {
        state.SetIterationTime(time_on_new_thread([] {
            for (auto const& file : library_fonts::files()) {
                auto face = render::Face::open(render::FontBytes::built_in(file.bytes));
                benchmark::DoNotOptimize(face);
            }
        }));
    }
}
BENCHMARK(BM_AnchorOpenEveryFileOnce)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LaterRendererOfThread(benchmark::State& state)
{
    auto const first = render::Renderer::create();
    if (first.is_error())
        throw std::runtime_error(first.error().full_text());
    for (auto _ : state) {
        auto renderer = render::Renderer::create();
        benchmark::DoNotOptimize(renderer);
    }
}
BENCHMARK(BM_LaterRendererOfThread)->Unit(benchmark::kMicrosecond);

void BM_AnchorSharedPointerAndTwoMaps(benchmark::State& state)
{
    auto const shared = std::make_shared<std::map<std::string, std::string> const>();
    for (auto _ : state) {
        auto copy = shared;
        std::map<std::string, int> first;
        std::map<int, std::string> second;
        benchmark::DoNotOptimize(copy);
        benchmark::DoNotOptimize(first);
        benchmark::DoNotOptimize(second);
    }
}
BENCHMARK(BM_AnchorSharedPointerAndTwoMaps)->Unit(benchmark::kMicrosecond);

}

BENCHMARK_MAIN();
