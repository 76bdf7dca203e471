// One "apply_operations" update through the service's socket on generated documents of 10, 50 and
// 200 slides, sent as the editor ("ui") and as the agent ("mcp"), next to its anchor: the same
// batch applied in process with editing::apply plus one Storage::persist of the result, which is
// the work no change can do without. The service runs on a thread of this process and answers
// service::call; every request carries a fresh idempotency key and the current revision.
#include "editing/apply.h"
#include "editing/operation.h"
#include "fixtures/generate.h"
#include "foundation/json.h"
#include "in_process_service.h"
#include "persistence/session.h"
#include "persistence/storage.h"
#include "render/renderer.h"
#include "reporter.h"
#include "service/client.h"
#include "workspace/mutation.h"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::array<size_t, 3> k_slides = { 10, 50, 200 };
// The generator makes one slide per 250 nodes.
constexpr size_t k_nodes_per_slide = 250;

using bench::checked;
using bench::fail;

// The update every run sends: the first node of the first slide moved to x.
json::Value update(std::string const& target, uint64_t x)
{
    return json::Value::array({ json::Value::object({
        { "op", json::Value("update") },
        { "patch", json::Value::object({ { "x", json::Value(x) } }) },
        { "target", json::Value(target) },
    }) });
}

// A workspace folder with one generated document per slide count, open in a service on a thread
// of this process.
struct Bench {
    struct Deck {
        std::string name;
        std::string document_id;
        std::string target;
        uint64_t revision { 0 };
    };

    std::filesystem::path folder;
    std::string socket;
    std::map<size_t, Deck> decks;
    uint64_t keys { 0 };

    static Bench& get()
    {
        static Bench bench;
        return bench;
    }

private:
    Bench()
    {
        folder = bench::scratch_workspace("edit-bench");
        for (auto const slides : k_slides) {
            auto const name = fmt::format("deck{}.lumo", slides);
            std::ofstream(folder / "ws" / name, std::ios::binary)
                << fixtures::generate_document({ .nodes = slides * k_nodes_per_slide, .bytes = 0 });
            std::filesystem::copy_file(folder / "ws" / name, folder / "ws" / ("anchor-" + name));
        }
        socket = bench::serve_in_process(folder);
        for (auto const slides : k_slides) {
            auto const name = fmt::format("deck{}.lumo", slides);
            decks[slides] = Deck { name, bench::open_document(socket, name), {}, 0 };
        }
    }
};

// The first node of the document's first slide.
std::string first_node(Document const& document)
{
    return std::string(document.value()["children"][0]["children"][0]["id"].as_string());
}

void apply_operations_socket(benchmark::State& state, std::string_view actor)
{
    auto& bench = Bench::get();
    auto& deck = bench.decks.at(static_cast<size_t>(state.range(0)));
    if (deck.target.empty()) {
        auto const text = [&] {
            std::ifstream file(bench.folder / "ws" / deck.name, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(file), {});
        }();
        deck.target = first_node(checked(Document::from_bytes(bench.folder / "ws" / deck.name, text)));
    }
    for (auto _ : state) {
        auto const request = json::Value::object({
            { "actor", json::Value(actor) },
            { "documentId", json::Value(deck.document_id) },
            { "expectedRevision", json::Value(deck.revision) },
            { "idempotencyKey", json::Value(fmt::format("bench-{}", ++bench.keys)) },
            { "method", json::Value("apply_operations") },
            { "operations", update(deck.target, deck.revision % 2 + 1) },
        });
        auto const result = checked(service::call(bench.socket, request));
        deck.revision = result["revision"].as_unsigned();
        benchmark::DoNotOptimize(result);
    }
}

void apply_operations_ui(benchmark::State& state)
{
    apply_operations_socket(state, "ui");
}

void apply_operations_mcp(benchmark::State& state)
{
    apply_operations_socket(state, "mcp");
}

// The anchor: editing::apply of the same batch and one Storage::persist of the edited session, in
// process, on a copy of the document (the service holds the original's lock).
void apply_and_persist_in_process(benchmark::State& state)
{
    auto& bench = Bench::get();
    auto const slides = static_cast<size_t>(state.range(0));
    persistence::Storage storage(bench.folder / "ws");
    checked(storage.ensure_state());
    auto session = checked(storage.open(checked(storage.path(fmt::format("anchor-deck{}.lumo", slides)))));
    auto const target = first_node(session.document);
    for (auto _ : state) {
        auto const batch = checked(editing::read_batch(update(target, session.revision % 2 + 1)));
        auto edited = checked(editing::apply(session.document, batch, fmt::format("anchor:{}", session.revision)));
        session.push_undo_as(session.document.source(), "ui", "Move element");
        session.document = std::move(edited.document);
        session.revision += 1;
        checked(storage.persist(session));
    }
}

// The render checks of an agent's one-node update on the 50-slide document: as the pipeline runs
// them (only the slide that can have changed), and every slide before and after.
struct RenderChecks {
    Document before;
    Document after;
    editing::Batch batch;

    static RenderChecks const& get()
    {
        static RenderChecks const checks = [] {
            auto& bench = Bench::get();
            persistence::Storage storage(bench.folder / "ws");
            auto const session = checked(storage.open(checked(storage.path("anchor-deck50.lumo"))));
            auto batch = checked(editing::read_batch(update(first_node(session.document), 7)));
            auto edited = checked(editing::apply(session.document, batch, "render-checks"));
            return RenderChecks { session.document, std::move(edited.document), std::move(batch) };
        }();
        return checks;
    }
};

void render_checks_changed_slides(benchmark::State& state)
{
    auto const& checks = RenderChecks::get();
    auto const request = json::Value::object({ { "actor", json::Value("mcp") } });
    for (auto _ : state)
        checked(workspace::check_rendering(checks.before, checks.after, checks.batch, request, "apply_operations"));
}

void render_checks_every_slide(benchmark::State& state)
{
    auto const& checks = RenderChecks::get();
    for (auto _ : state) {
        auto const renderer = checked(render::Renderer::create());
        for (auto const& root : checks.after.value()["children"].as_array()) {
            auto const id = root["id"].as_string();
            if (renderer.check(checks.before, id).is_ok())
                benchmark::DoNotOptimize(renderer.check(checks.after, id));
        }
    }
}

// An interactive move as the editor makes it on a 1 MiB deck. While a node is dragged, each step
// asks for the viewport image over its slide with the move as a preview operation (nothing is
// committed); the drop commits the move as a "ui" update and asks for the image again. Each reports
// the median and 90th percentile of its round trips, request to image.
struct MoveDeck {
    std::string document_id;
    std::string target;
    uint64_t revision { 0 };
    size_t bytes { 0 };

    static MoveDeck& get()
    {
        static MoveDeck deck = [] {
            auto& bench = Bench::get();
            std::string text;
            size_t slides = 1;
            while ((text = fixtures::generate_deck({ .slides = slides })).size() < 1024 * 1024)
                slides += 1;
            std::ofstream(bench.folder / "ws" / "move.lumo", std::ios::binary) << text;
            auto const document = checked(Document::from_bytes(bench.folder / "ws" / "move.lumo", text));
            return MoveDeck { bench::open_document(bench.socket, "move.lumo"), first_node(document), 0, text.size() };
        }();
        return deck;
    }

    json::Value viewport(std::optional<json::Value> preview) const
    {
        std::vector<json::Member> members {
            { "documentId", json::Value(document_id) },
            { "height", json::Value(540) },
            { "method", json::Value("render_viewport") },
            { "width", json::Value(960) },
            { "x", json::Value(0) },
            { "y", json::Value(0) },
            { "zoom", json::Value(0.5) },
        };
        if (preview)
            members.push_back({ "previewOperations", std::move(*preview) });
        return json::Value::object(std::move(members));
    }
};

void report_round_trips(benchmark::State& state, std::vector<double> round_trips, std::string_view prefix = "")
{
    std::sort(round_trips.begin(), round_trips.end());
    state.counters[std::string(prefix) + "p50_ms"] = round_trips[round_trips.size() / 2];
    state.counters[std::string(prefix) + "p90_ms"] = round_trips[round_trips.size() * 9 / 10];
    state.counters["deck_MiB"] = double(MoveDeck::get().bytes) / (1024 * 1024);
}

double milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void interactive_drag(benchmark::State& state)
{
    auto& bench = Bench::get();
    auto const& deck = MoveDeck::get();
    std::vector<double> round_trips;
    uint64_t step = 0;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        auto const image = checked(service::call(bench.socket, deck.viewport(update(deck.target, ++step % 40 + 1))));
        benchmark::DoNotOptimize(image);
        round_trips.push_back(milliseconds_since(start));
    }
    report_round_trips(state, std::move(round_trips));
}

void interactive_drop(benchmark::State& state)
{
    auto& bench = Bench::get();
    auto& deck = MoveDeck::get();
    std::vector<double> round_trips;
    std::vector<double> commits;
    std::vector<double> viewports;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        auto const moved = checked(service::call(bench.socket,
            json::Value::object({
                { "actor", json::Value("ui") },
                { "documentId", json::Value(deck.document_id) },
                { "expectedRevision", json::Value(deck.revision) },
                { "idempotencyKey", json::Value(fmt::format("move-{}", ++bench.keys)) },
                { "method", json::Value("apply_operations") },
                { "operations", update(deck.target, deck.revision % 40 + 1) },
            })));
        deck.revision = moved["revision"].as_unsigned();
        auto const committed = milliseconds_since(start);
        auto const image = checked(service::call(bench.socket, deck.viewport(std::nullopt)));
        benchmark::DoNotOptimize(image);
        round_trips.push_back(milliseconds_since(start));
        commits.push_back(committed);
        viewports.push_back(round_trips.back() - committed);
    }
    report_round_trips(state, std::move(round_trips));
    // The two requests apart: the committed move, and the viewport image after it.
    report_round_trips(state, std::move(commits), "commit_");
    report_round_trips(state, std::move(viewports), "viewport_");
}

// Where a drag step's time goes on the service's side, in process on the 1 MiB deck and its
// viewport: the preview made as a commit makes its document (editing::apply: the text written
// back, hashed and its libraries loaded) and then drawn, the preview made as a drawing needs it
// (editing::apply_unwritten) and drawn, and the anchor, the viewport of the document as it is.
struct PreviewDeck {
    Document document;
    render::Renderer renderer;
    render::ViewportRequest viewport;

    static PreviewDeck const& get()
    {
        static PreviewDeck const deck = [] {
            auto& bench = Bench::get();
            MoveDeck::get();
            auto const path = bench.folder / "ws" / "move.lumo";
            std::ifstream file(path, std::ios::binary);
            auto document = checked(Document::from_bytes(path, std::string(std::istreambuf_iterator<char>(file), {})));
            return PreviewDeck { std::move(document), checked(render::Renderer::create()),
                { .x = 0, .y = 0, .zoom = 0.5, .width = 960, .height = 540 } };
        }();
        return deck;
    }
};

void preview_applied_in_process(benchmark::State& state)
{
    auto const& deck = PreviewDeck::get();
    uint64_t step = 0;
    for (auto _ : state) {
        auto const batch = checked(editing::read_batch(update(MoveDeck::get().target, ++step % 40 + 1)));
        auto const edited = checked(editing::apply(deck.document, batch, "viewport-preview"));
        benchmark::DoNotOptimize(checked(deck.renderer.viewport(edited.document, deck.viewport)));
    }
}

void preview_unwritten_in_process(benchmark::State& state)
{
    auto const& deck = PreviewDeck::get();
    uint64_t step = 0;
    for (auto _ : state) {
        auto const batch = checked(editing::read_batch(update(MoveDeck::get().target, ++step % 40 + 1)));
        auto const drawn = checked(editing::apply_unwritten(deck.document, batch, "viewport-preview"));
        benchmark::DoNotOptimize(checked(deck.renderer.viewport(drawn, deck.viewport)));
    }
}

void viewport_in_process(benchmark::State& state)
{
    auto const& deck = PreviewDeck::get();
    for (auto _ : state)
        benchmark::DoNotOptimize(checked(deck.renderer.viewport(deck.document, deck.viewport)));
}

// The viewport after the drop, in process: each run moves the dragged node (as a drag step's
// preview makes the document) and draws the window, with the drawings, paragraphs and image strips
// the thread kept from the run before, and the anchor, the same drawn afresh, every root laid
// out, drawn and encoded anew.
void viewport_after_move(benchmark::State& state, render::Reuse reuse)
{
    auto const& deck = PreviewDeck::get();
    uint64_t step = 0;
    std::vector<Document> moved;
    for (uint64_t x = 1; x <= 2; ++x) {
        auto const batch = checked(editing::read_batch(update(MoveDeck::get().target, x * 20)));
        moved.push_back(checked(editing::apply_unwritten(deck.document, batch, "viewport-preview")));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(checked(deck.renderer.viewport(moved[++step % 2], deck.viewport, reuse)));
}

void viewport_after_move_kept(benchmark::State& state)
{
    viewport_after_move(state, render::Reuse::Kept);
}

void viewport_after_move_fresh(benchmark::State& state)
{
    viewport_after_move(state, render::Reuse::Fresh);
}

BENCHMARK(render_checks_changed_slides)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(render_checks_every_slide)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(apply_operations_ui)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(apply_operations_mcp)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(apply_and_persist_in_process)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(preview_applied_in_process)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(preview_unwritten_in_process)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(viewport_in_process)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(viewport_after_move_kept)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(viewport_after_move_fresh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(interactive_drag)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(interactive_drop)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

}

int main(int argc, char** argv)
{
    bench::Reporter reporter;
    if (!bench::run(argc, argv, reporter))
        return 1;
    for (auto const slides : k_slides) {
        auto const anchor = fmt::format("apply_and_persist_in_process/{}", slides);
        bench::print_ratio(reporter, fmt::format("apply_operations_ui/{}", slides), anchor);
        bench::print_ratio(reporter, fmt::format("apply_operations_mcp/{}", slides), anchor);
    }
    bench::print_ratio(reporter, "render_checks_every_slide", "render_checks_changed_slides");
    bench::print_ratio(reporter, "preview_applied_in_process", "viewport_in_process");
    bench::print_ratio(reporter, "preview_unwritten_in_process", "viewport_in_process");
    bench::print_ratio(reporter, "viewport_after_move_kept", "viewport_after_move_fresh");
    std::printf("aims: \"ui\" within 1.3x of the anchor; \"mcp\" within 3x of it on 50 slides; a drag step's "
                "service share (interactive_drag) under 16 ms; the drop (interactive_drop, commit and viewport) p50 "
                "under 16 ms\n");
    std::filesystem::remove_all(Bench::get().folder);
    return 0;
}
