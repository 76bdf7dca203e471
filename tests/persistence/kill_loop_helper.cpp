// The two halves of the crash tests (kill_loop.sh).
//
//   kill_loop_helper init  ROOT SEED            writes ROOT/deck.lumo, the text of revision 0
//   kill_loop_helper check ROOT PROGRESS SEED   opens the document the way the service does after
//                                               a crash, checks what it finds and appends the
//                                               revision found to PROGRESS
//   kill_loop_helper write ROOT PROGRESS SEED   checks, prints "ready", then edits and persists the
//                                               document without end, appending each persisted
//                                               revision to PROGRESS, until it is killed
//
// Every state is a function of its revision and the seed: revision r holds text(r), its undo
// stack the texts of the (at most 96) revisions before it labelled "step {i}", and one receipt
// per revision (the newest 64). So the check knows exactly what a journal of revision r must
// restore, and the writer carries on from whatever the last kill left behind.
//
// The same three commands prefixed "save-" test saves of ROOT/saved.lumo instead: the writer
// saves text(v) over the file for v = 1, 2, … (each save keeping a backup of the text it
// replaces), and the check requires the file to be exactly the last saved version or the one in
// flight, and every backup to hold the bytes its name promises.
//
// Prefixed "rename-", the writer edits ROOT/a.lumo as in the journal test and renames it to
// b.lumo and back after every persist. The check opens whichever of the two names holds the file
// and requires the journal of the last persisted revision (or the one in flight), found under
// that name or taken over from the other, with the file as last saved (no outside change), and
// no journal left under the other name.
//
// Prefixed "checkpoints-", the writer keeps checkpointing ROOT/a.lumo (automatic checkpoints, and
// every fifth a manual one, each of another text), deletes the oldest manual checkpoint when more
// than three are kept, and renames the document between a.lumo and b.lumo after every third
// checkpoint, moving its checkpoints along. PROGRESS logs each step once it is done ("created
// {id} automatic|manual", "deleting {id}" before and "deleted {id}" after a deletion). The check
// opens whichever name holds the file and requires every listed checkpoint to load (none without
// its snapshot), no deleted checkpoint back, every manual checkpoint kept, at most the newest 20
// automatic checkpoints (by the log), and nothing left under the other name or of the move.
//
// Every check also requires that, once the document is open, no temporary file of an atomic
// write is left anywhere in ROOT.
#include "document/document.h"
#include "foundation/clock.h"
#include "foundation/fs.h"
#include "persistence/checkpoints.h"
#include "persistence/files.h"
#include "persistence/session.h"
#include "persistence/storage.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using persistence::Session;
using persistence::Storage;

uint64_t mix(uint64_t value)
{
    value += 0x9e3779b97f4a7c15u;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9u;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebu;
    return value ^ (value >> 31);
}

// The document text of a revision: a frame named by a run of letters of seeded length (up to
// 4 KiB), so that persists take different times.
std::string text_of(uint64_t seed, uint64_t revision)
{
    auto const length = mix(seed ^ mix(revision)) % 4'096;
    std::string name(length, static_cast<char>('a' + revision % 26));
    return fmt::format(
        R"({{"version": "2.8", "children": [{{"id": "r{}", "type": "frame", "name": "{}"}}]}})", revision, name);
}

json::Value label_of(uint64_t revision)
{
    return json::Value::object(
        { { "actor", json::Value("kill-loop") }, { "label", json::Value(fmt::format("step {}", revision)) } });
}

[[noreturn]] void fail(std::string const& message)
{
    std::fprintf(stderr, "kill_loop_helper: %s\n", message.c_str());
    std::exit(2);
}

template<typename T> T take(Result<T> result, std::string_view what)
{
    if (result.is_error())
        fail(fmt::format("{}: {}", what, result.error().full_text()));
    return result.release_value();
}

std::optional<uint64_t> last_progress(stdfs::path const& progress)
{
    std::ifstream in(progress);
    std::optional<uint64_t> last;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            last = std::stoull(line);
    return last;
}

// Fails when an atomic write's temporary file is left anywhere in the workspace.
void check_no_temporaries(Storage const& storage)
{
    for (auto const& entry : stdfs::recursive_directory_iterator(storage.root())) {
        auto const name = entry.path().filename().string();
        if (name.starts_with(".tessary-") && name.ends_with(".tmp"))
            fail(fmt::format("a temporary file is left: {}", entry.path().string()));
    }
}

// Whether the workspace's recovery folder holds any journal.
bool any_journal(Storage const& storage)
{
    auto const recovery = storage.state_dir() / "recovery";
    if (!stdfs::exists(recovery))
        return false;
    for (auto const& entry : stdfs::directory_iterator(recovery)) {
        if (entry.path().extension() == ".json")
            return true;
    }
    return false;
}

// Opens the document as the service does after a crash and checks what it finds against the
// last revision in PROGRESS; the revision found is appended to PROGRESS as the baseline of the
// next kill (a writer killed before it reports its first persist leaves this one or the next).
Session check(Storage const& storage, stdfs::path const& document, stdfs::path const& progress, uint64_t seed)
{
    auto const last = last_progress(progress);
    // A journal under another name is taken over by the open.
    bool const journalled = any_journal(storage);
    auto session = take(storage.open(document), "open after the kill");
    check_no_temporaries(storage);
    auto const revision = session.revision;

    if (!journalled) {
        // Only a document never persisted has no journal.
        if (last.value_or(0) != 0 || session.recovered || revision != 0)
            fail("the journal is gone");
    } else {
        if (!session.recovered)
            fail("the journal was not restored");
        // The journal is the last one persisted, or the one persisted as the kill came.
        auto const previous = last.value_or(0);
        if (revision != previous && revision != previous + 1)
            fail(fmt::format("restored revision {} after persisting {}", revision, previous));
    }
    if (session.document.source() != text_of(seed, revision))
        fail(fmt::format("the text of revision {} differs", revision));

    auto const first = revision > persistence::MAX_HISTORY_ENTRIES ? revision - persistence::MAX_HISTORY_ENTRIES : 0;
    if (session.undo.size() != revision - first || session.undo_labels.size() != revision - first)
        fail(fmt::format("revision {} restored {} undo texts and {} labels", revision, session.undo.size(),
            session.undo_labels.size()));
    for (uint64_t r = first; r < revision; ++r) {
        if (*session.undo[r - first] != text_of(seed, r))
            fail(fmt::format("the undo text of revision {} differs", r));
        if (session.undo_labels[r - first] != label_of(r + 1))
            fail(fmt::format("the undo label of revision {} differs", r + 1));
    }
    auto const receipts = std::min<uint64_t>(revision, persistence::MAX_RECEIPTS);
    if (session.receipts.size() != receipts)
        fail(fmt::format("revision {} restored {} receipts", revision, session.receipts.size()));
    for (uint64_t i = 0; i < receipts; ++i) {
        auto const r = revision - receipts + 1 + i;
        auto const& receipt = session.receipts[i];
        if (receipt.key != fmt::format("step-{}", r) || receipt.fingerprint != persistence::digest(text_of(seed, r))
            || receipt.result != json::Value::object({ { "revision", json::Value(r) } }))
            fail(fmt::format("the receipt of revision {} differs", r));
    }

    // Every history object, named or left over, holds the bytes its name promises.
    auto const history = storage.history_dir(document);
    if (stdfs::exists(history)) {
        for (auto const& entry : stdfs::directory_iterator(history)) {
            if (entry.path().extension() != ".pen")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            if (persistence::digest(bytes.str()) != entry.path().stem().string())
                fail(fmt::format("history object {} does not match its name", entry.path().filename().string()));
        }
    }

    std::ofstream(progress, std::ios::app) << revision << "\n";
    return session;
}

// The next revision of the session, persisted.
Session persist_next(Storage const& storage, Session const& session, uint64_t seed)
{
    Session next = session;
    next.push_undo_as(next.document.source(), "kill-loop", fmt::format("step_{}", next.revision + 1));
    next.document = take(next.document.reparse(text_of(seed, next.revision + 1)), "parse");
    next.revision += 1;
    next.receipt(fmt::format("step-{}", next.revision), persistence::digest(next.document.source()),
        json::Value::object({ { "revision", json::Value(next.revision) } }));
    auto persisted = storage.persist(next);
    if (persisted.is_error())
        fail("persist: " + persisted.error().full_text());
    return next;
}

enum class Renaming { No, Yes };

// Edits and persists `session` (checked already) without end, renaming it between its name and
// `other` after each persist when asked to.
[[noreturn]] void write(Storage const& storage, Session session, stdfs::path const& progress, uint64_t seed,
    Renaming renaming, stdfs::path const& other = {})
{
    auto out = take(fs::open(progress.string(), O_WRONLY | O_CREAT | O_APPEND, 0600), "open progress");
    // Tell the script that persisting starts now, so that its kill lands among the persists.
    std::puts("ready");
    std::fflush(stdout);
    auto elsewhere = other;
    for (;;) {
        session = persist_next(storage, session, seed);
        if (auto written = fs::write_all(out, fmt::format("{}\n", session.revision)); written.is_error())
            fail("write progress: " + written.error().full_text());
        if (renaming == Renaming::No)
            continue;
        auto const here = session.document.path();
        if (auto renamed = storage.rename(session, elsewhere); renamed.is_error())
            fail("rename: " + renamed.error().full_text());
        elsewhere = here;
    }
}

// The document of the rename test: whichever of the two names holds the file (exactly one must).
stdfs::path renamed_document(stdfs::path const& a, stdfs::path const& b)
{
    bool const at_a = stdfs::exists(a);
    if (at_a == stdfs::exists(b))
        fail(at_a ? "both names hold a file" : "neither name holds a file");
    return at_a ? a : b;
}

// The check of the rename test: the journal check under the name that holds the file, the file
// as the session last saved it, and no journal left under the other name.
Session check_renamed(
    Storage const& storage, stdfs::path const& a, stdfs::path const& b, stdfs::path const& progress, uint64_t seed)
{
    auto const document = renamed_document(a, b);
    auto const other = document == a ? b : a;
    auto session = check(storage, document, progress, seed);
    if (take(persistence::current_hash(document), "hash") != session.disk_hash)
        fail(fmt::format("revision {} at {} takes its file for changed outside", session.revision, document.string()));
    if (stdfs::exists(storage.recovery_path(other)))
        fail("a journal is left under the other name");
    return session;
}

// Checks the saved file after a kill against the last version in PROGRESS: it must be exactly
// that version or the next (the save in flight when the kill came), and every backup must hold
// the bytes its name promises. Appends the version found to PROGRESS.
uint64_t check_saved(Storage const& storage, stdfs::path const& document, stdfs::path const& progress, uint64_t seed)
{
    auto const last = last_progress(progress).value_or(0);
    std::ifstream in(document, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    uint64_t version = 0;
    if (bytes.str() == text_of(seed, last))
        version = last;
    else if (bytes.str() == text_of(seed, last + 1))
        version = last + 1;
    else
        fail(fmt::format("the file is neither version {} nor {} ({} bytes)", last, last + 1, bytes.str().size()));

    // The open after a crash tidies what the killed save left behind.
    auto const opened = take(storage.open(document), "open after the kill");
    check_no_temporaries(storage);
    auto const backups = storage.backup_dir(document);
    if (stdfs::exists(backups)) {
        for (auto const& entry : stdfs::directory_iterator(backups)) {
            if (entry.path().extension() != ".pen")
                continue;
            std::ifstream backup(entry.path(), std::ios::binary);
            std::ostringstream kept;
            kept << backup.rdbuf();
            if (persistence::digest(kept.str()) != entry.path().stem().string())
                fail(fmt::format("backup {} does not match its name", entry.path().filename().string()));
        }
    }
    std::ofstream(progress, std::ios::app) << version << "\n";
    return version;
}

[[noreturn]] void write_saves(
    Storage const& storage, stdfs::path const& document, stdfs::path const& progress, uint64_t seed)
{
    auto version = check_saved(storage, document, progress, seed);
    auto session = take(storage.open(document), "open");
    auto out = take(fs::open(progress.string(), O_WRONLY | O_CREAT | O_APPEND, 0600), "open progress");
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        version += 1;
        session.document = take(session.document.reparse(text_of(seed, version)), "parse");
        session.revision += 1;
        take(storage.save(session), "save");
        if (auto written = fs::write_all(out, fmt::format("{}\n", version)); written.is_error())
            fail("write progress: " + written.error().full_text());
    }
}

// What the log of the checkpoint test says: the manual checkpoints that must be listed, the
// checkpoints that must not come back, one deletion that may have been cut short, and the
// automatic checkpoints in the order they were made.
struct CheckpointLog {
    std::set<std::string> manual;
    std::set<std::string> deleted;
    std::optional<std::string> deleting;
    std::vector<std::string> automatic;
    uint64_t steps = 0;
};

CheckpointLog read_checkpoint_log(stdfs::path const& progress)
{
    CheckpointLog log;
    std::ifstream in(progress);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string what;
        std::string id;
        std::string kind;
        words >> what >> id >> kind;
        if (what == "created") {
            ++log.steps;
            if (kind == "manual")
                log.manual.insert(id);
            else
                log.automatic.push_back(id);
        } else if (what == "deleting") {
            log.deleting = id;
        } else if (what == "deleted") {
            log.manual.erase(id);
            log.deleted.insert(id);
            log.deleting.reset();
        } else if (what == "kept") {
            log.deleting.reset();
        }
    }
    return log;
}

// The check of the checkpoint test (see the top). A checkpoint made or deleted as the kill came
// is taken into the log as the disk shows it.
Session check_checkpointed(
    Storage const& storage, stdfs::path const& a, stdfs::path const& b, stdfs::path const& progress)
{
    auto const document = renamed_document(a, b);
    auto const other = document == a ? b : a;
    auto session = take(storage.open(document), "open after the kill");
    auto const listing = take(review::list(storage, session), "list the checkpoints");
    check_no_temporaries(storage);
    auto log = read_checkpoint_log(progress);
    std::ofstream out(progress, std::ios::app);

    std::vector<std::string> automatic;
    std::set<std::string> manual;
    std::optional<std::string> unlogged;
    for (auto const& record : listing["checkpoints"].as_array()) {
        auto const id = std::string(record["id"].as_string());
        if (auto loaded = review::load(storage, session, id); loaded.is_error())
            fail(fmt::format("checkpoint {} does not load: {}", id, loaded.error().full_text()));
        if (log.deleted.contains(id))
            fail(fmt::format("deleted checkpoint {} is back", id));
        bool const is_automatic = record["automatic"] == json::Value(true);
        bool const logged = is_automatic
            ? std::find(log.automatic.begin(), log.automatic.end(), id) != log.automatic.end()
            : log.manual.contains(id);
        if (!logged) {
            // Only the checkpoint made as the kill came is missing from the log.
            if (unlogged)
                fail(fmt::format("checkpoints {} and {} are not in the log", *unlogged, id));
            unlogged = id;
            out << "created " << id << (is_automatic ? " automatic" : " manual") << "\n";
            if (is_automatic)
                log.automatic.push_back(id);
            else
                log.manual.insert(id);
        }
        if (is_automatic)
            automatic.push_back(id);
        else
            manual.insert(id);
    }
    if (log.deleting) {
        if (manual.contains(*log.deleting)) {
            out << "kept " << *log.deleting << "\n";
        } else {
            out << "deleted " << *log.deleting << "\n";
            log.manual.erase(*log.deleting);
        }
    }
    if (manual != log.manual)
        fail(fmt::format("{} manual checkpoints listed where {} were kept", manual.size(), log.manual.size()));
    if (automatic.size() > review::MAX_AUTOMATIC_CHECKPOINTS)
        fail(fmt::format("{} automatic checkpoints listed", automatic.size()));
    auto const newest = log.automatic.size() > review::MAX_AUTOMATIC_CHECKPOINTS
        ? log.automatic.end() - static_cast<std::ptrdiff_t>(review::MAX_AUTOMATIC_CHECKPOINTS)
        : log.automatic.begin();
    for (auto const& id : automatic) {
        if (std::find(newest, log.automatic.end(), id) == log.automatic.end())
            fail(fmt::format("automatic checkpoint {} is older than the newest 20", id));
    }

    // Nothing is left under the other name, and no move is unfinished.
    auto const checkpoints = storage.state_dir() / "checkpoints";
    for (auto const& name : { persistence::document_id(other), persistence::document_id(other) + ".incoming",
             persistence::document_id(other) + ".move", persistence::document_id(document) + ".incoming",
             persistence::document_id(document) + ".move" }) {
        if (stdfs::exists(checkpoints / name))
            fail(fmt::format("{} is left in the checkpoint folder", name));
    }
    return session;
}

[[noreturn]] void write_checkpoints(
    Storage const& storage, Session session, stdfs::path const& progress, stdfs::path const& other, uint64_t seed)
{
    auto log = read_checkpoint_log(progress);
    std::vector<std::string> manual;
    // The log keeps the order of creation; the oldest manual checkpoint goes first.
    {
        std::ifstream in(progress);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string what, id, kind;
            words >> what >> id >> kind;
            if (what == "created" && kind == "manual" && log.manual.contains(id)
                && std::find(manual.begin(), manual.end(), id) == manual.end())
                manual.push_back(id);
        }
    }
    auto out = take(fs::open(progress.string(), O_WRONLY | O_CREAT | O_APPEND, 0600), "open progress");
    auto const note = [&](std::string const& line) {
        if (auto written = fs::write_all(out, line + "\n"); written.is_error())
            fail("write progress: " + written.error().full_text());
    };
    std::puts("ready");
    std::fflush(stdout);
    auto elsewhere = other;
    uint64_t last_created = 0;
    for (uint64_t step = log.steps + 1;; ++step) {
        // Each checkpoint is of another text, so each has a snapshot of its own to move.
        session.document = take(session.document.reparse(text_of(seed, step)), "parse");
        // Automatic checkpoints are kept newest first by their time: one per millisecond at most.
        while (clock_time::now() <= last_created) { }
        bool const is_manual = step % 5 == 0;
        auto const record = take(review::create_kind(storage, session,
                                     is_manual ? fmt::format("Point {}", step) : fmt::format("Before step · r{}", step),
                                     is_manual ? review::CheckpointKind::Manual : review::CheckpointKind::Automatic),
            "create a checkpoint");
        last_created = record["created"].get_u64().value_or(0);
        auto const id = std::string(record["id"].as_string());
        note(fmt::format("created {} {}", id, is_manual ? "manual" : "automatic"));
        if (is_manual)
            manual.push_back(id);
        if (manual.size() > 3) {
            note("deleting " + manual.front());
            take(review::remove(storage, session, manual.front()), "delete a checkpoint");
            note("deleted " + manual.front());
            manual.erase(manual.begin());
        }
        if (step % 3 == 0) {
            auto const here = session.document.path();
            auto const move = take(review::Move::prepare(storage.root(), here, elsewhere), "prepare the move");
            auto renamed = storage.rename(session, elsewhere);
            if (renamed.is_error())
                fail("rename: " + renamed.error().full_text());
            take(move.finish(), "finish the move");
            elsewhere = here;
        }
    }
}

}

int main(int argc, char** argv)
{
    if (argc < 4)
        fail("usage: kill_loop_helper [save-|rename-|checkpoints-]init ROOT SEED | "
             "[save-|rename-|checkpoints-]write|check "
             "ROOT PROGRESS SEED");
    std::string mode = argv[1];
    std::string kind;
    for (std::string_view prefix : { "save-", "rename-", "checkpoints-" }) {
        if (mode.starts_with(prefix)) {
            kind = std::string(prefix.substr(0, prefix.size() - 1));
            mode.erase(0, prefix.size());
        }
    }
    stdfs::path const root = stdfs::canonical(argv[2]);
    auto const name = kind == "save"                ? "saved.lumo"
        : kind == "rename" || kind == "checkpoints" ? "a.lumo"
                                                    : "deck.lumo";
    if (mode == "init") {
        std::ofstream(root / name, std::ios::binary) << text_of(std::stoull(argv[3]), 0);
        return 0;
    }
    if (argc < 5)
        fail("write and check need ROOT PROGRESS SEED");
    Storage const storage(root);
    stdfs::path const progress = argv[3];
    auto const seed = std::stoull(argv[4]);
    if (kind == "checkpoints") {
        auto const a = root / "a.lumo";
        auto const b = root / "b.lumo";
        if (mode == "write") {
            auto session = check_checkpointed(storage, a, b, progress);
            auto const other = session.document.path() == a ? b : a;
            write_checkpoints(storage, std::move(session), progress, other, seed);
        }
        if (mode == "check") {
            check_checkpointed(storage, a, b, progress);
            return 0;
        }
        fail("unknown mode " + mode);
    }
    if (kind == "rename") {
        auto const a = root / "a.lumo";
        auto const b = root / "b.lumo";
        if (mode == "write") {
            auto session = check_renamed(storage, a, b, progress, seed);
            auto const other = session.document.path() == a ? b : a;
            write(storage, std::move(session), progress, seed, Renaming::Yes, other);
        }
        if (mode == "check") {
            check_renamed(storage, a, b, progress, seed);
            return 0;
        }
        fail("unknown mode " + mode);
    }
    auto const document = take(storage.path(name), "resolve");
    if (kind == "save" && mode == "write")
        write_saves(storage, document, progress, seed);
    if (kind == "save" && mode == "check") {
        check_saved(storage, document, progress, seed);
        return 0;
    }
    if (mode == "write")
        write(storage, check(storage, document, progress, seed), progress, seed, Renaming::No);
    if (mode == "check") {
        check(storage, document, progress, seed);
        return 0;
    }
    fail("unknown mode " + mode);
}
