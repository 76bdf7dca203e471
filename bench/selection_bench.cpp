// The selection methods on a 200-slide document: a "preview_selection" move with snapping of 1 and
// of 512 elements through the service's socket (the editor sends one on every pointer move), and
// the "edit_selection" of the same move, next to the anchor of the commit: editing::apply of the
// equal batch plus one Storage::persist of the result, in process. The service runs on a thread
// of this process; the first slide holds 600 freely placed boxes, the other slides a few each.
#include "editing/apply.h"
#include "editing/operation.h"
#include "editing/selection/planner.h"
#include "foundation/json.h"
#include "foundation/json_writer.h"
#include "in_process_service.h"
#include "persistence/session.h"
#include "persistence/storage.h"
#include "render/page/page_layout.h"
#include "render/renderer.h"
#include "reporter.h"
#include "service/client.h"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bench::checked;

// Together with the two counts below this gives 600 + 199 * 8 = 2192 boxes, while the moves select
// only boxes of the first slide.
constexpr size_t k_slides = 200;
// Must not fall below the largest selection: node_ids names b0_0 up to b0_511, and each of those
// boxes has to exist.
constexpr size_t k_boxes_on_first_slide = 600;
constexpr size_t k_boxes_per_slide = 8;
// main builds benchmark names from these counts, so they have to match the Arg values registered
// below.
constexpr std::array<size_t, 2> k_selected = { 1, 512 };

// Slides of 1920 × 1080 side by side, each placing its boxes freely on a grid of 40 units.
std::string deck_text()
{
    std::vector<json::Value> slides;
    for (size_t slide = 0; slide < k_slides; ++slide) {
        size_t const boxes = slide == 0 ? k_boxes_on_first_slide : k_boxes_per_slide;
        std::vector<json::Value> children;
        for (size_t box = 0; box < boxes; ++box) {
            // Boxes stand 45 apart in rows of 40 and are 30 wide, which leaves gaps of 15. Box 41
            // lands at x = 1 * 45 + 3 = 48 and y = 1 * 45 + 7 = 52; the last of 600 lands at x =
            // 1758, y = 637, still inside the slide. The offsets 3 and 7 keep every box off the
            // multiples of 10, the grid the requests name.
            children.push_back(json::Value::object({
                { "fill", json::Value("#3366ff") },
                { "height", json::Value(30) },
                { "id", json::Value(fmt::format("b{}_{}", slide, box)) },
                { "type", json::Value("rectangle") },
                { "width", json::Value(30) },
                { "x", json::Value(box % 40 * 45 + 3) },
                { "y", json::Value(box / 40 * 45 + 7) },
            }));
        }
        // A step of 2080 for slides 1920 wide leaves 160 between neighbours, so no two slides
        // overlap.
        slides.push_back(json::Value::object({
            { "children", json::Value::array(std::move(children)) },
            { "height", json::Value(1080) },
            { "id", json::Value(fmt::format("slide{}", slide)) },
            { "layout", json::Value("none") },
            { "type", json::Value("frame") },
            { "width", json::Value(1920) },
            { "x", json::Value(slide * 2080) },
            { "y", json::Value(0) },
        }));
    }
    return json::write_compact(json::Value::object({
        { "children", json::Value::array(std::move(slides)) },
        { "version", json::Value("2.8") },
    }));
}

// The ids have to be spelled as deck_text spells them for slide 0, so count may be at most 600.
json::Value node_ids(size_t count)
{
    std::vector<json::Value> ids;
    for (size_t box = 0; box < count; ++box)
        ids.emplace_back(fmt::format("b0_{}", box));
    return json::Value::array(std::move(ids));
}

// One workspace, one service and one open document shared by the benchmarks. The counters live
// here and not in a benchmark function because the library may call a function several times while
// it settles the iteration count, and a later call has to go on from the revision the earlier one
// reached.
struct Bench {
    std::filesystem::path folder;
    std::string socket;
    std::string document_id;
    // Sent as expectedRevision; edit_selection_socket replaces it with the revision of each reply.
    uint64_t revision { 0 };
    // Raised before each edit, so no two edits share an idempotency key. Previews leave it alone.
    uint64_t keys { 0 };

    static Bench& get()
    {
        // Built on the first call. Each benchmark gets here before its timed loop, so writing the
        // files and starting the service are not measured.
        static Bench bench;
        return bench;
    }

    // Preview and edit differ only in the method and dx given here; dy is a constant 0.25.
    json::Value request(std::string_view method, size_t count, double dx) const
    {
        return json::Value::object({
            { "action", json::Value("move") },
            { "actor", json::Value("ui") },
            { "documentId", json::Value(document_id) },
            { "dx", json::Value(dx) },
            { "dy", json::Value(0.25) },
            { "expectedRevision", json::Value(revision) },
            { "idempotencyKey", json::Value(fmt::format("selection-{}", keys)) },
            { "method", json::Value(method) },
            { "nodeIds", node_ids(count) },
            { "snap", json::Value::object({ { "grid", json::Value(10) }, { "objects", json::Value(true) } }) },
        });
    }

private:
    Bench()
    {
        folder = bench::scratch_workspace("selection-bench");
        auto const text = deck_text();
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the service starts. A stream creates no folders, so "ws" has to exist by now.
        std::ofstream(folder / "ws" / "deck.lumo", std::ios::binary) << text;
        std::ofstream(folder / "ws" / "anchor.lumo", std::ios::binary) << text;
        socket = bench::serve_in_process(folder);
        document_id = bench::open_document(socket, "deck.lumo");
    }
};

double milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Takes the times by value because it sorts them, and needs at least one. Of 60 sorted times, p50
// is index 30 and p90 is index 60 * 9 / 10 = 54.
void report_round_trips(benchmark::State& state, std::vector<double> round_trips)
{
    std::sort(round_trips.begin(), round_trips.end());
    state.counters["p50_ms"] = round_trips[round_trips.size() / 2];
    state.counters["p90_ms"] = round_trips[round_trips.size() * 9 / 10];
}

void preview_selection_socket(benchmark::State& state)
{
    auto& bench = Bench::get();
    auto const count = static_cast<size_t>(state.range(0));
    std::vector<double> round_trips;
    uint64_t step = 0;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        // dx runs through 1.5, 2.5 up to 36.5, then 0.5, so consecutive previews never ask for the
        // same move. Building the request with its ids falls inside the measured time.
        auto const plan
            = checked(service::call(bench.socket, bench.request("preview_selection", count, ++step % 37 + 0.5)));
        benchmark::DoNotOptimize(plan);
        round_trips.push_back(milliseconds_since(start));
    }
    report_round_trips(state, std::move(round_trips));
}

void edit_selection_socket(benchmark::State& state)
{
    auto& bench = Bench::get();
    auto const count = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        // A repeated key could pass for a retry of the edit before it, so the key changes first.
        ++bench.keys;
        // Back and forth, so the boxes stay where the snapping finds them.
        double const dx = bench.revision % 2 == 0 ? 45 : -45;
        auto const result = checked(service::call(bench.socket, bench.request("edit_selection", count, dx)));
        // Has to be stored before the next round: the next request expects this revision, and its
        // parity picks the direction of the next move.
        bench.revision = result["revision"].as_unsigned();
        benchmark::DoNotOptimize(result);
    }
}

// The anchor: the batch the edit commits, applied with editing::apply and persisted, in process,
// on a copy of the document (the service holds the original's lock).
void apply_and_persist_in_process(benchmark::State& state)
{
    auto& bench = Bench::get();
    auto const count = static_cast<size_t>(state.range(0));
    // A second Storage on the folder the service works in; it opens only the anchor file.
    persistence::Storage storage(bench.folder / "ws");
    checked(storage.ensure_state());
    auto session = checked(storage.open(checked(storage.path("anchor.lumo"))));
    // The batches of a move there and back, as the service plans them.
    std::array<editing::Batch, 2> batches;
    // Both directions are planned ahead of the timed loop, so the loop holds no socket traffic.
    for (size_t i = 0; i < 2; ++i) {
        auto planned = bench.request("preview_selection", count, i == 0 ? 45 : -45);
        auto const plan
            = checked(service::call(bench.socket, planned.with("expectedRevision", json::Value(bench.revision))));
        batches[i] = checked(editing::read_batch(plan["operations"]));
    }
    for (auto _ : state) {
        // The revision goes up by one each round, so its parity alternates the two batches.
        auto const& batch = batches[session.revision % 2];
        auto edited = checked(editing::apply(session.document, batch, fmt::format("anchor:{}", session.revision)));
        // The undo step has to be pushed while the session still holds the old document; after the
        // next line its source would be the edited text.
        session.push_undo_as(session.document.source(), "ui", "Move selection");
        session.document = std::move(edited.document);
        session.revision += 1;
        checked(storage.persist(session));
    }
}

// Where a preview's time goes, in process: a renderer made and the first slide laid out with its
// editor geometry, and the whole plan of the same move over that layout.
Document const& anchor_document()
{
    // Parsed once and kept. Bench::get() comes first because its constructor writes the file read
    // here.
    static Document const document = [] {
        auto& bench = Bench::get();
        std::ifstream file(bench.folder / "ws" / "anchor.lumo", std::ios::binary);
        return checked(Document::from_bytes(
            bench.folder / "ws" / "anchor.lumo", std::string(std::istreambuf_iterator<char>(file), {})));
    }();
    return document;
}

Result<std::vector<json::Value>> lay_out(Document const& document, std::string_view root)
{
    // A fresh renderer for each call, so its creation counts in both in-process benchmarks.
    auto const renderer = TRY(render::Renderer::create());
    auto const page = TRY(renderer.layout(document, root));
    return renderer.editor_geometry(page);
}

void layout_in_process(benchmark::State& state)
{
    auto const& document = anchor_document();
    for (auto _ : state)
        benchmark::DoNotOptimize(checked(lay_out(document, "slide0")));
}

void plan_in_process(benchmark::State& state)
{
    auto const& document = anchor_document();
    auto const count = static_cast<size_t>(state.range(0));
    // Five of the ten fields belong to the service call and are dropped; action, dx, dy, nodeIds
    // and snap remain for the planner.
    auto const request = checked(selection::read_request(Bench::get()
                                                             .request("preview_selection", count, 7.5)
                                                             .without("actor")
                                                             .without("documentId")
                                                             .without("expectedRevision")
                                                             .without("idempotencyKey")
                                                             .without("method")));
    // The planner calls this for the roots it wants laid out, so those layouts are part of the
    // plan's time.
    auto const layout = [&](std::string_view root) { return lay_out(document, root); };
    for (auto _ : state)
        benchmark::DoNotOptimize(checked(selection::plan(document, request, layout)));
}

// Real time is reported because the socket benchmarks wait for work done on the service's thread,
// which the calling thread's CPU time would miss.
BENCHMARK(layout_in_process)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(plan_in_process)->Arg(1)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
// A fixed 60 rounds, so the percentiles rest on the same number of samples for both counts.
BENCHMARK(preview_selection_socket)->Arg(1)->Arg(512)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(edit_selection_socket)->Arg(1)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(apply_and_persist_in_process)->Arg(1)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

}

int main(int argc, char** argv)
{
    bench::Reporter reporter;
    if (!bench::run(argc, argv, reporter))
        return 1;
    for (auto const count : k_selected) {
        bench::print_ratio(reporter, fmt::format("edit_selection_socket/{}", count),
            fmt::format("apply_and_persist_in_process/{}", count));
    }
    // The aims are only printed; missing them does not change the exit code.
    std::printf("aims: a snapping preview of 1 element within 2 ms p50; the edit within 1.3x of the anchor\n");
    // If a filter left out the benchmarks that use Bench, this call builds the workspace just to
    // remove it.
    std::filesystem::remove_all(Bench::get().folder);
    return 0;
}
