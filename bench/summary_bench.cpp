// What "status" and "get_document_state" cost as a deck grows, for a document whose revision did
// not change: the document summary kept for the document (document::summary) next to its anchor,
// the same summary built afresh (document::fresh_summary, every slide walked for its heading), and
// both requests through the socket of a service that has a deck of 10, 100, 250 or 1000 slides
// open (10 texts and 20 shapes a slide); and one "apply_operations" update of one node ("ui"
// moving the first slide's first element) on the same decks. The ratios compare the largest deck
// with the smallest. For a deck one edit changed, its summary and the fonts it asks for taken from
// the deck it was edited from, beside the same built afresh, and "get_document_state" of each new
// revision through the socket. Beside them, the digest of the deck's file that every state request
// reports, read afresh and kept. Beside the update, the journal write alone: Storage::persist of a
// session equal to the served deck's after its updates, on the same disk, so that the update's
// time less the journal's can be read.
#include "document/document.h"
#include "document/expansion.h"
#include "document/summary.h"
#include "fixtures/generate.h"
#include "foundation/json.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/kept_texts.h"
#include "in_process_service.h"
#include "persistence/files.h"
#include "persistence/journal.h"
#include "persistence/session.h"
#include "persistence/storage.h"
#include "render/fonts/fonts.h"
#include "reporter.h"
#include "service/client.h"
#include "service/wire.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::checked;

constexpr size_t k_sizes[] = { 10, 100, 250, 1000 };

std::string deck_text(size_t slides)
{
    return fixtures::generate_deck({ .slides = slides, .texts = 10, .shapes = 20 });
}

// One parsed deck per size, for the in-process benchmarks.
Document const& deck(size_t slides)
{
    static std::map<size_t, Document> decks;
    auto found = decks.find(slides);
    if (found == decks.end())
        found = decks.emplace(slides, checked(Document::from_bytes("/deck/deck.lumo", deck_text(slides)))).first;
    return found->second;
}

// One service per size, with its deck open: the socket and the document's id.
struct Served {
    std::filesystem::path folder;
    std::string socket;
    std::string document_id;
    std::string target;
    uint64_t revision { 0 };
};

std::map<size_t, Served>& services()
{
    static std::map<size_t, Served> services;
    return services;
}

Served& served(size_t slides)
{
    auto& services = ::services();
    auto found = services.find(slides);
    if (found == services.end()) {
        Served service;
        service.folder = bench::scratch_workspace("summary-bench");
        std::ofstream(service.folder / "ws" / "deck.lumo", std::ios::binary) << deck_text(slides);
        service.socket = bench::serve_in_process(service.folder);
        service.document_id = bench::open_document(service.socket, "deck.lumo");
        service.target = std::string(deck(slides).value()["children"][0]["children"][0]["id"].as_string());
        found = services.emplace(slides, std::move(service)).first;
    }
    return found->second;
}

void summary_fresh(benchmark::State& state)
{
    auto const& document = deck(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(document::fresh_summary(document));
}

void summary_kept(benchmark::State& state)
{
    auto const& document = deck(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(document::summary(document));
}

// The text of the kept summary as a reply line holds it: written afresh on every request (the
// anchor), and copied from the text kept with it while it stays the same.
void summary_text_written(benchmark::State& state)
{
    auto const& document = deck(size_t(state.range(0)));
    for (auto _ : state) {
        std::string line;
        json::write_compact(document::summary(document), line);
        benchmark::DoNotOptimize(line);
    }
}

void summary_text_kept(benchmark::State& state)
{
    auto const& document = deck(size_t(state.range(0)));
    json::KeptTexts kept;
    for (auto _ : state) {
        std::string line;
        kept.write(kept.keep("deck", document::summary(document)), line);
        benchmark::DoNotOptimize(line);
    }
}

void status_socket(benchmark::State& state)
{
    auto const& service = served(size_t(state.range(0)));
    auto const request = json::Value::object({ { "method", json::Value("status") } });
    for (auto _ : state)
        benchmark::DoNotOptimize(checked(service::call(service.socket, request)));
}

void get_document_state_socket(benchmark::State& state)
{
    auto const& service = served(size_t(state.range(0)));
    auto const request = json::Value::object(
        { { "documentId", json::Value(service.document_id) }, { "method", json::Value("get_document_state") } });
    for (auto _ : state)
        benchmark::DoNotOptimize(checked(service::call(service.socket, request)));
}

// The same two requests with the reply read as bytes up to its line feed and not parsed: the
// service's side of the round trip, without the client's reading of the pages.
std::string line_round_trip(std::string const& socket, std::string const& line)
{
    auto const connection = checked(service::connect(socket));
    if (auto const sent = service::send_all(connection, line); sent.is_error())
        bench::fail(sent.error().full_text());
    return checked(service::read_line(connection, service::MAX_REPLY_BYTES));
}

void status_line_socket(benchmark::State& state)
{
    auto const& service = served(size_t(state.range(0)));
    std::string const line = "{\"method\":\"status\"}\n";
    size_t bytes = 0;
    for (auto _ : state)
        bytes = line_round_trip(service.socket, line).size();
    state.counters["reply_KiB"] = double(bytes) / 1024;
}

void get_document_state_line_socket(benchmark::State& state)
{
    auto const& service = served(size_t(state.range(0)));
    auto const line = fmt::format("{{\"documentId\":{},\"method\":\"get_document_state\"}}\n",
        json::quote(service.document_id));
    size_t bytes = 0;
    for (auto _ : state)
        bytes = line_round_trip(service.socket, line).size();
    state.counters["reply_KiB"] = double(bytes) / 1024;
}

// What the recovery journal of the served deck holds after its edits: its bytes, which every edit
// writes whole, and those of the text, the receipts and the change summaries in it.
void report_journal(benchmark::State& state, std::filesystem::path const& folder)
{
    for (auto const& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.path().parent_path().filename() != "recovery" || entry.path().extension() != ".json")
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        std::string const text(std::istreambuf_iterator<char>(file), {});
        auto const journal = checked(json::read_strict(text));
        state.counters["journal_KiB"] = double(text.size()) / 1024;
        for (auto const* key : { "raw", "receipts", "changes" })
            state.counters[fmt::format("{}_KiB", key)] = double(json::compact_size(journal[key])) / 1024;
    }
}

void update_socket(benchmark::State& state)
{
    auto& service = served(size_t(state.range(0)));
    static uint64_t keys = 0;
    for (auto _ : state) {
        auto const request = json::Value::object({
            { "actor", json::Value("ui") },
            { "documentId", json::Value(service.document_id) },
            { "expectedRevision", json::Value(service.revision) },
            { "idempotencyKey", json::Value(fmt::format("summary-bench-{}", ++keys)) },
            { "method", json::Value("apply_operations") },
            { "operations",
                json::Value::array({ json::Value::object({
                    { "op", json::Value("update") },
                    { "patch", json::Value::object({ { "x", json::Value(service.revision % 2 + 1) } }) },
                    { "target", json::Value(service.target) },
                }) }) },
        });
        service.revision = checked(service::call(service.socket, request))["revision"].as_unsigned();
    }
    report_journal(state, service.folder);
}

std::string file_text(std::filesystem::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::vector<std::filesystem::path>& journal_folders()
{
    static std::vector<std::filesystem::path> folders;
    return folders;
}

// The served deck's journal after its updates, made again in a session of a workspace of its own
// beside the served one (the same disk): its text, revision, history, labels, receipts (taken in
// as the service takes them) and change summaries. Each iteration persists it in turn with the
// text of the revision before, as the updates alternate between the two texts, so each journal
// has the served journal's size and the history objects are already written, as they are for
// the served updates.
struct JournalledSession {
    explicit JournalledSession(std::filesystem::path const& root)
        : storage(root)
    {
    }

    persistence::Storage storage;
    std::filesystem::path path;
    std::optional<persistence::Session> session;
    std::optional<persistence::Session> previous;
};

JournalledSession const& journalled(size_t slides)
{
    static std::map<size_t, std::unique_ptr<JournalledSession>> sessions;
    auto found = sessions.find(slides);
    if (found != sessions.end())
        return *found->second;
    auto const& service = served(slides);
    std::optional<std::filesystem::path> served_journal;
    for (auto const& entry : std::filesystem::recursive_directory_iterator(service.folder))
        if (entry.path().parent_path().filename() == "recovery" && entry.path().extension() == ".json")
            served_journal = entry.path();
    if (!served_journal)
        bench::fail("the served deck has no journal: run update_socket first");
    auto const journal = checked(persistence::read_journal(file_text(*served_journal)));
    auto const history = served_journal->parent_path().parent_path() / "history" / served_journal->stem();

    auto const folder = bench::scratch_workspace("summary-bench-journal");
    journal_folders().push_back(folder);
    std::ofstream(folder / "ws" / "deck.lumo", std::ios::binary) << journal.raw;
    auto made = std::make_unique<JournalledSession>(folder / "ws");
    auto const& storage = made->storage;
    auto const path = checked(storage.path("deck.lumo"));
    auto session = checked(storage.open(path));
    for (auto const& reference : journal.undo_refs)
        session.undo.push_back(std::make_shared<std::string const>(file_text(history / (reference + ".pen"))));
    for (auto const& reference : journal.redo_refs)
        session.redo.push_back(std::make_shared<std::string const>(file_text(history / (reference + ".pen"))));
    session.undo_labels = journal.undo_labels;
    session.redo_labels = journal.redo_labels;
    for (auto const& receipt : journal.receipts)
        session.receipt(receipt.key, receipt.fingerprint, receipt.result);
    for (auto const& change : journal.changes)
        session.append_change(change);
    session.revision = journal.revision;
    if (session.undo.empty())
        bench::fail("the served deck has no undo history");
    auto previous = session;
    previous.document = checked(session.document.reparse(*session.undo.back()));
    made->path = path;
    made->session.emplace(std::move(session));
    made->previous.emplace(std::move(previous));
    return *sessions.emplace(slides, std::move(made)).first->second;
}

void journal_write(benchmark::State& state)
{
    auto const& journalled = ::journalled(size_t(state.range(0)));
    bool turn = false;
    for (auto _ : state) {
        checked(journalled.storage.persist(turn ? *journalled.previous : *journalled.session));
        turn = !turn;
    }
    // What each update writes: the whole journal, renamed over the last one; and, when its text
    // is one the history has not held yet, one history object of the text before the update.
    state.counters["journal_KiB"]
        = double(file_text(journalled.storage.recovery_path(journalled.path)).size()) / 1024;
    state.counters["object_KiB"] = double(journalled.session->undo.back()->size()) / 1024;
}

// The anchor of journal_write: the same journals written the whole way, every receipt and change
// summary serialised and the whole text quoted for each (persistence::write_journal of the
// session's journal), then written in place of the last one as persist writes it. The history
// objects are those journal_write found written; their names are worked out once.
void journal_write_whole(benchmark::State& state)
{
    auto const& journalled = ::journalled(size_t(state.range(0)));
    std::vector<std::string> names;
    for (auto const& text : journalled.session->undo)
        names.push_back(persistence::digest(*text));
    auto const file = journalled.storage.recovery_path(journalled.path);
    bool turn = false;
    for (auto _ : state) {
        auto const& session = turn ? *journalled.previous : *journalled.session;
        auto const text = persistence::write_journal(persistence::session_journal(session, names, {}));
        checked(persistence::atomic_write(file, text, persistence::Replace::Yes));
        turn = !turn;
    }
}

// The deck with its first slide moved, as a one-node edit leaves it: checked against the deck,
// without its text, with its expansion census carried from the deck as an applied edit's is.
Document moved_deck(size_t slides, uint64_t step)
{
    auto const& document = deck(slides);
    auto const& children = document.value()["children"];
    auto const moved = children[0].with("x", json::Value(step % 2 + 1));
    auto edited
        = checked(Document::check_edited(document, document.value().with("children", children.with_item(0, moved))));
    document::carry_census(edited, document);
    return edited;
}

// The fonts a deck asks for, which every "get_document_state" reports: walked afresh over every
// slide (the anchor), and for a deck one edit changed, taken from the deck it was edited from.
void font_requests_fresh(benchmark::State& state)
{
    auto const& document = deck(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(render::distinct_requests(render::document_font_requests(document)));
}

void font_requests_edited(benchmark::State& state)
{
    auto const slides = size_t(state.range(0));
    (void)render::document_distinct_requests(deck(slides));
    uint64_t step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto const edited = moved_deck(slides, ++step);
        state.ResumeTiming();
        benchmark::DoNotOptimize(render::document_distinct_requests(edited));
    }
}

// The summary of a deck one edit changed, taken from the deck's summary for the slides it left.
void summary_edited(benchmark::State& state)
{
    auto const slides = size_t(state.range(0));
    (void)document::summary(deck(slides));
    uint64_t step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto const edited = moved_deck(slides, ++step);
        state.ResumeTiming();
        benchmark::DoNotOptimize(document::summary(edited));
    }
}

// "get_document_state" right after a one-node update changed the revision (the update itself
// is not timed): what a client that shows the state of each new revision waits for.
void state_after_update_socket(benchmark::State& state)
{
    auto& service = served(size_t(state.range(0)));
    static uint64_t keys = 0;
    auto const state_request = json::Value::object(
        { { "documentId", json::Value(service.document_id) }, { "method", json::Value("get_document_state") } });
    for (auto _ : state) {
        state.PauseTiming();
        auto const request = json::Value::object({
            { "actor", json::Value("ui") },
            { "documentId", json::Value(service.document_id) },
            { "expectedRevision", json::Value(service.revision) },
            { "idempotencyKey", json::Value(fmt::format("summary-bench-state-{}", ++keys)) },
            { "method", json::Value("apply_operations") },
            { "operations",
                json::Value::array({ json::Value::object({
                    { "op", json::Value("update") },
                    { "patch", json::Value::object({ { "x", json::Value(service.revision % 2 + 1) } }) },
                    { "target", json::Value(service.target) },
                }) }) },
        });
        service.revision = checked(service::call(service.socket, request))["revision"].as_unsigned();
        state.ResumeTiming();
        benchmark::DoNotOptimize(checked(service::call(service.socket, state_request)));
    }
}

std::map<size_t, std::filesystem::path>& files_of_disk_benchmarks()
{
    static std::map<size_t, std::filesystem::path> files;
    return files;
}

// The disk facts "get_document_state" reports for the deck's file: its digest read afresh
// (persistence::current_hash, what every state request cost before) and as a holder keeps it
// while the file stays as it was (persistence::DiskHashes).
std::filesystem::path const& quiet_deck_file(size_t slides)
{
    auto& files = files_of_disk_benchmarks();
    auto found = files.find(slides);
    if (found == files.end()) {
        auto const folder = bench::scratch_workspace("summary-bench-disk");
        auto const path = folder / "ws" / "deck.lumo";
        std::ofstream(path, std::ios::binary) << deck_text(slides);
        // A digest is kept only for a file that has not changed for a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        found = files.emplace(slides, path).first;
    }
    return found->second;
}

void disk_hash_read(benchmark::State& state)
{
    auto const& path = quiet_deck_file(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(checked(persistence::current_hash(path)));
}

void disk_hash_kept(benchmark::State& state)
{
    auto const& path = quiet_deck_file(size_t(state.range(0)));
    persistence::DiskHashes hashes;
    for (auto _ : state)
        benchmark::DoNotOptimize(checked(hashes.current(path)));
}

void sizes(benchmark::internal::Benchmark* benchmark)
{
    for (auto const slides : k_sizes)
        benchmark->Arg(int64_t(slides));
    benchmark->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK(summary_fresh)->Apply(sizes);
BENCHMARK(summary_kept)->Apply(sizes);
BENCHMARK(summary_text_written)->Apply(sizes);
BENCHMARK(summary_text_kept)->Apply(sizes);
BENCHMARK(status_socket)->Apply(sizes);
BENCHMARK(get_document_state_socket)->Apply(sizes);
BENCHMARK(status_line_socket)->Apply(sizes);
BENCHMARK(get_document_state_line_socket)->Apply(sizes);
BENCHMARK(update_socket)->Apply(sizes);
BENCHMARK(journal_write)->Apply(sizes);
BENCHMARK(journal_write_whole)->Apply(sizes);
BENCHMARK(font_requests_fresh)->Apply(sizes);
BENCHMARK(font_requests_edited)->Apply(sizes);
BENCHMARK(summary_edited)->Apply(sizes);
BENCHMARK(state_after_update_socket)->Apply(sizes);
BENCHMARK(disk_hash_read)->Apply(sizes);
BENCHMARK(disk_hash_kept)->Apply(sizes);

}

int main(int argc, char** argv)
{
    bench::Reporter reporter;
    if (!bench::run(argc, argv, reporter))
        return 1;
    bench::print_ratio(reporter, "summary_fresh/1000", "summary_kept/1000");
    bench::print_ratio(reporter, "summary_kept/1000", "summary_kept/10");
    bench::print_ratio(reporter, "summary_text_written/1000", "summary_text_kept/1000");
    bench::print_ratio(reporter, "status_socket/1000", "status_socket/10");
    bench::print_ratio(reporter, "get_document_state_socket/1000", "get_document_state_socket/10");
    bench::print_ratio(reporter, "status_line_socket/1000", "status_line_socket/10");
    bench::print_ratio(reporter, "get_document_state_line_socket/1000", "get_document_state_line_socket/10");
    bench::print_ratio(reporter, "update_socket/1000", "update_socket/10");
    bench::print_ratio(reporter, "journal_write/1000", "journal_write_whole/1000");
    // The update less its journal write: the part of an update that the journal's bytes do not
    // account for.
    std::map<size_t, double> beyond_journal;
    for (auto const slides : k_sizes) {
        auto const update = reporter.time(fmt::format("update_socket/{}", slides));
        auto const journal = reporter.time(fmt::format("journal_write/{}", slides));
        if (!update || !journal)
            continue;
        beyond_journal[slides] = *update - *journal;
        fmt::print("update_socket/{0} - journal_write/{0} = {1:.1f} us\n", slides, beyond_journal[slides]);
    }
    if (beyond_journal.contains(1000) && beyond_journal.contains(10) && beyond_journal[10] > 0)
        fmt::print("update less journal write, 1000 slides / 10 slides = {:.2f}x\n",
            beyond_journal[1000] / beyond_journal[10]);
    bench::print_ratio(reporter, "font_requests_fresh/1000", "font_requests_edited/1000");
    bench::print_ratio(reporter, "font_requests_edited/1000", "font_requests_edited/10");
    bench::print_ratio(reporter, "summary_fresh/1000", "summary_edited/1000");
    bench::print_ratio(reporter, "state_after_update_socket/1000", "state_after_update_socket/10");
    bench::print_ratio(reporter, "disk_hash_read/1000", "disk_hash_kept/1000");
    for (auto const& [slides, service] : services())
        std::filesystem::remove_all(service.folder);
    for (auto const& folder : journal_folders())
        std::filesystem::remove_all(folder);
    for (auto const& [slides, path] : files_of_disk_benchmarks())
        std::filesystem::remove_all(path.parent_path().parent_path());
    return 0;
}
