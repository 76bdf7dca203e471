// "get_document_state" of an open 1 MiB document through the service's socket (service::call
// against a service on a thread of this process), next to its anchor, workspace::describe of the
// same session called in process, and the bare "status" round trip, which is the socket's own
// share of every request.
#include "fixtures/generate.h"
#include "foundation/json.h"
#include "in_process_service.h"
#include "persistence/storage.h"
#include "reporter.h"
#include "service/client.h"
#include "workspace/document_state.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using bench::checked;
using bench::fail;

// A workspace folder with the generated 1 MiB document, and a service over it whose socket has
// that document open.
struct Bench {
    std::filesystem::path folder;
    std::string socket;
    std::string document_id;

    static Bench const& get()
    {
        static Bench const bench;
        return bench;
    }

private:
    Bench()
    {
        folder = bench::scratch_workspace("workspace-bench");
        std::ofstream(folder / "ws" / "deck.lumo", std::ios::binary)
            << fixtures::generate_document({ .nodes = 2'000, .bytes = 1024 * 1024 });
        socket = bench::serve_in_process(folder);
        document_id = bench::open_document(socket, "deck.lumo");
    }
};

void get_document_state_socket(benchmark::State& state)
{
    auto const& bench = Bench::get();
    auto const request = json::Value::object(
        { { "documentId", json::Value(bench.document_id) }, { "method", json::Value("get_document_state") } });
    for (auto _ : state) {
        auto answer = checked(service::call(bench.socket, request));
        benchmark::DoNotOptimize(answer);
    }
}

void describe_in_process(benchmark::State& state)
{
    auto const& bench = Bench::get();
    persistence::Storage storage(bench.folder / "ws");
    // The service holds the document's lock, so the anchor reads its own session of a copy.
    std::filesystem::copy_file(bench.folder / "ws" / "deck.lumo", bench.folder / "ws" / "anchor.lumo",
        std::filesystem::copy_options::overwrite_existing);
    auto const session = checked(storage.open(checked(storage.path("anchor.lumo"))));
    for (auto _ : state) {
        auto answer = checked(workspace::describe(storage, session));
        benchmark::DoNotOptimize(answer);
    }
}

void status_socket(benchmark::State& state)
{
    auto const& bench = Bench::get();
    auto const request = json::Value::object({ { "method", json::Value("status") } });
    for (auto _ : state) {
        auto reply = checked(service::call(bench.socket, request));
        benchmark::DoNotOptimize(reply);
    }
}

BENCHMARK(get_document_state_socket)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(describe_in_process)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(status_socket)->Unit(benchmark::kMillisecond)->UseRealTime();

}

int main(int argc, char** argv)
{
    bench::Reporter reporter;
    if (!bench::run(argc, argv, reporter))
        return 1;
    bench::print_ratio(reporter, "get_document_state_socket", "describe_in_process");
    if (auto const state = reporter.time("get_document_state_socket"), anchor = reporter.time("describe_in_process"),
        trip = reporter.time("status_socket");
        state && anchor && trip)
        std::printf("aim: get_document_state %.3f ms <= 1.5 × describe + status round trip = %.3f ms\n", *state,
            1.5 * *anchor + *trip);
    std::filesystem::remove_all(Bench::get().folder);
    return 0;
}
