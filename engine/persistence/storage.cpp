// Storage invariants of opening, locking, recovery and reloading.
//
// The document file on disk changes only on save (save.cpp); everything a session does between
// saves lives in its recovery journal (journal.cpp). These rules keep the two in step:
//
// 1. One session per document. A document is opened only under its exclusive lock (acquire: a
//    flock on "{id}.lock" in the private lock folder, never waited for), taken before anything
//    is read and held by the session for its life; every failure of an open drops it again. So
//    no two services read, journal or save one document at the same time.
//
// 2. Paths are resolved before they are trusted. Every document path is made canonical through
//    its parent folder and the open file's own name (/proc), and must lie inside the workspace
//    root and outside the private state folder (but for its samples), so a link cannot lead a
//    request to a file elsewhere.
//
// 3. A journal wins over the file. An open first looks for the document's own journal, then for
//    one journal under another name that refers to the document (a rename in progress); two such
//    journals refuse the open, so neither is chosen at random. A journal is read whole (at most
//    MAX_JOURNAL_BYTES, a regular file, not followed through a link) and is checked against the
//    document's path before its text is used; a damaged journal fails the open and stays on disk
//    for inspection, never removed.
//
// 4. A journal taken over from another name is written under this document's name before the
//    old one is set aside ("*.migrated"), so that at every moment one of the two names holds the
//    whole state.
//
// 5. A clean session follows its file: when the disk hash differs from the one last read or
//    written, the file is parsed anew, the old text becomes an undo step and the revision moves
//    on; the journal is written before the session is replaced, and a failure leaves the session
//    as it was with the error kept for the client. A dirty session never takes the file's text.
//
// 6. Every descriptor is opened with O_CLOEXEC (foundation/fs), so a child process never
//    inherits a document lock.
#include "persistence/storage.h"

#include "editing/change_summary.h"
#include "foundation/fs.h"
#include "foundation/json_reader.h"
#include "foundation/utf.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <optional>
#include <pwd.h>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace persistence {

namespace {

namespace stdfs = std::filesystem;

// A journal names its document within this many bytes when the scan is to find it.
constexpr size_t k_scan_bytes = 8192;

constexpr std::string_view k_locked
    = "This document is owned by another lumora service; connect both clients to that service's socket";

size_t skip_white_space(std::string_view text, size_t at)
{
    while (at < text.size()) {
        size_t next = at;
        if (!utf::is_white_space(utf::decode(text, next)))
            break;
        at = next;
    }
    return at;
}

// The string literal (with its quotes) of the first match of `"path"\s*:\s*("(?:[^"\\]|\\.)*")`
// in valid UTF-8 text: "path" in quotes, optional white space, a colon, optional white space and
// a literal in which a backslash escapes any one character but a line feed.
std::optional<std::string_view> path_literal(std::string_view text)
{
    constexpr std::string_view k_key = "\"path\"";
    for (size_t start = text.find(k_key); start != std::string_view::npos; start = text.find(k_key, start + 1)) {
        size_t at = skip_white_space(text, start + k_key.size());
        if (at >= text.size() || text[at] != ':')
            continue;
        at = skip_white_space(text, at + 1);
        if (at >= text.size() || text[at] != '"')
            continue;
        size_t const open = at++;
        while (at < text.size() && text[at] != '"') {
            if (text[at] != '\\') {
                ++at;
                continue;
            }
            if (at + 1 >= text.size() || text[at + 1] == '\n')
                break;
            size_t next = at + 1;
            utf::decode(text, next);
            at = next;
        }
        if (at < text.size() && text[at] == '"')
            return text.substr(open, at + 1 - open);
    }
    return std::nullopt;
}

// The path the system reports for the open file at `path`, from the open descriptor's entry in
// /proc (the kernel's own name for it: through any links of its folders).
Result<stdfs::path> physical_path(stdfs::path const& path)
{
    auto const resolve = [&]() -> Result<std::string> {
        auto const file = TRY(fs::open(path.string(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        return fs::readlink(fmt::format("/proc/self/fd/{}", file.get()));
    };
    auto const physical = TRY(resolve().with_context("Resolve physical document path"));
    if (physical.size() >= PATH_MAX || !physical.starts_with('/'))
        return Error("Invalid physical path");
    return stdfs::path(physical);
}

LockHandle shared_lock(stdfs::path file, fs::Fd descriptor)
{
    return std::make_shared<DocumentLock const>(std::move(file), std::move(descriptor));
}

}

namespace {

std::optional<stdfs::path> g_lock_folder;

}

namespace testing {

LockFolder::LockFolder(stdfs::path folder)
    : m_previous(std::exchange(g_lock_folder, std::move(folder)))
{
}

LockFolder::~LockFolder()
{
    g_lock_folder = std::move(m_previous);
}

}

Result<stdfs::path> lock_folder()
{
    if (g_lock_folder)
        return *g_lock_folder;
    // The password database, not $HOME: the environment may differ between processes of one user.
    auto const user = geteuid();
    auto size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    int code = 0;
    while ((code = getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    auto const unknown
        = [&] { return fmt::format("Couldn't find the home folder of user {} for the document locks", user); };
    if (code != 0)
        return Error::from_errno(code).with_context(unknown());
    if (!found || !entry.pw_dir || entry.pw_dir[0] != '/')
        return Error(unknown());
    return stdfs::path(entry.pw_dir) / ".tessary" / "document-locks";
}

Storage::Storage(stdfs::path root)
    : m_root(std::move(root))
    , m_state(m_root / ".tessary")
{
}

Result<stdfs::path> Storage::path(stdfs::path const& requested) const
{
    auto const joined = requested.is_absolute() ? requested : m_root / requested;
    if (!document::is_document_path(joined))
        return Error("Document paths must end in .lumo, .varn or .pen");
    auto const parent = joined.parent_path();
    if (parent.empty())
        return Error("Document needs a parent directory");
    // The system would read such a path only up to the NUL byte: another path than the one given.
    if (joined.native().find('\0') != std::string::npos)
        return Error::from_errno(EINVAL).with_context("Document parent directory must exist");
    stdfs::path const canonical_parent
        = TRY(fs::realpath(parent.string()).with_context("Document parent directory must exist"));
    if (!fs::is_inside(canonical_parent, m_root))
        return Error("Document is outside the allowed workspace");
    if (fs::is_inside(canonical_parent, state_dir()) && !fs::is_inside(canonical_parent, state_dir() / "samples"))
        return Error("Application recovery and backup files cannot be edited as workspace documents");

    auto const candidate = canonical_parent / joined.filename();
    auto const status = fs::lstat(candidate.string());
    if (status.is_error())
        return candidate;
    if (!S_ISREG(status->st_mode))
        return Error("Document must be a regular file, not a symlink");
    auto physical = TRY(physical_path(candidate));
    if (!fs::is_inside(physical, m_root))
        return Error("Document is outside the allowed workspace");
    return physical;
}

Result<LockHandle> Storage::acquire(stdfs::path const& document)
{
    auto const folder = TRY(lock_folder());
    // The user's own state folder is made on the way to the lock folder inside it; a folder a test
    // names is made alone.
    auto const prepare = [&]() -> Result<void> {
        if (!g_lock_folder)
            TRY(private_dir(folder.parent_path()));
        return private_dir(folder);
    };
    if (auto prepared = prepare(); prepared.is_error()) {
        // A folder that could not even be made is named: the system's text alone says nothing of
        // where.
        if (fs::lstat(folder.string()).is_error())
            return prepared.release_error().with_context(
                fmt::format("Couldn't make the document lock folder {}", folder.string()));
        return prepared.release_error();
    }
    auto const file = folder / (document_id(document) + ".lock");
    if (auto const existing = fs::lstat(file.string()); existing.is_ok() && !S_ISREG(existing->st_mode))
        return Error("Invalid document lock file");
    auto descriptor = TRY(fs::open(file.string(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY, 0600));
    TRY(fs::flock(descriptor, fs::Wait::DontBlock).with_context(std::string(k_locked)));
    return shared_lock(file, std::move(descriptor));
}

Result<Session> Storage::open(stdfs::path const& document) const
{
    // Held from here on; every failure below drops it again.
    auto lock = TRY(acquire(document));

    auto const recovery = state_dir() / "recovery";
    for (auto const& folder : { state_dir(), recovery, state_dir() / "backups" }) {
        if (fs::stat(folder.string()).is_ok())
            TRY(check_private(folder));
    }

    tidy_temporaries(document);

    auto const own = recovery_path(document);
    if (fs::stat(own.string()).is_ok())
        return restore(document, own, std::move(lock));
    if (fs::stat(recovery.string()).is_error())
        return open_file(document, std::move(lock));

    std::optional<stdfs::path> found;
    for (auto const& name : TRY(fs::list_dir(recovery.string()))) {
        auto const journal = recovery / name;
        if (journal.extension() != ".json")
            continue;
        auto const status = TRY(fs::lstat(journal.string()));
        if (!S_ISREG(status.st_mode) || !TRY(refers_to(journal, document)))
            continue;
        if (found)
            return Error(
                "Multiple recovery journals refer to this file; preserve both and inspect them before opening");
        found = journal;
    }
    if (found)
        return restore(document, *found, std::move(lock));
    return open_file(document, std::move(lock));
}

void Storage::tidy_temporaries(stdfs::path const& document) const
{
    remove_stale_temporaries(document.parent_path());
    remove_stale_temporaries(state_dir());
    remove_stale_temporaries(state_dir() / "recovery");
    remove_stale_temporaries(history_dir(document));
    remove_stale_temporaries(backup_dir(document));
    remove_stale_temporaries(state_dir() / "checkpoints" / document_id(document));
}

Result<bool> Storage::refers_to(stdfs::path const& journal, stdfs::path const& document) const
{
    auto const file = TRY(fs::open(journal.string(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    auto head = fs::read_all(file, k_scan_bytes);
    // A read that fails counts as the end of the file.
    auto const text = utf::decode_lossy(head.is_ok() ? std::string_view(head.value()) : std::string_view());
    auto const literal = path_literal(text);
    if (!literal)
        return false;
    auto const named = TRY(json::read_strict(*literal));
    auto const resolved = path(stdfs::path(std::string(named.as_string())));
    return resolved.is_ok() && resolved.value() == document;
}

Result<Session> Storage::restore(stdfs::path const& document, stdfs::path const& journal_path, LockHandle lock) const
{
    auto const status = TRY(fs::lstat(journal_path.string()));
    if (!S_ISREG(status.st_mode) || static_cast<uint64_t>(status.st_size) > MAX_JOURNAL_BYTES)
        return Error("Invalid recovery journal");
    auto const file = TRY(fs::open(journal_path.string(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    auto const bytes = TRY(fs::read_all(file, MAX_JOURNAL_BYTES + 1));
    if (bytes.size() > MAX_JOURNAL_BYTES)
        return Error("Invalid recovery journal");
    auto journal
        = TRY(read_journal(bytes).with_context("Recovery journal is invalid; it has been preserved for inspection"));
    if (journal.format != 1 && journal.format != 2)
        return Error("Recovery journal identity mismatch");
    auto const own = recovery_path(document);
    bool const own_journal = journal_path == own;
    auto const named = TRY(path(stdfs::path(journal.path)));
    // The document's own journal names a new name beside it only while a rename is under way:
    // the rename records the session under the new path before the file moves, and only for a
    // file that holds what the session last saved. When the file never reached the new name, the
    // rename is undone and the session stays here.
    bool const unfinished_rename = own_journal && named != document && named.parent_path() == document.parent_path()
        && fs::lstat(named.string()).is_error() && journal.disk_hash
        && TRY(current_hash(document)) == journal.disk_hash;
    if (named != document && !unfinished_rename)
        return Error("Recovery journal identity mismatch");
    // A journal written under another document name keeps its history in that name's folder
    // until it is taken over (a rename interrupted after the folder moved has it here already).
    auto history = history_dir(document);
    if (!own_journal) {
        auto const left = state_dir() / "history" / journal_path.stem();
        if (fs::lstat(left.string()).is_ok())
            history = left;
    }

    auto restored = TRY(Document::from_bytes_scoped(document, std::move(journal.raw), m_root)
                            .with_context("Recovery document is invalid; it has been preserved"));
    auto const current = TRY(current_hash(document));
    Session session(std::move(restored));
    session.disk_hash = current == session.document.sha256() ? current : journal.disk_hash;
    session.undo = TRY(m_state.read_history_in(history, journal.undo, journal.undo_refs));
    session.redo = TRY(m_state.read_history_in(history, journal.redo, journal.redo_refs));
    session.undo_labels = std::move(journal.undo_labels);
    session.redo_labels = std::move(journal.redo_labels);
    session.receipts = std::move(journal.receipts);
    session.changes = std::move(journal.changes);
    session.revision = journal.revision;
    session.recovered = true;
    session.lock = std::move(lock);

    if (auto refreshed = refresh_clean(session); refreshed.is_error())
        session.refresh_error = refreshed.error().full_text();

    if (!own_journal) {
        // A journal left under another document name. Its history objects move to this
        // document's folder when it has none (else the journal below copies them there); then
        // this document's own journal is written, so that the state survives under one of the
        // two names whatever happens next, and only then is the old one set aside.
        auto const moved_to = history_dir(document);
        if (history != moved_to && fs::lstat(moved_to.string()).is_error()) {
            if (fs::rename(history.string(), moved_to.string()).is_ok())
                (void)sync_folder(moved_to.parent_path());
        }
        TRY(persist(session));
        auto migrated = journal_path;
        migrated.replace_extension("migrated");
        TRY(fs::rename(journal_path.string(), migrated.string()));
        TRY(sync_folder(migrated.parent_path()));
    } else if (unfinished_rename) {
        // The journal names this document again.
        TRY(persist(session));
    }
    return session;
}

Result<Session> Storage::open_file(stdfs::path const& document, LockHandle lock) const
{
    // The system's text alone ("No such file or directory") would not say which file it means.
    auto bytes = TRY(document::read_source(document).with_context(fmt::format("Couldn't open {}", document.string())));
    Session session(TRY(Document::from_bytes_scoped(document, std::move(bytes), m_root)));
    session.disk_hash = session.document.sha256();
    session.lock = std::move(lock);
    return session;
}

Result<bool> Storage::refresh_clean(Session& session) const
{
    if (session.dirty())
        return false;
    auto const& document_path = session.document.path();
    auto const current = TRY(m_disk_hashes.current(document_path));
    if (!current)
        return Error("File was removed outside the app; save a copy or restore it");
    if (*current == *session.disk_hash) {
        session.refresh_error.reset();
        return false;
    }

    auto bytes = TRY(
        document::read_source(document_path).with_context(fmt::format("Couldn't read {}", document_path.string())));
    auto fresh = TRY(Document::from_bytes_scoped(document_path, std::move(bytes), m_root));
    TRY(utf::validate(session.document.source()));
    Session reloaded = session;
    reloaded.push_undo_as(session.document.shared_source(), "disk", "Reload from disk");
    reloaded.document = std::move(fresh);
    reloaded.disk_hash = reloaded.document.sha256();
    reloaded.revision += 1;
    reloaded.refresh_error.reset();
    auto const request = json::Value::object({ { "actor", json::Value("disk") },
        { "label", json::Value("Reload from disk") }, { "method", json::Value("reload_document") } });
    reloaded.changes.push_back(review::change(session.document, reloaded.document, request, reloaded.revision));
    if (reloaded.changes.size() > MAX_CHANGES)
        reloaded.changes.erase(
            reloaded.changes.begin(), reloaded.changes.end() - static_cast<std::ptrdiff_t>(MAX_CHANGES));
    TRY(persist(reloaded));
    session = std::move(reloaded);
    return true;
}

}
