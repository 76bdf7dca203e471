// "get_scene" of a 200-slide document, cold (every thumbnail drawn) and after an edit of one slide
// (one thumbnail drawn, the others from the cache), next to its anchors: the one edited slide's
// thumbnail drawn alone, and the 200 thumbnails drawn in a loop with one renderer.
#include "foundation/json.h"
#include "persistence/files.h"
#include "render/page/page_layout.h"
#include "render/renderer.h"
#include "reporter.h"
#include "workspace/workspace.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using bench::checked;

constexpr int k_slides = 200;
constexpr float k_scale = 320.0f / 1920.0f;

// A slide of a title, a text and three shapes, filled with the colour `rgb`.
std::string slide(int index, int rgb)
{
    return fmt::format(R"({{"id": "s{0}", "type": "frame", "name": "Slide {0}", "x": {1}, "y": {2}, "width": 1920,
        "height": 1080, "fill": "#{3:06x}", "layout": "none", "children": [
        {{"id": "t{0}", "type": "text", "content": "Slide {0}", "fontSize": 96, "x": 120, "y": 120}},
        {{"id": "b{0}", "type": "text", "content": "Some words under the title of the slide", "fontSize": 40,
            "x": 120, "y": 320, "width": 1200}},
        {{"id": "r{0}", "type": "rectangle", "x": 1300, "y": 600, "width": 400, "height": 300, "fill": "#3366cc",
            "cornerRadius": 24}},
        {{"id": "e{0}", "type": "ellipse", "x": 200, "y": 700, "width": 200, "height": 200, "fill": "#cc6633"}},
        {{"id": "l{0}", "type": "rectangle", "x": 120, "y": 280, "width": 900, "height": 8, "fill": "#222222"}}]}})",
        index, (index % 10) * 2080, (index / 10) * 1240, rgb);
}

std::string deck(int first_rgb)
{
    std::string text = R"({"version": "2.8", "children": [)";
    for (int i = 0; i < k_slides; ++i)
        text += (i ? ", " : "") + slide(i, i == 0 ? first_rgb : 0xf0f0f0);
    return text + "]}";
}

struct Bench {
    std::filesystem::path folder;
    std::optional<workspace::Workspace> workspace;
    std::string document_id;
    json::Value request;
    // A new colour for every edit, so that no edit finds its slide in the cache.
    int rgb { 0 };

    static Bench& get()
    {
        static Bench bench;
        return bench;
    }

    persistence::Session& session() { return workspace->sessions().at(document_id); }

    // The open document with the first slide's fill changed, as an edit leaves it.
    void edit_first_slide()
    {
        rgb = (rgb + 1) % 0x1000000;
        auto& document = session().document;
        document = checked(document.reparse(deck(rgb)));
    }

private:
    Bench()
    {
        folder = std::filesystem::temp_directory_path() / fmt::format("lumora-scene-bench-{}", ::getpid());
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "deck.pen", std::ios::binary) << deck(0);
        workspace.emplace(checked(workspace::Workspace::create(folder, folder / "out")));
        auto const path = checked(workspace->storage().path(folder / "deck.pen"));
        document_id = persistence::document_id(path);
        workspace->insert(document_id, checked(workspace->storage().open(path)));
        request = json::Value::object(
            { { "documentId", json::Value(document_id) }, { "method", json::Value("get_scene") } });
    }
};

void scene_cold(benchmark::State& state)
{
    auto& bench = Bench::get();
    for (auto _ : state) {
        state.PauseTiming();
        bench.workspace->thumbnails().clear();
        state.ResumeTiming();
        auto answer = checked(bench.workspace->scene(bench.request));
        benchmark::DoNotOptimize(answer);
    }
}

void scene_after_edit(benchmark::State& state)
{
    auto& bench = Bench::get();
    checked(bench.workspace->scene(bench.request));
    for (auto _ : state) {
        state.PauseTiming();
        // Every edit leaves one more thumbnail behind; the cache empties itself when full, so it is
        // filled afresh before that point and every timed scene finds the other 199 slides in it.
        if (bench.workspace->thumbnails().size() + 1 >= workspace::ThumbnailCache::MAX_ENTRIES) {
            bench.workspace->thumbnails().clear();
            checked(bench.workspace->scene(bench.request));
        }
        bench.edit_first_slide();
        state.ResumeTiming();
        auto answer = checked(bench.workspace->scene(bench.request));
        if (answer["renderedRoots"] != json::Value(1))
            bench::fail("the edit did not draw exactly one slide");
        benchmark::DoNotOptimize(answer);
    }
}

// The anchor of an edit: the edited slide's thumbnail alone, with a renderer of its own.
void one_thumbnail(benchmark::State& state)
{
    auto& bench = Bench::get();
    for (auto _ : state) {
        auto const renderer = checked(render::Renderer::create());
        auto const page = checked(renderer.layout(bench.session().document, "s0"));
        auto png = checked(renderer.png(page, k_scale));
        benchmark::DoNotOptimize(png);
    }
}

// The anchor of a cold scene: every thumbnail drawn in a loop with one renderer.
void thumbnails_in_a_loop(benchmark::State& state)
{
    auto& bench = Bench::get();
    for (auto _ : state) {
        auto const renderer = checked(render::Renderer::create());
        for (int i = 0; i < k_slides; ++i) {
            auto const page = checked(renderer.layout(bench.session().document, fmt::format("s{}", i)));
            auto png = checked(renderer.png(page, k_scale));
            benchmark::DoNotOptimize(png);
        }
    }
}

BENCHMARK(scene_cold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(thumbnails_in_a_loop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(scene_after_edit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(one_thumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

}

int main(int argc, char** argv)
{
    bench::Reporter reporter;
    if (!bench::run(argc, argv, reporter))
        return 1;
    bench::print_ratio(reporter, "scene_after_edit", "one_thumbnail");
    bench::print_ratio(reporter, "scene_cold", "thumbnails_in_a_loop");
    std::printf("aim: after an edit within 1.5x of one thumbnail; cold within 1.2x of the loop\n");
    std::filesystem::remove_all(Bench::get().folder);
    return 0;
}
