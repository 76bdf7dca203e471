// Storage invariants of the checkpoint folder.
//
// 1. Every record and every snapshot is published by persistence::atomic_write without replacing
//    (files.cpp has its rules), so a reader sees a whole file or none. The one replacing write is
//    the single rewrite of an older record into the current form, which is atomic too.
//
// 2. A snapshot is written before the record that names it. When the record's link becomes
//    durable, its snapshot already is, so no record on disk names a snapshot a crash can take
//    back. Snapshots are named by the SHA-256 of their bytes and never rewritten: records of the
//    same text share one file.
//
// 3. Snapshots are removed only by checkpoint_gc, after the record changes of a creation or a
//    deletion, and only when no record file in the folder names them. A crash between a
//    snapshot's write and its record's leaves an unnamed snapshot, which the next collection
//    removes; it never leaves a record without its snapshot.
//
// 4. Loading verifies the text against the record's hash before parsing it, so an edited or
//    substituted snapshot fails ("Checkpoint hash mismatch") instead of coming back as the
//    document.
//
// 5. A removal is made durable: the folder is flushed after a record or a snapshot is deleted, so a
//    deleted checkpoint cannot come back after a crash.
//
// 6. A rename moves the checkpoints through a staging folder that replaces the new name's folder
//    whole (Move in checkpoints.h), and the move record decides after a crash which name keeps
//    them. Each access to a document's checkpoints first finishes an interrupted move of that
//    document, so a listing never shows a half-moved folder or checkpoints of both names merged.
//
// Every call goes through the fs seam; only the service's worker thread runs these operations.
#include "persistence/checkpoints.h"

#include "foundation/clock.h"
#include "foundation/fs.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/utf.h"
#include "persistence/files.h"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace review {

namespace {

namespace stdfs = std::filesystem;
using json::Value;

constexpr int k_read_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// The text every automatic checkpoint name starts with and contains.
constexpr std::string_view k_automatic_prefix = "Before ";
constexpr std::string_view k_automatic_revision = " · r";

bool is_hex_digest(std::string_view text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

bool has_extension(std::string const& name, std::string_view extension)
{
    return stdfs::path(name).extension().string() == extension;
}

// Reads a whole file without following a link; nothing past `limit` bytes is read, so a larger
// file comes back with limit + 1 bytes.
Result<std::string> read_bounded(stdfs::path const& file, uint64_t limit)
{
    auto const descriptor = TRY(fs::open(file.string(), k_read_flags));
    return fs::read_all(descriptor, limit + 1);
}

// A record's "created" when it is a non-negative integer, else 0 (the oldest).
uint64_t created_of(Value const& record)
{
    return record["created"].get_u64().value_or(0);
}

void sort_newest_first(std::vector<Value>& records)
{
    std::stable_sort(
        records.begin(), records.end(), [](Value const& a, Value const& b) { return created_of(a) > created_of(b); });
}

bool is_automatic_name(Value const& name)
{
    auto const text = name.get_string();
    return text && text->starts_with(k_automatic_prefix) && text->find(k_automatic_revision) != std::string_view::npos;
}

// Brings an older record that holds its text under "raw" into the current form: the text moves
// to its snapshot (written when missing), "automatic" is set from the name's pattern, and the
// record file is rewritten without "raw".
Result<Value> convert_inline_record(
    stdfs::path const& folder, stdfs::path const& file, Value record, std::string_view raw)
{
    auto const sha256 = record["sha256"].get_string();
    if (!sha256)
        return Error("Missing checkpoint hash");
    if (persistence::digest(raw) != *sha256)
        return Error("Checkpoint hash mismatch");
    auto const snapshot = folder / fmt::format("{}.snapshot", *sha256);
    if (fs::stat(snapshot.string()).is_error())
        TRY(persistence::atomic_write(snapshot, raw, persistence::Replace::No));
    record = record.without("raw").with("automatic", Value(is_automatic_name(record["name"])));
    TRY(persistence::atomic_write(file, json::write_compact(record), persistence::Replace::Yes));
    return record;
}

// The document's records in `folder`, without "raw", newest first; equal times keep the order of
// the folder's names.
Result<std::vector<Value>> read_records(stdfs::path const& folder, stdfs::path const& document)
{
    std::vector<Value> records;
    for (auto const& name : TRY(fs::list_dir(folder.string()))) {
        if (!has_extension(name, ".json"))
            continue;
        auto const file = folder / name;
        auto record = TRY(metadata(file, document));
        if (auto const raw = record["raw"].get_string())
            record = TRY(convert_inline_record(folder, file, record, *raw));
        if (record.contains("raw"))
            record = record.without("raw");
        records.push_back(std::move(record));
    }
    sort_newest_first(records);
    return records;
}

// Drops the automatic checkpoints beyond the newest `keep` of `listed` (newest first). A record
// whose id could not name its file is passed over.
Result<void> retain_automatic(stdfs::path const& folder, std::vector<Value> const& listed, size_t keep)
{
    size_t kept = 0;
    bool removed = false;
    for (auto const& record : listed) {
        if (record["automatic"] != Value(true))
            continue;
        if (kept < keep) {
            ++kept;
            continue;
        }
        auto const id = record["id"].get_string();
        if (!id || !is_hex_digest(*id))
            continue;
        TRY(fs::unlink((folder / fmt::format("{}.json", *id)).string()));
        removed = true;
    }
    if (removed)
        TRY(persistence::sync_folder(folder));
    return {};
}

// The snapshot text of a current record, checked to be a regular file within the size limit and
// UTF-8.
Result<std::string> read_snapshot(stdfs::path const& snapshot, std::string_view id)
{
    auto const context = [&] { return fmt::format("Couldn't read the snapshot of checkpoint {}", id); };
    auto const status = TRY(fs::lstat(snapshot.string()).with_context(context()));
    if (!S_ISREG(status.st_mode) || static_cast<uint64_t>(status.st_size) > MAX_CHECKPOINT_SNAPSHOT_BYTES)
        return Error("Invalid checkpoint snapshot");
    auto text = TRY(read_bounded(snapshot, MAX_CHECKPOINT_SNAPSHOT_BYTES).with_context(context()));
    if (text.size() > MAX_CHECKPOINT_SNAPSHOT_BYTES)
        return Error("Invalid checkpoint snapshot");
    TRY(utf::validate(text));
    return text;
}

// The verified document of checkpoint `id` (64 hex digits) in `folder`.
Result<Document> load_from(stdfs::path const& folder, persistence::Session const& session, std::string_view id)
{
    // A checkpoint that is not there, or whose files cannot be read, is named in the message: the
    // system's text alone ("No such file or directory") would not say what is missing.
    auto const file = folder / fmt::format("{}.json", id);
    TRY(fs::lstat(file.string()).with_context(fmt::format("Couldn't read checkpoint {}", id)));
    auto const record = TRY(metadata(file, session.document.path()));
    std::string text;
    if (auto const* raw = record.find("raw")) {
        auto const inline_text = raw->get_string();
        if (!inline_text)
            return Error("Checkpoint content missing");
        text = *inline_text;
    } else {
        auto const sha256 = record["sha256"].get_string();
        if (!sha256)
            return Error("Missing checkpoint hash");
        if (!is_hex_digest(*sha256))
            return Error("Invalid checkpoint hash");
        text = TRY(read_snapshot(folder / fmt::format("{}.snapshot", *sha256), id));
    }
    // Digests are lowercase, so a hash written in upper case never matches.
    auto const sha256 = record["sha256"].get_string();
    if (!sha256 || persistence::digest(text) != *sha256)
        return Error("Checkpoint hash mismatch");
    return session.document.reparse(std::move(text));
}

// The folder of every document's checkpoints, with the state folder above it; both private.
Result<stdfs::path> checkpoints_of(stdfs::path const& root)
{
    auto path = root / ".tessary";
    TRY(persistence::private_dir(path));
    path /= "checkpoints";
    TRY(persistence::private_dir(path));
    return path;
}

constexpr std::string_view k_incoming = ".incoming";
constexpr std::string_view k_move = ".move";
// The file in a staging folder that says it is complete.
constexpr std::string_view k_staged = "staged";
// A move record holds two paths; anything larger is not one.
constexpr uint64_t k_move_record_bytes = 65'536;

// Removes a flat folder of checkpoint files and the folder itself, then flushes its parent. A
// folder that is not there is nothing to do.
Result<void> remove_folder(stdfs::path const& folder)
{
    auto const status = TRY(fs::lstat_if_exists(folder.string()));
    if (!status)
        return {};
    if (!S_ISDIR(status->st_mode))
        TRY(fs::unlink(folder.string()));
    else {
        for (auto const& name : TRY(fs::list_dir(folder.string())))
            TRY(fs::unlink((folder / name).string()));
        TRY(fs::rmdir(folder.string()));
    }
    return persistence::sync_folder(folder.parent_path());
}

struct MoveRecord {
    stdfs::path from;
    stdfs::path to;
};

// The move record "{id}.move" in `checkpoints`; nothing when there is none or it cannot be read
// as one (it is then left alone for inspection).
std::optional<MoveRecord> read_move(stdfs::path const& file)
{
    auto const text = read_bounded(file, k_move_record_bytes);
    if (text.is_error() || text->size() > k_move_record_bytes)
        return std::nullopt;
    auto const record = json::read_strict(*text);
    if (record.is_error())
        return std::nullopt;
    auto const from = record.value()["from"].get_string();
    auto const to = record.value()["to"].get_string();
    if (!from || !to || persistence::document_id(stdfs::path(std::string(*to))) != file.stem().string())
        return std::nullopt;
    return MoveRecord { std::string(*from), std::string(*to) };
}

// Finishes a recorded move by where the document's file is: renamed (a file at the new name and
// none at the old), the staged folder replaces the new name's folder and the old name's folder
// goes; else the staging goes. Every step can be repeated, so a crash during this is finished the
// same way next time. The record goes last.
Result<void> finish_move(stdfs::path const& checkpoints, MoveRecord const& move)
{
    auto const to_id = persistence::document_id(move.to);
    auto const incoming = checkpoints / (to_id + std::string(k_incoming));
    auto const target = checkpoints / to_id;
    // A staging without its mark was cut short, and then the file cannot have been renamed by
    // the move; once the staging has taken the target's place only the mark is left to go.
    bool const staged = TRY(fs::lstat_if_exists((incoming / std::string(k_staged)).string())).has_value();
    bool const placed = !TRY(fs::lstat_if_exists(incoming.string())).has_value()
        && TRY(fs::lstat_if_exists((target / std::string(k_staged)).string())).has_value();
    auto const renamed = TRY(fs::lstat_if_exists(move.to.string())).has_value()
        && !TRY(fs::lstat_if_exists(move.from.string())).has_value();
    if (renamed && (staged || placed)) {
        if (staged) {
            TRY(remove_folder(target));
            TRY(fs::rename(incoming.string(), target.string()));
            TRY(persistence::sync_folder(checkpoints));
        }
        TRY(remove_folder(checkpoints / persistence::document_id(move.from)));
        TRY(fs::unlink((target / std::string(k_staged)).string()));
        TRY(persistence::sync_folder(target));
    } else {
        TRY(remove_folder(incoming));
    }
    TRY(fs::unlink((checkpoints / (to_id + std::string(k_move))).string()));
    return persistence::sync_folder(checkpoints);
}

// Finishes the interrupted moves to or from `document`, and removes a staging folder for it that
// never got its record (a preparation cut short).
Result<void> finish_moves(stdfs::path const& checkpoints, stdfs::path const& document)
{
    // A move record's write cut short leaves its temporary file here.
    persistence::remove_stale_temporaries(checkpoints);
    auto const id = persistence::document_id(document);
    auto const names = TRY(fs::list_dir(checkpoints.string()));
    std::set<std::string, std::less<>> const present(names.begin(), names.end());
    for (auto const& name : names) {
        if (!name.ends_with(k_move))
            continue;
        auto const move = read_move(checkpoints / name);
        if (!move || (persistence::document_id(move->from) != id && persistence::document_id(move->to) != id))
            continue;
        TRY(finish_move(checkpoints, *move)
                .with_context(fmt::format("Couldn't finish moving the checkpoints of {}", move->to.string())));
    }
    if (present.contains(id + std::string(k_incoming)) && !present.contains(id + std::string(k_move)))
        TRY(remove_folder(checkpoints / (id + std::string(k_incoming))));
    return {};
}

// Fills the staging folder with the checkpoints of `from`: each record rewritten to name `to`,
// each snapshot linked (snapshots are never rewritten, so both names can share the file). The
// folder is flushed once everything is in it.
Result<void> stage(
    stdfs::path const& source, stdfs::path const& incoming, stdfs::path const& from, stdfs::path const& to)
{
    TRY(persistence::private_dir(incoming));
    if (TRY(fs::lstat_if_exists(source.string()))) {
        for (auto const& name : TRY(fs::list_dir(source.string()))) {
            auto const file = source / name;
            auto const target = incoming / name;
            if (has_extension(name, ".json")) {
                auto const record = TRY(metadata(file, from));
                TRY(persistence::atomic_write(
                    target, json::write_compact(record.with("path", Value(to.string()))), persistence::Replace::No));
            } else if (has_extension(name, ".snapshot")) {
                if (S_ISREG(TRY(fs::lstat(file.string())).st_mode))
                    TRY(fs::link(file.string(), target.string()));
            }
        }
    }
    TRY(persistence::sync_folder(incoming));
    // The mark that the staging is whole, flushed after everything it vouches for.
    TRY(persistence::atomic_write(incoming / std::string(k_staged), "", persistence::Replace::No));
    return {};
}

}

Result<std::filesystem::path> folder(std::filesystem::path const& root, std::filesystem::path const& document)
{
    auto path = TRY(checkpoints_of(root));
    TRY(finish_moves(path, document));
    path /= persistence::document_id(document);
    TRY(persistence::private_dir(path));
    return path;
}

Result<json::Value> metadata(std::filesystem::path const& file, std::filesystem::path const& document)
{
    auto const status = TRY(fs::lstat(file.string()));
    if (!S_ISREG(status.st_mode) || static_cast<uint64_t>(status.st_size) > MAX_CHECKPOINT_RECORD_BYTES)
        return Error("Invalid checkpoint file");
    auto const text = TRY(read_bounded(file, MAX_CHECKPOINT_RECORD_BYTES));
    if (text.size() > MAX_CHECKPOINT_RECORD_BYTES)
        return Error("Invalid checkpoint file");
    auto record = TRY(json::read_strict(text));
    if (record["path"] != Value(document.string()))
        return Error("Checkpoint belongs to another document");
    return record;
}

Result<json::Value> create_kind(persistence::Storage const& storage, persistence::Session const& session,
    std::string_view name, CheckpointKind kind)
{
    auto const trimmed = utf::trim_white_space(name);
    if (name.size() > MAX_CHECKPOINT_NAME_BYTES || trimmed.empty())
        return Error("Enter a checkpoint name up to 200 bytes");
    // The name is stored in a JSON record; bytes that are not UTF-8 would make that record, and
    // with it the whole listing, unreadable.
    TRY(utf::validate(name));

    auto const& document = session.document;
    auto const checkpoints = TRY(folder(storage.root(), document.path()));
    auto const listed = TRY(read_records(checkpoints, document.path()));
    if (kind == CheckpointKind::Manual) {
        auto const manual = std::count_if(
            listed.begin(), listed.end(), [](Value const& record) { return record["automatic"] != Value(true); });
        if (static_cast<size_t>(manual) >= MAX_MANUAL_CHECKPOINTS)
            return Error("Keep at most 100 manual checkpoints per document");
    }

    auto const created = clock_time::now();
    auto const id = persistence::digest(fmt::format("{}:{}:{}", document.sha256(), created, name));
    auto const snapshot = checkpoints / fmt::format("{}.snapshot", document.sha256());
    if (fs::stat(snapshot.string()).is_error())
        TRY(persistence::atomic_write(snapshot, document.source(), persistence::Replace::No));

    auto const record = Value::object({
        { "automatic", Value(kind == CheckpointKind::Automatic) },
        { "created", Value(created) },
        { "id", Value(id) },
        { "name", Value(trimmed) },
        { "path", Value(document.path().string()) },
        { "revision", Value(session.revision) },
        { "sha256", Value(document.sha256()) },
    });
    // The new checkpoint takes one of the automatic places when it is automatic itself. The place
    // is made before the record is written, so that a crash in between never leaves more than
    // the limit.
    TRY(retain_automatic(checkpoints, listed,
        kind == CheckpointKind::Automatic ? MAX_AUTOMATIC_CHECKPOINTS - 1 : MAX_AUTOMATIC_CHECKPOINTS));
    TRY(persistence::atomic_write(
        checkpoints / fmt::format("{}.json", id), json::write_compact(record), persistence::Replace::No));
    TRY(checkpoint_gc(checkpoints));
    return record;
}

Result<json::Value> list(persistence::Storage const& storage, persistence::Session const& session)
{
    auto const checkpoints = TRY(folder(storage.root(), session.document.path()));
    auto records = TRY(read_records(checkpoints, session.document.path()));
    return Value::object({
        { "changes", Value::array(session.changes) },
        { "checkpoints", Value::array(std::move(records)) },
        { "redoSteps", Value(session.redo.size()) },
        { "undoSteps", Value(session.undo.size()) },
    });
}

Result<Document> load(persistence::Storage const& storage, persistence::Session const& session, std::string_view id)
{
    if (!is_hex_digest(id))
        return Error("Invalid checkpoint ID");
    auto const checkpoints = TRY(folder(storage.root(), session.document.path()));
    return load_from(checkpoints, session, id);
}

Result<json::Value> remove(
    persistence::Storage const& storage, persistence::Session const& session, std::string_view id)
{
    if (!is_hex_digest(id))
        return Error("Invalid checkpoint ID");
    auto const checkpoints = TRY(folder(storage.root(), session.document.path()));
    TRY(load_from(checkpoints, session, id));
    TRY(fs::unlink((checkpoints / fmt::format("{}.json", id)).string()));
    TRY(persistence::sync_folder(checkpoints));
    TRY(checkpoint_gc(checkpoints));
    return Value::object({ { "deleted", Value(id) } });
}

Result<void> checkpoint_gc(std::filesystem::path const& folder)
{
    std::set<std::string, std::less<>> referenced;
    bool removed = false;
    for (auto const& name : TRY(fs::list_dir(folder.string()))) {
        if (!has_extension(name, ".json"))
            continue;
        auto const text = TRY(read_bounded(folder / name, MAX_CHECKPOINT_RECORD_BYTES));
        if (text.size() > MAX_CHECKPOINT_RECORD_BYTES)
            return Error("Invalid checkpoint file");
        auto const record = TRY(json::read_strict(text));
        if (auto const sha256 = record["sha256"].get_string())
            referenced.emplace(*sha256);
    }
    for (auto const& name : TRY(fs::list_dir(folder.string()))) {
        if (!has_extension(name, ".snapshot"))
            continue;
        auto const stem = stdfs::path(name).stem().string();
        if (!utf::is_valid(stem) || referenced.contains(stem))
            continue;
        TRY(fs::unlink((folder / name).string()));
        removed = true;
    }
    if (removed)
        TRY(persistence::sync_folder(folder));
    return {};
}

Result<Move> Move::prepare(
    std::filesystem::path const& root, std::filesystem::path const& from, std::filesystem::path const& to)
{
    Move move;
    auto const checkpoints = TRY(checkpoints_of(root));
    TRY(finish_moves(checkpoints, from));
    TRY(finish_moves(checkpoints, to));
    auto const source = checkpoints / persistence::document_id(from);
    auto const target = checkpoints / persistence::document_id(to);
    if (TRY(fs::lstat_if_exists(to.string())))
        return move;
    if (!TRY(fs::lstat_if_exists(source.string())) && !TRY(fs::lstat_if_exists(target.string())))
        return move;

    // Checkpoints a former document of the new name left behind are replaced, not merged: the
    // renamed document keeps exactly its own.
    auto const to_id = persistence::document_id(to);
    auto const incoming = checkpoints / (to_id + std::string(k_incoming));
    // The record comes first, so that a crash while staging is found from either name; the
    // staging counts only once its mark is in place.
    auto const record_file = checkpoints / (to_id + std::string(k_move));
    auto const record = Value::object({ { "from", Value(from.string()) }, { "to", Value(to.string()) } });
    TRY(persistence::atomic_write(record_file, json::write_compact(record), persistence::Replace::No));
    if (auto staged = stage(source, incoming, from, to); staged.is_error()) {
        if (remove_folder(incoming).is_ok() && fs::unlink(record_file.string()).is_ok())
            (void)persistence::sync_folder(checkpoints);
        return staged.release_error();
    }
    move.m_checkpoints = checkpoints;
    move.m_from = from;
    move.m_to = to;
    return move;
}

Result<void> Move::finish() const
{
    if (m_checkpoints.empty())
        return {};
    return finish_move(m_checkpoints, MoveRecord { m_from, m_to });
}

}
