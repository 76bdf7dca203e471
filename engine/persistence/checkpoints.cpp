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
    }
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

}

Result<std::filesystem::path> folder(std::filesystem::path const& root, std::filesystem::path const& document)
{
    auto path = root / ".tessary";
    TRY(persistence::private_dir(path));
    path /= "checkpoints";
    TRY(persistence::private_dir(path));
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
    TRY(persistence::atomic_write(
        checkpoints / fmt::format("{}.json", id), json::write_compact(record), persistence::Replace::No));

    // The new checkpoint takes one of the automatic places when it is automatic itself.
    TRY(retain_automatic(checkpoints, listed,
        kind == CheckpointKind::Automatic ? MAX_AUTOMATIC_CHECKPOINTS - 1 : MAX_AUTOMATIC_CHECKPOINTS));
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
    TRY(checkpoint_gc(checkpoints));
    return Value::object({ { "deleted", Value(id) } });
}

Result<void> checkpoint_gc(std::filesystem::path const& folder)
{
    std::set<std::string, std::less<>> referenced;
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
    }
    return {};
}

}
