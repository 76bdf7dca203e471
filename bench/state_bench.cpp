// The document-state answer and the disk hash: `Storage::describe` of an open 1 MiB document
// (renderer, installed fonts, asset revision, studio view and disk hash), and
// `persistence::current_hash` of the generated 32 MiB document file, next to its anchor, OpenSSL's
// SHA-256 of the same bytes in memory.
#include "document/document.h"
#include "fixtures/generate.h"
#include "persistence/files.h"
#include "persistence/storage.h"
#include "reporter.h"
#include "workspace/document_state.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <openssl/sha.h>
#include <string>

namespace {

using bench::fail;
// A scratch workspace holding the two generated documents, removed when the benchmark ends.
struct Workspace {
    std::filesystem::path folder;
    // The text of large.lumo kept in memory, so the anchor hashes the same bytes without touching
    // the disk.
    std::string large;

    static Workspace const& get()
    {
        // As a static it is destroyed at normal program exit, and its destructor then removes the
        // folder.
        static Workspace const workspace;
        return workspace;
    }

private:
    Workspace()
    {
        // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
        // modifiable string.
        auto pattern = (std::filesystem::temp_directory_path() / "state-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            fail("cannot make a scratch folder");
        // Resolves symbolic links, so the benchmarks work with the folder's real path.
        folder = std::filesystem::canonical(pattern);
        large = fixtures::generate_document({});
        std::ofstream(folder / "large.lumo", std::ios::binary) << large;
        std::ofstream(folder / "small.lumo", std::ios::binary)
            << fixtures::generate_document({ .nodes = 2'000, .bytes = 1024 * 1024 });
    }
    ~Workspace() { std::filesystem::remove_all(folder); }
};

void BM_Describe1MiB(benchmark::State& state)
{
    // Opening the document stays outside the loop; each round describes the same unchanged
    // session.
    auto const& workspace = Workspace::get();
    persistence::Storage storage(workspace.folder);
    auto path = storage.path("small.lumo");
    if (path.is_error())
        fail(path.error().full_text());
    auto session = storage.open(path.value());
    if (session.is_error())
        fail(session.error().full_text());
    for (auto _ : state) {
        auto answer = workspace::describe(storage, session.value());
        if (answer.is_error())
            fail(answer.error().full_text());
        benchmark::DoNotOptimize(answer);
    }
}

void BM_CurrentHash32MiB(benchmark::State& state)
{
    auto const& workspace = Workspace::get();
    auto const path = workspace.folder / "large.lumo";
    for (auto _ : state) {
        auto hash = persistence::current_hash(path);
        // A result without an error can still hold no hash, and that ends the run as well.
        if (hash.is_error() || !hash.value())
            fail("no hash");
        benchmark::DoNotOptimize(hash);
    }
    // The same formula as in the anchor, so the two bytes-per-second figures compare directly. The
    // casts make the product 64 bits wide: 100 rounds of 32 MiB already pass the 32-bit range.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(workspace.large.size()));
}

void BM_OpenSslSha256Anchor(benchmark::State& state)
{
    auto const& bytes = Workspace::get().large;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    for (auto _ : state) {
        // One call over the whole text, with no file reading in the measured time.
        SHA256(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

// Real time includes waiting for the disk, which CPU time would leave out.
BENCHMARK(BM_Describe1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurrentHash32MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenSslSha256Anchor)->Unit(benchmark::kMillisecond)->UseRealTime();

}

BENCHMARK_MAIN();
