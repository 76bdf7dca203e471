// The recovery journal on the generated 32 MiB document: one persist after a one-number edit,
// which writes the text before the edit as a history object and the journal holding the new
// text, next to its anchor, writing and fsyncing the same bytes to two plain files.
#include "document/document.h"
#include "fixtures/generate.h"
#include "persistence/journal.h"
#include "persistence/session.h"
#include "reporter.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using bench::fail;
// A private scratch folder, removed when the benchmark ends.
struct Scratch {
    std::filesystem::path folder;

    Scratch()
    {
        auto pattern = (std::filesystem::temp_directory_path() / "store-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            fail("cannot make a scratch folder");
        folder = pattern;
    }
    ~Scratch() { std::filesystem::remove_all(folder); }
};

Document parse(std::filesystem::path const& path, std::string text)
{
    auto parsed = Document::from_bytes(path, std::move(text));
    if (parsed.is_error())
        fail("generated document does not parse: " + parsed.error().full_text());
    return parsed.release_value();
}

// The generated document and the same document with its first "x" number changed.
struct Fixture {
    Scratch scratch;
    Document before;
    Document after;

    static Fixture const& get()
    {
        static Fixture const fixture;
        return fixture;
    }

private:
    Fixture()
        : Fixture(fixtures::generate_document({}))
    {
    }
    explicit Fixture(std::string text)
        : before(parse(scratch.folder / "bench.lumo", text))
        , after(parse(scratch.folder / "bench.lumo", edited(std::move(text))))
    {
    }

    static std::string edited(std::string text)
    {
        auto const at = text.find("\"x\": ");
        if (at == std::string::npos)
            fail("generated document has no x");
        auto& digit = text[at + 5];
        digit = digit == '1' ? '2' : '1';
        return text;
    }
};

void write_and_sync(std::filesystem::path const& path, std::string const& bytes)
{
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("cannot open " + path.string());
    size_t done = 0;
    while (done < bytes.size()) {
        auto const written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0)
            fail("cannot write " + path.string());
        done += size_t(written);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        fail("cannot sync " + path.string());
}

void BM_WriteAndSyncTwice(benchmark::State& state)
{
    auto const& fixture = Fixture::get();
    auto const& bytes = fixture.after.source();
    auto const folder = fixture.scratch.folder / "anchor";
    std::filesystem::create_directories(folder);
    for (auto _ : state) {
        write_and_sync(folder / "one", bytes);
        write_and_sync(folder / "two", bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()) * 2);
}

// Each iteration makes the edit as the store does (the previous text pushed as an undo step, the
// revision one up) and times only the persist. The edit alternates between the two texts; the
// previous persist pruned the object of the text now current, so every persist writes one
// history object of the whole text and the journal.
void BM_PersistAfterEdit(benchmark::State& state)
{
    auto const& fixture = Fixture::get();
    persistence::StateFolder folder(fixture.scratch.folder / ".tessary");
    if (auto ensured = folder.ensure(); ensured.is_error())
        fail(ensured.error().full_text());
    persistence::Session session(fixture.before);
    bool edited = false;
    for (auto _ : state) {
        state.PauseTiming();
        session.push_undo_as(session.document.shared_source(), "mcp", "Edit");
        session.document = edited ? fixture.before : fixture.after;
        session.revision += 1;
        edited = !edited;
        state.ResumeTiming();
        if (auto persisted = folder.persist(session); persisted.is_error())
            fail(persisted.error().full_text());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fixture.after.source().size()) * 2);
}

BENCHMARK(BM_WriteAndSyncTwice)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PersistAfterEdit)->Unit(benchmark::kMillisecond)->UseRealTime();

}

BENCHMARK_MAIN();
