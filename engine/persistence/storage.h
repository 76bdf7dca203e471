// The document store of one workspace: where a requested document path leads, the per-document
// lock that keeps two service processes from editing one file, opening a document into a
// session (from its recovery journal when one refers to it, else from the file), keeping a clean
// session in step with its file, and the journal operations of the workspace's private state
// folder ".tessary" (journal.h).
//
// Everything here runs on the service's worker thread. The only locks are file locks: an
// exclusive, non-blocking flock on "{id}.lock" in the user's document-lock folder (lock_folder()),
// held by the session for its whole life. Lock files are never truncated and never
// deleted; only the lock state tells whether a document is in use.
#pragma once

#include "foundation/error.h"
#include "foundation/fs.h"
#include "foundation/json.h"
#include "persistence/journal.h"
#include "persistence/session.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace persistence {

// The held lock of one document: the open lock file. Dropping it closes the file, which releases
// the lock. Its descriptor is close-on-exec, so a child process never keeps a document locked.
class DocumentLock {
public:
    DocumentLock(std::filesystem::path file, fs::Fd descriptor)
        : m_file(std::move(file))
        , m_descriptor(std::move(descriptor))
    {
    }

    // The lock file.
    std::filesystem::path const& file() const { return m_file; }

private:
    std::filesystem::path m_file;
    fs::Fd m_descriptor;
};

// The folder of the document locks, ".tessary/document-locks" in the home folder that the
// password database gives the effective user. It follows from the user alone, so that every
// process of one user finds a document's lock in the same place whatever its environment says
// ($HOME, $XDG_RUNTIME_DIR, $TMPDIR); and it lies in a folder that only that user can write, so
// that no other user can make the folder first and block every open, as they could in the shared
// temporary folder. Fails when the password database names no home folder for the user.
Result<std::filesystem::path> lock_folder();

namespace testing {

// While it lives, lock_folder() answers `folder`, so that a test's locks stay in its own folder;
// the folder answered before comes back when it goes. Process-wide and not thread-safe: tests
// only.
class LockFolder {
public:
    explicit LockFolder(std::filesystem::path folder);
    ~LockFolder();
    LockFolder(LockFolder const&) = delete;
    LockFolder& operator=(LockFolder const&) = delete;

private:
    std::optional<std::filesystem::path> m_previous;
};

}

class Storage {
public:
    // `root` is the workspace root, a canonical folder path; the state folder is its ".tessary".
    explicit Storage(std::filesystem::path root);

    std::filesystem::path const& root() const { return m_root; }
    std::filesystem::path const& state_dir() const { return m_state.folder(); }

    // The resolved document path of a requested path: a relative path is taken from the
    // workspace root; the name must be a document name, the parent folder must exist and lie
    // inside the workspace (inside ".tessary" only in its "samples" folder); the result has a
    // canonical parent and, when the file exists, is the physical path of the open file.
    Result<std::filesystem::path> path(std::filesystem::path const& requested) const;

    // Takes the exclusive lock of a resolved document path without waiting; fails when another
    // open file holds it, in this process or another.
    static Result<LockHandle> acquire(std::filesystem::path const& document);

    // Opens a resolved document path into a new session that holds the document's lock:
    // restored from the document's own journal, or from the one journal under another name that
    // refers to this file (which is then taken over), else read and parsed from the file. A
    // journal that cannot be restored is left untouched and fails the open. Nothing is written
    // when the document opens from its file.
    Result<Session> open(std::filesystem::path const& document) const;

    // Reloads a clean session whose file was changed by someone else, as an undoable step by the
    // actor "disk", and writes its journal; true when it did. A session with unsaved changes is
    // never reloaded. The session changes only when the result is true, except that a check that
    // finds the file unchanged clears its refresh error.
    Result<bool> refresh_clean(Session& session) const;

    // The journal operations of the state folder (journal.h).
    Result<void> ensure_state() const { return m_state.ensure(); }
    std::filesystem::path recovery_path(std::filesystem::path const& document) const
    {
        return m_state.recovery_path(document);
    }
    std::filesystem::path history_dir(std::filesystem::path const& document) const
    {
        return m_state.history_dir(document);
    }
    bool has_recovery(std::filesystem::path const& document) const { return m_state.has_recovery(document); }
    Result<std::vector<std::string>> store_history(
        std::filesystem::path const& document, HistoryStack const& stack) const
    {
        return m_state.store_history(document, stack);
    }
    Result<HistoryStack> read_history(std::filesystem::path const& document,
        std::vector<std::string> const& inline_texts, std::vector<std::string> const& refs) const
    {
        return m_state.read_history(document, inline_texts, refs);
    }
    Result<void> persist(Session const& session) const { return m_state.persist(session); }

    // Writes the session's text back to its own file when `target` is absent or is the
    // document's path, or writes a copy to `target` otherwise; `target` must already be resolved
    // (path()). Saving in place refuses a file changed by anyone else since it was last read or
    // written, keeps a backup of the bytes it replaces ("backups/{id}/{digest}.pen"), keeps the
    // file's mode and extended attributes, and sets the session's disk hash; it writes nothing
    // when the file already holds the session's text. A copy of a native document gets a new
    // identity with the source as its lineage; the session is left as it was. The answer is the
    // save result object.
    Result<json::Value> save(Session& session, std::optional<std::filesystem::path> const& target = std::nullopt) const;

    // Gives a saved document a new name in its own folder: the file is renamed (never over an
    // existing name) and the session, its lock, journal and history move to the new name; its
    // backups stay under the old one. Unsaved changes stay unsaved. On failure the file keeps
    // its old name and the session is unchanged.
    Result<void> rename(Session& session, std::filesystem::path const& new_path) const;

    // The document-state answer: the session summary with "studio", "diskChanged",
    // "assetRevision" (the one the caller computed; workspace::describe computes it), "exportNames",
    // "variables" and "themes" set.
    Result<json::Value> describe_with_asset_revision(Session const& session, uint64_t asset_revision) const;

    // The folder of the document's backups: "backups/{id}" in the state folder.
    std::filesystem::path backup_dir(std::filesystem::path const& document) const;

private:
    // Removes what writes killed mid-way left behind (remove_stale_temporaries) beside the
    // document and in its folders of the state folder.
    void tidy_temporaries(std::filesystem::path const& document) const;
    // Whether the journal at `journal` names `document` in its first 8 KiB.
    Result<bool> refers_to(std::filesystem::path const& journal, std::filesystem::path const& document) const;
    Result<Session> restore(
        std::filesystem::path const& document, std::filesystem::path const& journal, LockHandle lock) const;
    Result<Session> open_file(std::filesystem::path const& document, LockHandle lock) const;

    std::filesystem::path m_root;
    StateFolder m_state;
    // The digests of open documents' files, asked for by every state request and refresh.
    DiskHashes m_disk_hashes;
};

// Backup retention per document: at most this many backups, holding at most this many bytes
// together; the newest (by modification time) are kept.
inline constexpr size_t MAX_BACKUPS = 20;
inline constexpr uint64_t MAX_BACKUP_BYTES = 134'217'728;

// Deletes the oldest "{}.pen" backups of `folder` beyond the retention limits. A folder that
// cannot be examined is left alone; the first listing, examination or deletion error is returned
// (backups not yet reached stay).
Result<void> prune_backups(std::filesystem::path const& folder);

}
