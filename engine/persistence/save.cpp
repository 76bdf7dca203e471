// Saving documents, their backups, and renaming them.
//
// These are the only places where the store writes the user's own files. The rules:
//
// 1. Nobody else's change is ever overwritten. The session remembers the disk hash of the file
//    as last read or written; a save in place compares it with the file before anything is
//    written, again while the backup is prepared (the bytes read for the backup must have that
//    digest) and once more right before the write. The checks narrow the window for an outside
//    writer; the document lock keeps other lumora services out altogether.
//
// 2. What a save replaces is kept first. The replaced bytes go to "backups/{id}/{digest}.pen"
//    through atomic_write before the document is touched, so when the new text is durable the
//    old one is too. A backup is named by the digest of its bytes and written once; an existing
//    one is checked against its name before the save relies on it.
//
// 3. The document is replaced by atomic_write: a reader or a crash sees the old file or the new
//    one whole, with the old file's mode and extended attributes carried over. A first save and
//    a save-copy publish by hard link and so never overwrite a file created in the meantime.
//
// 4. A save whose write published the file but failed afterwards (the flush of its folder)
//    leaves the session's disk hash at the old bytes. The next save finds the file already
//    holding the working copy and takes its hash as the disk hash, instead of reporting the
//    store's own write as an outside change.
//
// 5. A rename never replaces a file: the new name is taken with RENAME_NOREPLACE (or link and
//    unlink where the file system refuses that flag). It never leaves a journal that a crash
//    could bring back in place of a newer one: the session is first written, under its new
//    path, into the old name's journal; then the file moves (its folder flushed), then the
//    history folder, and last the journal takes the new name. Whatever point a crash reaches,
//    one journal holds the session: opening the old name while the file is still there takes
//    the rename back, opening the new name once the file is there takes the journal over
//    (Storage::open). A name with a journal of its own is taken, like a name with a file. When
//    the session cannot follow the file (a move fails), the file is renamed back and the journal
//    rewritten under the old name, so the file, the session and the journal agree on one name.
//
// 6. Backups are bounded per document (MAX_BACKUPS, MAX_BACKUP_BYTES); retention deletes the
//    oldest. A retention failure never fails the save it follows.
#include "document/native.h"
#include "editing/apply.h"
#include "foundation/utf.h"
#include "persistence/asset_store.h"
#include "persistence/storage.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>

namespace persistence {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view k_disk_conflict = "Disk conflict: the file changed outside lumora; the working copy is "
                                             "preserved. Save a copy to a new path or inspect the external change";

// Reads a whole file of at most MAX_HASHED_BYTES (one byte more shows that it is larger).
Result<std::string> read_limited(fs::Fd const& file)
{
    return fs::read_all(file, MAX_HASHED_BYTES + 1);
}

// Gives the file at `from` the name `to` unless something exists there. File systems that do not
// take the no-replace flag get a hard link at `to` (which refuses an existing name just the same)
// and then lose the name `from`.
Result<void> move_without_replacing(stdfs::path const& from, stdfs::path const& to)
{
    auto moved = fs::rename_noreplace(from.string(), to.string());
    if (moved.is_ok())
        return {};
    if (moved.error() != Error::from_errno(EINVAL) && moved.error() != Error::from_errno(ENOSYS))
        return moved;
    TRY(fs::link(from.string(), to.string()));
    if (auto unlinked = fs::unlink(from.string()); unlinked.is_error()) {
        (void)fs::unlink(to.string());
        return unlinked;
    }
    return {};
}

// The rename of a document file: refuses an existing destination in the document's own words,
// and flushes the folder so that the new name is durable before any journal records it.
Result<void> rename_document(stdfs::path const& from, stdfs::path const& to)
{
    auto moved = move_without_replacing(from, to);
    if (moved.is_error()) {
        if (moved.error() == Error::from_errno(EEXIST))
            return Error("A document with that name already exists");
        return moved;
    }
    if (auto synced = sync_folder(to.parent_path()); synced.is_error()) {
        (void)move_without_replacing(to, from);
        return synced;
    }
    return {};
}

// Removes a folder and everything in it, as far as it can; errors are ignored.
void remove_tree(stdfs::path const& folder)
{
    auto const status = fs::lstat(folder.string());
    if (status.is_error())
        return;
    if (S_ISDIR(status->st_mode)) {
        if (auto const names = fs::list_dir(folder.string()); names.is_ok()) {
            for (auto const& name : names.value())
                remove_tree(folder / name);
        }
        (void)fs::rmdir(folder.string());
    } else {
        (void)fs::unlink(folder.string());
    }
}

json::Value saved_result(Session const& session, stdfs::path const& path, std::optional<stdfs::path> const& backup,
    std::optional<std::string> const& warning)
{
    return json::Value::object({
        { "backupPath", backup ? json::Value(backup->string()) : json::Value() },
        { "dirty", json::Value(session.dirty()) },
        { "path", json::Value(path.string()) },
        { "revision", json::Value(session.revision) },
        { "sha256", json::Value(session.document.sha256()) },
        { "warning", warning ? json::Value(*warning) : json::Value() },
    });
}

json::Value unchanged_result(Session const& session, stdfs::path const& path)
{
    return json::Value::object({
        { "dirty", json::Value(false) },
        { "noOp", json::Value(true) },
        { "path", json::Value(path.string()) },
        { "revision", json::Value(session.revision) },
        { "sha256", json::Value(session.document.sha256()) },
    });
}

struct BackupRecord {
    timespec modified;
    uint64_t size;
    stdfs::path path;
};

bool newer(BackupRecord const& a, BackupRecord const& b)
{
    if (a.modified.tv_sec != b.modified.tv_sec)
        return a.modified.tv_sec > b.modified.tv_sec;
    return a.modified.tv_nsec > b.modified.tv_nsec;
}

}

stdfs::path Storage::backup_dir(stdfs::path const& document) const
{
    return state_dir() / "backups" / document_id(document);
}

Result<json::Value> Storage::save(Session& session, std::optional<stdfs::path> const& requested) const
{
    auto const target = requested.value_or(session.document.path());
    if (!utf::is_valid(target.native()))
        return Error("Non-UTF8 document path");
    if (TRY(path(target)) != target)
        return Error("Document path changed");

    if (target != session.document.path()) {
        // A copy under a new name. The target's lock keeps another service from opening the copy
        // before it is complete.
        auto const lock = TRY(acquire(target));
        if (fs::stat(target.string()).is_ok())
            return Error("Save-copy destination already exists; choose a new path");
        auto const& document = session.document;
        std::string bytes = document.source();
        if (native::is_native(document.value())) {
            auto forked = document.value();
            TRY(native::fork(forked));
            bytes = TRY(editing::reconcile(document.source(), document.value(), forked));
        }
        TRY(asset_store::copy_index(document.path(), target));
        TRY(atomic_write(target, bytes, Replace::No));
        return json::Value::object({
            { "dirty", json::Value(session.dirty()) },
            { "path", json::Value(target.string()) },
            { "revision", json::Value(session.revision) },
            { "savedCopy", json::Value(true) },
            { "sha256", json::Value(digest(bytes)) },
        });
    }

    tidy_temporaries(target);
    auto const current = TRY(current_hash(target));
    // The file already holds the working copy: an earlier save published it but failed after
    // that, or someone wrote these very bytes. Nothing is lost by taking it as saved.
    if (current && *current == session.document.sha256())
        session.disk_hash = current;
    if (current != session.disk_hash)
        return Error(std::string(k_disk_conflict));

    std::optional<stdfs::path> backup;
    std::optional<uint32_t> mode;
    if (current) {
        if (*session.disk_hash == session.document.sha256())
            return unchanged_result(session, target);

        auto const file = TRY(fs::open(target.string(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        auto const bytes = TRY(read_limited(file));
        if (digest(bytes) != *session.disk_hash)
            return Error("Disk conflict while preparing save");
        auto const status = TRY(fs::fstat(file));
        if (status.st_nlink > 1)
            return Error("This file has hard links; save a copy to preserve their identity");
        if ((status.st_mode & 0222) == 0)
            return Error("The source file is read only");
        mode = static_cast<uint32_t>(status.st_mode & 07777);

        TRY(ensure_state());
        auto const folder = backup_dir(target);
        TRY(private_dir(folder));
        backup = folder / (*session.disk_hash + ".pen");
        if (fs::stat(backup->string()).is_error()) {
            TRY(atomic_write(*backup, bytes, Replace::No));
        } else {
            auto const kept = TRY(fs::open(backup->string(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
            if (digest(TRY(read_limited(kept))) != *session.disk_hash)
                return Error("Backup hash mismatch; refusing save");
        }
    }

    if (TRY(current_hash(target)) != session.disk_hash)
        return Error("Disk conflict immediately before save");
    auto const& text = session.document.source();
    if (current)
        TRY(atomic_write(target, text, Replace::Yes, mode));
    else
        TRY(atomic_write(target, text, Replace::No));
    session.disk_hash = session.document.sha256();

    std::optional<std::string> warning;
    if (auto pruned = prune_backups(backup_dir(target)); pruned.is_error())
        warning = fmt::format("Saved; backup retention could not finish: {}", pruned.error().full_text());
    return saved_result(session, target, backup, warning);
}

Result<void> prune_backups(stdfs::path const& folder)
{
    if (fs::stat(folder.string()).is_error())
        return {};
    std::vector<BackupRecord> records;
    for (auto const& name : TRY(fs::list_dir(folder.string()))) {
        auto entry = folder / name;
        auto const status = TRY(fs::lstat(entry.string()));
        if (!S_ISREG(status.st_mode) || entry.extension() != ".pen")
            continue;
        records.push_back({ status.st_mtim, static_cast<uint64_t>(status.st_size), std::move(entry) });
    }
    std::stable_sort(records.begin(), records.end(), newer);

    uint64_t total = 0;
    for (size_t position = 0; position < records.size(); ++position) {
        total += records[position].size;
        if (position < MAX_BACKUPS && total <= MAX_BACKUP_BYTES)
            continue;
        TRY(fs::unlink(records[position].path.string()));
    }
    return {};
}

Result<void> Storage::rename(Session& session, stdfs::path const& new_path) const
{
    auto const old_path = session.document.path();
    if (old_path.parent_path() != new_path.parent_path())
        return Error("Rename keeps a document in its folder. Use Save As to put a copy somewhere else");
    if (!session.disk_hash || fs::stat(old_path.string()).is_error())
        return Error("Save the document before you rename it");
    if (TRY(current_hash(old_path)) != session.disk_hash)
        return Error("The file changed outside lumora. Reload it or save a copy before you rename it");
    // A journal under the new name is a document that lives there unsaved.
    if (fs::lstat(new_path.string()).is_ok() || fs::lstat(recovery_path(new_path).string()).is_ok())
        return Error("A document with that name already exists");

    auto lock = TRY(acquire(new_path));
    TRY(asset_store::copy_index(old_path, new_path));
    Session renamed = session;
    renamed.document = TRY(Document::from_bytes_scoped(new_path, session.document.source(), m_root));
    renamed.lock = std::move(lock);

    auto const old_journal = recovery_path(old_path);
    auto const new_journal = recovery_path(new_path);
    auto const old_history = history_dir(old_path);
    auto const new_history = history_dir(new_path);
    // Objects under the new name belong to no journal (a persist that failed before its
    // journal): the history folder that follows the file takes their place.
    remove_tree(new_history);

    // The session under its new path goes into the old name's journal first: a crash from here
    // on finds it by either name (the old name takes the rename back while the file is still
    // there; the new name takes the journal over once the file is there). Then the file moves,
    // then its history folder, and last the journal takes the new name.
    auto const put_back = [&](Error error) -> Error {
        if (auto back = persist(session); back.is_error())
            return back.release_error();
        return error;
    };
    if (auto recorded = m_state.persist_at(renamed, old_journal, old_history); recorded.is_error())
        return put_back(recorded.release_error());
    if (auto moved = rename_document(old_path, new_path); moved.is_error())
        return put_back(moved.release_error());

    auto const follow = [&]() -> Result<void> {
        if (fs::lstat(old_history.string()).is_ok()) {
            TRY(fs::rename(old_history.string(), new_history.string()));
            TRY(sync_folder(new_history.parent_path()));
        }
        TRY(fs::rename(old_journal.string(), new_journal.string()));
        return sync_folder(new_journal.parent_path());
    };
    if (auto followed = follow(); followed.is_error()) {
        // The journal, the history and the file go back to the old name, in the reverse order,
        // so that one journal still holds the session at every step.
        if (fs::lstat(new_journal.string()).is_ok() && fs::lstat(old_journal.string()).is_error())
            (void)fs::rename(new_journal.string(), old_journal.string());
        if (fs::lstat(new_history.string()).is_ok() && fs::lstat(old_history.string()).is_error())
            (void)fs::rename(new_history.string(), old_history.string());
        remove_tree(new_history);
        if (auto back = rename_document(new_path, old_path); back.is_error())
            return back.release_error();
        return put_back(followed.release_error());
    }
    session = std::move(renamed);
    return {};
}

}
