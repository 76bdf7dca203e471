/*
 * Tests saving, copying and renaming documents on a real file system, with faults injected into
 * chosen file system calls. A session is opened through Storage, edited in memory and passed to
 * save or rename; the tests then look at the file, its backups, the recovery state and the
 * session's own fields. Running through them is disk_hash, the hash of the text the session
 * believes is on disk: it follows a successful save and stays put on a failed one. The retention
 * tests call prune_backups directly on folders with chosen times and sizes.
 */
#include "document/document.h"
#include "document/native.h"
#include "foundation/fs.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "persistence/files.h"
#include "persistence/session.h"
#include "persistence/storage.h"
#include "support/documents.h"
#include "support/files.h"
#include "support/history.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using persistence::Session;
using persistence::Storage;
using test_documents::document_text;
using test_files::permissions;
using test_files::read_file;
using test_files::ScopedEnv;
using test_files::TempFolder;
using test_files::write_file;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

constexpr std::string_view k_disk_conflict = "Disk conflict: the file changed outside lumora; the working copy is "
                                             "preserved. Save a copy to a new path or inspect the external change";

// The document id is fixed, so repeated calls give the same text and a test can compare a file or
// a hash with a fresh call.
std::string native_text()
{
    return json::write_pretty(native::empty().with("documentId", json::Value("6f1c2a8e-0b7d-4c39-9a51-2e8f3d4b7c60")));
}

// Looks at one level only, and gives an empty set for a missing folder, so a check for no backups
// holds whether the folder was never made or is just empty.
std::set<std::string> names_in(stdfs::path const& folder)
{
    std::set<std::string> names;
    if (stdfs::exists(folder)) {
        for (auto const& entry : stdfs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
    }
    return names;
}

// Sets access and modification time alike to a whole second. Retention ranks backups by age, and
// files written in quick succession could not be told apart reliably without this.
void set_modified(stdfs::path const& path, time_t seconds)
{
    timespec const times[2] = { { seconds, 0 }, { seconds, 0 } };
    VERIFY(utimensat(AT_FDCWD, path.c_str(), times, 0) == 0);
}

// A workspace holding "deck.lumo" with the text of frame "a", document locks in a runtime folder
// of the test's own and an image cache that does not exist (no document has pins).
class SaveTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_storage.emplace(m_root);
        m_document = m_root / "deck.lumo";
        write_file(m_document, document_text("a"));
    }

    Storage const& storage() const { return *m_storage; }
    stdfs::path backups() const { return storage().backup_dir(m_document); }

    // Throws on failure because the fatal ASSERT macros need a function that returns void; the
    // test framework reports the exception as a failure of the running test.
    Session open(stdfs::path const& path) const
    {
        auto session = storage().open(path);
        if (session.is_error())
            throw std::runtime_error("open failed in test: " + session.error().full_text());
        return session.release_value();
    }

    // The session with the text of frame `id` in place, as an edit leaves it.
    static void edit(Session& session, std::string_view id)
    {
        // The undo entry takes the current source, so it must be pushed before the document is
        // replaced below. The file on disk is not touched, which leaves the session with unsaved
        // changes.
        session.push_undo_as(session.document.source(), "ui", "set_text");
        auto document = session.document.reparse(document_text(id));
        VERIFY(document.is_ok());
        session.document = document.release_value();
        session.revision += 1;
    }

    // Without a target the document is saved in place; with one, a copy is written there and the
    // session stays with its own file.
    json::Value save_ok(Session& session, std::optional<stdfs::path> const& target = std::nullopt) const
    {
        auto saved = storage().save(session, target);
        if (saved.is_error())
            throw std::runtime_error("save failed in test: " + saved.error().full_text());
        return saved.release_value();
    }

    // Members are built in this order and destroyed in reverse: the paths below are taken from the
    // folders above them, and the folders outlive the locks and the storage that use them.
    TempFolder m_temp { "lumora-save" };
    TempFolder m_runtime_folder { "lumora-save-runtime" };
    stdfs::path const m_root = m_temp.path();
    stdfs::path const m_runtime = m_runtime_folder.path();
    persistence::testing::LockFolder m_lock_folder { m_runtime / "tessary-document-locks" };
    ScopedEnv m_cache_env { "TESSARY_ASSET_CACHE", (m_runtime / "asset-cache").string() };
    // Filled in SetUp, by which time the lock folder and the cache variable are in place.
    std::optional<Storage> m_storage;
    stdfs::path m_document;
};

TEST_F(SaveTest, SavingAnUnchangedDocumentWritesNothing)
{
    auto session = open(m_document);
    // A real save puts a new file under the name and so changes the inode; the same inode
    // afterwards shows that nothing was written.
    auto const before = test_files::lstat_of(m_document);
    auto const result = save_ok(session);
    EXPECT_EQ(result,
        json::Value::object({ { "dirty", json::Value(false) }, { "noOp", json::Value(true) },
            { "path", json::Value(m_document.string()) }, { "revision", json::Value(0u) },
            { "sha256", json::Value(persistence::digest(document_text("a"))) } }));
    EXPECT_EQ(test_files::lstat_of(m_document).st_ino, before.st_ino);
    // Not even the state folder is made for a save with nothing to do.
    EXPECT_FALSE(stdfs::exists(storage().state_dir()));
}

TEST_F(SaveTest, FirstSaveWritesAPrivateFileWithoutBackup)
{
    auto const path = m_root / "new.lumo";
    // The document exists in memory only, so the session counts as dirty without any edit.
    auto document = Document::from_bytes_scoped(path, document_text("n"), m_root);
    ASSERT_THAT(document, IsOk());
    Session session(document.release_value());
    // An arbitrary number that must come back unchanged in the result: saving reports the revision
    // and does not advance it.
    session.revision = 3;
    ASSERT_TRUE(session.dirty());

    auto const result = save_ok(session);
    auto const sha = persistence::digest(document_text("n"));
    EXPECT_EQ(result,
        json::Value::object(
            { { "backupPath", json::Value() }, { "dirty", json::Value(false) }, { "path", json::Value(path.string()) },
                { "revision", json::Value(3u) }, { "sha256", json::Value(sha) }, { "warning", json::Value() } }));
    EXPECT_EQ(read_file(path), document_text("n"));
    EXPECT_EQ(permissions(path), 0600u);
    EXPECT_EQ(session.disk_hash, sha);
    // There was no earlier text to replace, hence no backup and an empty backupPath.
    EXPECT_THAT(names_in(storage().backup_dir(path)), IsEmpty());
}

TEST_F(SaveTest, SavesKeepABackupOfEachReplacedText)
{
    auto session = open(m_document);
    edit(session, "b");
    auto const first = save_ok(session);
    // A backup is named by the hash of the text it holds and ends in .pen even for a .lumo
    // document. The text saved here is the one being replaced, so the first save backs up "a", not
    // "b".
    auto const backup_a = backups() / (persistence::digest(document_text("a")) + ".pen");
    EXPECT_EQ(first,
        json::Value::object({ { "backupPath", json::Value(backup_a.string()) }, { "dirty", json::Value(false) },
            { "path", json::Value(m_document.string()) }, { "revision", json::Value(1u) },
            { "sha256", json::Value(persistence::digest(document_text("b"))) }, { "warning", json::Value() } }));
    EXPECT_EQ(read_file(m_document), document_text("b"));
    EXPECT_EQ(read_file(backup_a), document_text("a"));
    EXPECT_EQ(permissions(backup_a), 0600u);
    EXPECT_EQ(permissions(backups()), 0700u);
    EXPECT_EQ(session.disk_hash, persistence::digest(document_text("b")));
    EXPECT_EQ(session.revision, 1u);

    edit(session, "c");
    save_ok(session);
    EXPECT_THAT(names_in(backups()),
        UnorderedElementsAre(
            persistence::digest(document_text("a")) + ".pen", persistence::digest(document_text("b")) + ".pen"));

    // Back to "a": the text "c" it replaces gets its backup; then "b" again replaces "a", whose
    // backup already exists and is reused.
    edit(session, "a");
    save_ok(session);
    edit(session, "b");
    EXPECT_EQ(save_ok(session)["backupPath"], json::Value(backup_a.string()));
    // Four saves replaced the texts a, b, c and a again, which makes three different backups.
    EXPECT_EQ(names_in(backups()).size(), 3u);
    EXPECT_EQ(read_file(backup_a), document_text("a"));
}

TEST_F(SaveTest, RefusesToRelyOnATamperedBackup)
{
    auto session = open(m_document);
    edit(session, "b");
    save_ok(session);
    // Going back to "a" puts that text on disk again, so the next save has to back up "a" and
    // finds the altered file under its name.
    edit(session, "a");
    save_ok(session);
    auto const backup_a = backups() / (persistence::digest(document_text("a")) + ".pen");
    write_file(backup_a, "tampered");

    edit(session, "c");
    auto const disk_hash = session.disk_hash;
    // The existing backup is checked by content and not just by name; on a mismatch the save stops
    // before the document is replaced, as the old text below shows.
    EXPECT_THAT(storage().save(session), FailsWith("Backup hash mismatch; refusing save"));
    EXPECT_EQ(read_file(m_document), document_text("a"));
    EXPECT_EQ(session.disk_hash, disk_hash);
}

TEST_F(SaveTest, NeverOverwritesAnOutsideChange)
{
    struct Case {
        std::string name;
        bool edited;
        std::optional<std::string> outside; // nothing: the file is deleted
    };
    // The first case has nothing to save and is still refused, so the file is compared with what
    // the session knows even when the session is clean.
    Case const cases[] = {
        { "a clean session, file rewritten", false, document_text("outside") },
        { "unsaved changes, file rewritten", true, document_text("outside") },
        { "unsaved changes, file deleted", true, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the file back for each case, since the previous one rewrote or deleted it.
        write_file(m_document, document_text("a"));
        auto session = open(m_document);
        if (c.edited)
            edit(session, "b");
        auto const text = session.document.source();
        if (c.outside)
            write_file(m_document, *c.outside);
        else
            stdfs::remove(m_document);

        EXPECT_THAT(storage().save(session), FailsWith(k_disk_conflict));
        EXPECT_EQ(stdfs::exists(m_document), c.outside.has_value());
        if (c.outside) {
            EXPECT_EQ(read_file(m_document), *c.outside);
        }
        EXPECT_EQ(session.document.source(), text);
        EXPECT_EQ(session.disk_hash, persistence::digest(document_text("a")));
        // The conflict is found before any backup is attempted, so the state folder does not come
        // into being.
        EXPECT_FALSE(stdfs::exists(storage().state_dir()));
    }
}

TEST_F(SaveTest, RefusesFilesWithHardLinksOrWithoutWritePermission)
{
    struct Case {
        std::string name;
        std::string file;
        bool linked;
        mode_t mode;
        std::string_view error;
    };
    Case const cases[] = {
        { "a second hard link", "linked.lumo", true, 0600,
            "This file has hard links; save a copy to preserve their identity" },
        { "no write bit", "read-only.lumo", false, 0444, "The source file is read only" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a file of its own, because the extra link and the mode stay behind when it
        // ends.
        auto const path = m_root / c.file;
        write_file(path, document_text("a"));
        auto session = open(path);
        edit(session, "b");
        // The link and the mode are applied after opening and editing, so it is the save that has
        // to notice them.
        if (c.linked)
            stdfs::create_hard_link(path, m_root / "other.lumo");
        stdfs::permissions(path, static_cast<stdfs::perms>(c.mode));

        EXPECT_THAT(storage().save(session), FailsWith(c.error));
        EXPECT_EQ(read_file(path), document_text("a"));
        EXPECT_EQ(permissions(path), c.mode);
        EXPECT_THAT(names_in(storage().backup_dir(path)), IsEmpty());
    }
}

TEST_F(SaveTest, KeepsTheFilesModeAndExtendedAttributes)
{
    stdfs::permissions(m_document, static_cast<stdfs::perms>(0640));
    // Some file systems refuse user attributes. The answer is kept so that the checks of inode and
    // mode still run there, and only the attribute check is skipped.
    bool const xattrs = setxattr(m_document.c_str(), "user.lumora.tag", "blue", 4, 0) == 0;
    auto session = open(m_document);
    edit(session, "b");
    auto const inode = test_files::inode(m_document);
    save_ok(session);

    // The save replaces the file with a new one, so the mode and the attributes survive only
    // because they are carried over to it.
    EXPECT_NE(test_files::inode(m_document), inode);
    EXPECT_EQ(permissions(m_document), 0640u);
    if (!xattrs)
        GTEST_SKIP() << "the test folder's file system refuses user extended attributes";
    char value[16] = {};
    auto const length = getxattr(m_document.c_str(), "user.lumora.tag", value, sizeof value);
    // The value has no terminating zero, so the returned length bounds it. A failed call returns
    // -1, which becomes an empty string and a plain mismatch instead of a huge size.
    EXPECT_EQ(std::string(value, length > 0 ? static_cast<size_t>(length) : 0), "blue");
}

TEST_F(SaveTest, RefusesTargetsThatAreNotResolvedPaths)
{
    stdfs::create_directory(m_root / "sub");
    struct Case {
        std::string name;
        stdfs::path target;
        std::string_view error;
    };
    // The byte 0xff never occurs in valid UTF-8. The path through sub/.. leads to the very
    // document that is open, yet it is refused because it is not written in resolved form.
    Case const cases[] = {
        { "not UTF-8", m_root / "bad\xff.lumo", "Non-UTF8 document path" },
        { "relative", "deck.lumo", "Document path changed" },
        { "through a parent that goes back up", m_root / "sub" / ".." / "deck.lumo", "Document path changed" },
        { "not a document name", m_root / "deck.txt", "Document paths must end in .lumo, .varn or .pen" },
    };
    auto session = open(m_document);
    edit(session, "b");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(storage().save(session, c.target), FailsWith(c.error));
    }
    EXPECT_EQ(read_file(m_document), document_text("a"));
    // The refused targets left no file behind, not even a temporary one.
    EXPECT_THAT(names_in(m_root), UnorderedElementsAre("deck.lumo", "sub"));
}

TEST_F(SaveTest, ASaveThatFailedAfterPublishingIsNotTakenForAnOutsideChange)
{
    auto session = open(m_document);
    // Makes the state folder ahead of time so that its own flushes do not shift the count: the
    // fifth flush below has to be that of the document's folder.
    ASSERT_THAT(storage().ensure_state(), IsOk());
    edit(session, "b");
    {
        // The flushes: the backup's data and folder, the document's data, its data again with its
        // mode, and then its folder.
        fs::testing::FailAt fail(5, EIO, fs::Op::Fsync);
        EXPECT_THAT(storage().save(session), FailsWith("Input/output error"));
        ASSERT_TRUE(fail.fired());
    }
    // The new file already had its name when the flush failed, so the disk holds "b" while the
    // session still records the hash of "a".
    EXPECT_EQ(read_file(m_document), document_text("b"));
    EXPECT_EQ(session.disk_hash, persistence::digest(document_text("a")));

    auto const result = save_ok(session);
    // The text on disk equals the session's own, so the save adopts its hash and reports nothing
    // to write instead of a conflict.
    EXPECT_EQ(result["noOp"], json::Value(true));
    EXPECT_EQ(session.disk_hash, persistence::digest(document_text("b")));
    edit(session, "c");
    save_ok(session);
    EXPECT_EQ(read_file(m_document), document_text("c"));
}

TEST_F(SaveTest, AFailureAtAnyFileSystemCallLeavesAWholeFile)
{
    // Opened once and copied for each round, so every round begins with the same clean session on
    // text "a".
    auto const opened = open(m_document);
    // The loop has no bound of its own: nth grows until a save finishes before reaching the nth
    // call. If a save makes N calls, rounds 1 to N each break one of them and round N + 1 runs
    // undisturbed and ends the loop.
    for (size_t nth = 1;; ++nth) {
        SCOPED_TRACE(fmt::format("call {}", nth));
        write_file(m_document, document_text("a"));
        // Without the state folder each round also creates it anew, so failures during its
        // creation are covered too.
        stdfs::remove_all(storage().state_dir());
        auto session = opened;
        edit(session, "b");

        // Starts as an error so that the variable can be declared outside the inner block and an
        // unassigned result could not pass for success.
        Result<json::Value> saved = Error("not run");
        bool fired = false;
        {
            fs::testing::FailAt fail(nth, EIO);
            saved = storage().save(session);
            // Read while the injector still exists; the block then ends it, so the checks and the
            // second save below run without faults.
            fired = fail.fired();
        }
        if (!fired) {
            EXPECT_THAT(saved, IsOk());
            break;
        }
        auto const text = read_file(m_document);
        if (saved.is_ok()) {
            // Only the removal of an already published temporary name may fail unseen.
            EXPECT_EQ(text, document_text("b"));
        } else if (text == document_text("b")) {
            // Failed after the new file took its name: the next save sees its own work.
            EXPECT_EQ(session.disk_hash, persistence::digest(document_text("a")));
            EXPECT_THAT(storage().save(session), IsOk());
            EXPECT_EQ(session.disk_hash, persistence::digest(document_text("b")));
        } else {
            EXPECT_EQ(text, document_text("a"));
            EXPECT_EQ(session.disk_hash, persistence::digest(document_text("a")));
        }
        // Whatever call failed, the temporary file beside the document must be gone.
        for (auto const& name : names_in(m_root))
            EXPECT_FALSE(name.ends_with(".tmp")) << name;
    }
}

TEST_F(SaveTest, RetentionKeepsTheNewestTwentyBackups)
{
    auto const folder = m_root / "backups";
    stdfs::create_directory(folder);
    // Files 00 to 24 are one second apart, 00 the oldest. Twenty may stay, so 00 to 04 go and 05
    // to 24 remain. At 1 KiB each they are far below the size limit, which leaves the count to
    // decide.
    for (int i = 0; i < 25; ++i) {
        auto const path = folder / fmt::format("{:02}.pen", i);
        write_file(path, std::string(1024, 'x'));
        set_modified(path, 1'700'000'000 + i);
    }
    // Neither other extensions nor folders count or go.
    write_file(folder / "notes.txt", "x");
    write_file(folder / "upper.PEN", "x");
    stdfs::create_directory(folder / "dir.pen");
    // Makes this the oldest file in the folder, so it would be the first to go if retention looked
    // at it.
    set_modified(folder / "notes.txt", 1);

    ASSERT_THAT(persistence::prune_backups(folder), IsOk());
    std::set<std::string> expected = { "notes.txt", "upper.PEN", "dir.pen" };
    for (int i = 5; i < 25; ++i)
        expected.insert(fmt::format("{:02}.pen", i));
    EXPECT_EQ(names_in(folder), expected);
}

TEST_F(SaveTest, RetentionKeepsAtMost128MiBOfBackups)
{
    auto const folder = m_root / "backups";
    stdfs::create_directory(folder);
    // Six files of 30 MiB make 180 MiB. Counting from the newest, four come to 120 MiB and a fifth
    // would make 150 MiB, above the 128 MiB limit, so 0.pen and 1.pen go although six is well
    // within the count.
    for (int i = 0; i < 6; ++i) {
        auto const path = folder / fmt::format("{}.pen", i);
        write_file(path, "");
        // Sparse: 30 MiB of size, no blocks.
        stdfs::resize_file(path, 30u << 20);
        // Set last, because writing and resizing both update the modification time.
        set_modified(path, 1'700'000'000 + i);
    }
    ASSERT_THAT(persistence::prune_backups(folder), IsOk());
    EXPECT_THAT(names_in(folder), UnorderedElementsAre("2.pen", "3.pen", "4.pen", "5.pen"));
}

TEST_F(SaveTest, RetentionOfAMissingFolderDoesNothing)
{
    EXPECT_THAT(persistence::prune_backups(m_root / "missing"), IsOk());
}

TEST_F(SaveTest, ARetentionFailureBecomesTheSavesWarning)
{
    // These two saves leave backups of "a" and "b"; with the nineteen files added below that makes
    // one more than the twenty retention keeps.
    auto session = open(m_document);
    edit(session, "b");
    save_ok(session);
    edit(session, "a");
    save_ok(session);
    // 21 backups, the older reused by the next save: retention must delete one.
    for (int i = 0; i < 19; ++i) {
        auto const path = backups() / fmt::format("old-{}.pen", i);
        write_file(path, "x");
        // Times close to the epoch make these older than the two real backups, so one of them is
        // due for deletion.
        set_modified(path, 1'000 + i);
    }

    edit(session, "b");
    // Only unlink calls fail, and they go on failing, so the document itself can still be written
    // and renamed into place while retention cannot delete anything.
    fs::testing::FailAt fail(1, EIO, fs::Op::Unlink, fs::testing::Repeat::Persist);
    auto const result = save_ok(session);
    // The document is saved by the time retention runs, so its failure is reported as text in a
    // successful result and the session is no longer dirty.
    EXPECT_EQ(result["warning"], json::Value("Saved; backup retention could not finish: Input/output error"));
    EXPECT_EQ(read_file(m_document), document_text("b"));
    EXPECT_FALSE(session.dirty());
}

TEST_F(SaveTest, ASaveCopyOfANativeDocumentGetsANewIdentity)
{
    write_file(m_document, native_text());
    auto session = open(m_document);
    // Kept from before the save, so that the copy's lineage is compared with the document as it
    // was opened.
    auto const original = session.document.value();
    auto const target = m_root / "copy.lumo";

    auto const result = save_ok(session, target);
    auto const bytes = read_file(target);
    EXPECT_EQ(result,
        json::Value::object({ { "dirty", json::Value(false) }, { "path", json::Value(target.string()) },
            { "revision", json::Value(0u) }, { "savedCopy", json::Value(true) },
            { "sha256", json::Value(persistence::digest(bytes)) } }));
    // The copy carries a new id and a lineage, so its bytes and its hash cannot equal the
    // session's.
    EXPECT_NE(persistence::digest(bytes), session.document.sha256());
    EXPECT_EQ(permissions(target), 0600u);

    auto const copy = json::read_strict(bytes);
    ASSERT_THAT(copy, IsOk());
    EXPECT_NE(copy.value()["documentId"], original["documentId"]);
    EXPECT_EQ(copy.value()["lineage"],
        json::Value::object({ { "parentContentHash", json::Value(native::content_hash(original).value()) },
            { "parentDocumentId", original["documentId"] } }));
    EXPECT_THAT(native::validate(copy.value()), IsOk());

    // Saving a copy does not move the session: path, text and disk_hash still belong to the first
    // file.
    EXPECT_EQ(session.document.path(), m_document);
    EXPECT_EQ(session.document.source(), native_text());
    EXPECT_EQ(session.disk_hash, persistence::digest(native_text()));
    EXPECT_EQ(read_file(m_document), native_text());
    // The copy's lock was let go.
    EXPECT_THAT(Storage::acquire(target), IsOk());
}

TEST_F(SaveTest, ASaveCopyKeepsOtherBytesAndTheSessionsUnsavedState)
{
    auto session = open(m_document);
    edit(session, "b");
    auto const target = m_root / "copy.lumo";
    auto const result = save_ok(session, target);
    // This text is copied byte for byte, unlike the native document of the previous test, which is
    // rewritten with a new id.
    EXPECT_EQ(read_file(target), document_text("b"));
    // The session's own file still holds "a", so the edit remains unsaved even though the copy
    // contains it.
    EXPECT_EQ(result["dirty"], json::Value(true));
    EXPECT_EQ(result["revision"], json::Value(1u));
    EXPECT_TRUE(session.dirty());
    EXPECT_EQ(read_file(m_document), document_text("a"));
}

TEST_F(SaveTest, ASaveCopyNeverReplacesAFile)
{
    auto session = open(m_document);
    write_file(m_root / "taken.lumo", "mine");
    EXPECT_THAT(storage().save(session, m_root / "taken.lumo"),
        FailsWith("Save-copy destination already exists; choose a new path"));
    EXPECT_EQ(read_file(m_root / "taken.lumo"), "mine");
}

TEST_F(SaveTest, RenameMovesTheFileAndItsStateToTheNewName)
{
    auto session = open(m_document);
    edit(session, "b");
    save_ok(session);
    edit(session, "c");
    // Writes the unsaved state to disk: a recovery journal with text "c" and a history folder with
    // two undo entries, for "a" and "b". The rename has to take both along.
    ASSERT_THAT(storage().persist(session), IsOk());
    auto const old_backups = names_in(backups());
    auto const old_lock = session.lock;
    auto const target = m_root / "renamed.lumo";
    auto const inode = test_files::inode(m_document);

    ASSERT_THAT(storage().rename(session, target), IsOk());
    EXPECT_FALSE(stdfs::exists(m_document));
    // The same inode shows that the file was moved and not copied.
    EXPECT_EQ(test_files::inode(target), inode);
    // Renaming does not save: the file keeps "b" while the session goes on with "c".
    EXPECT_EQ(read_file(target), document_text("b"));
    EXPECT_EQ(session.document.path(), target);
    EXPECT_EQ(session.document.source(), document_text("c"));
    EXPECT_EQ(session.revision, 2u);
    EXPECT_TRUE(session.dirty());
    EXPECT_NE(session.lock, old_lock);
    // The session now holds the lock of the new name, so nobody else can take it.
    EXPECT_THAT(Storage::acquire(target), testing::Not(IsOk()));

    EXPECT_FALSE(stdfs::exists(storage().recovery_path(m_document)));
    EXPECT_FALSE(stdfs::exists(storage().history_dir(m_document)));
    EXPECT_TRUE(stdfs::exists(storage().recovery_path(target)));
    EXPECT_EQ(names_in(storage().history_dir(target)).size(), 2u);
    // Backups stay under the old name and are not carried over, unlike the journal and the
    // history.
    EXPECT_EQ(names_in(backups()), old_backups);
    EXPECT_THAT(names_in(storage().backup_dir(target)), IsEmpty());

    // The state found under the new name is the session's.
    session = Session(session.document);
    // Replacing the session with one made from the document alone drops the lock it held, so this
    // open can take it and has to rely on the state on disk.
    auto reopened = open(target);
    EXPECT_TRUE(reopened.recovered);
    EXPECT_EQ(reopened.document.source(), document_text("c"));
    EXPECT_EQ(reopened.revision, 2u);
}

TEST_F(SaveTest, RenameRefusals)
{
    stdfs::create_directory(m_root / "sub");
    write_file(m_root / "taken.lumo", "mine");
    auto const never_saved = [&] {
        auto document = Document::from_bytes_scoped(m_root / "draft.lumo", document_text("d"), m_root);
        VERIFY(document.is_ok());
        return Session(document.release_value());
    };
    struct Case {
        std::string name;
        // A function instead of a ready session, so that each is opened in its own turn; two cases
        // open the same document, and the lock of the earlier session must be gone by then.
        std::function<Session()> session;
        stdfs::path target;
        std::string_view error;
    };
    Case const cases[] = {
        { "into another folder", [&] { return open(m_document); }, m_root / "sub" / "deck.lumo",
            "Rename keeps a document in its folder. Use Save As to put a copy somewhere else" },
        { "onto an existing name", [&] { return open(m_document); }, m_root / "taken.lumo",
            "A document with that name already exists" },
        { "never saved", never_saved, m_root / "named.lumo", "Save the document before you rename it" },
        { "changed outside",
            [&] {
                // The rewrite comes after opening, which leaves the session with a hash that no
                // longer matches the file.
                auto session = open(m_document);
                write_file(m_document, document_text("outside"));
                return session;
            },
            m_root / "named.lumo", "The file changed outside lumora. Reload it or save a copy before you rename it" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = c.session();
        auto const path = session.document.path();
        EXPECT_THAT(storage().rename(session, c.target), FailsWith(c.error));
        EXPECT_EQ(session.document.path(), path);
        EXPECT_EQ(read_file(m_root / "taken.lumo"), "mine");
        EXPECT_FALSE(stdfs::exists(m_root / "named.lumo"));
        // Restores the text in case the session's function rewrote it, so that the order of the
        // cases does not matter.
        write_file(m_document, document_text("a"));
    }
}

TEST_F(SaveTest, RenameNeverReplacesAFileThatAppearsMeanwhile)
{
    auto session = open(m_document);
    auto const target = m_root / "renamed.lumo";
    // The rename itself meets the new name (the first rename is that of the journal recording
    // the new name).
    fs::testing::FailAt appeared(2, EEXIST, fs::Op::Rename);
    EXPECT_THAT(storage().rename(session, target), FailsWith("A document with that name already exists"));
    EXPECT_EQ(session.document.path(), m_document);
    EXPECT_EQ(read_file(m_document), document_text("a"));
    // The lock on the new name was taken for the attempt and has to be free again after the
    // refusal.
    EXPECT_THAT(Storage::acquire(target), IsOk());
}

TEST_F(SaveTest, RenameWorksWhereTheFileSystemRefusesTheNoReplaceFlag)
{
    auto session = open(m_document);
    auto const target = m_root / "renamed.lumo";
    auto const inode = test_files::inode(m_document);
    // Fails the second rename, that of the document itself, with the error for an unsupported
    // flag; the rename must then succeed by another way.
    fs::testing::FailAt refused(2, EINVAL, fs::Op::Rename);
    ASSERT_THAT(storage().rename(session, target), IsOk());
    EXPECT_FALSE(stdfs::exists(m_document));
    EXPECT_EQ(test_files::inode(target), inode);
    // One link and no old name: the other way may not leave the file reachable under two names.
    EXPECT_EQ(test_files::lstat_of(target).st_nlink, 1u);
    EXPECT_EQ(session.document.path(), target);
}

TEST_F(SaveTest, ARenameWhoseJournalFailsPutsTheFileBack)
{
    auto session = open(m_document);
    edit(session, "b");
    ASSERT_THAT(storage().persist(session), IsOk());
    // Kept to show that a failed rename leaves the old name's journal unchanged to the byte.
    auto const journal = read_file(storage().recovery_path(m_document));
    // Loosened after the journal was written, so that persist succeeds and the rename is what
    // meets the wrong mode.
    stdfs::permissions(storage().state_dir(), static_cast<stdfs::perms>(0755));
    auto const target = m_root / "renamed.lumo";

    EXPECT_THAT(storage().rename(session, target),
        FailsWith(fmt::format("{} must be a user-owned directory with mode 0700", storage().state_dir().string())));
    // The edit to "b" was persisted but never saved, so the file put back still holds "a".
    EXPECT_EQ(read_file(m_document), document_text("a"));
    EXPECT_FALSE(stdfs::exists(target));
    EXPECT_EQ(session.document.path(), m_document);
    EXPECT_EQ(session.document.source(), document_text("b"));
    EXPECT_EQ(read_file(storage().recovery_path(m_document)), journal);
    EXPECT_THAT(Storage::acquire(target), IsOk());
}

TEST_F(SaveTest, ARenameThatFailsAtAnyCallKeepsTheOldName)
{
    auto const target = m_root / "renamed.lumo";
    // Works like the loop over save: each round fails one call further on, until a rename finishes
    // without reaching the nth call.
    for (size_t nth = 1;; ++nth) {
        SCOPED_TRACE(fmt::format("call {}", nth));
        // A round whose failure was passed over has left a finished rename, and the target must be
        // free for the next; removing a missing file is no error.
        stdfs::remove(target);
        write_file(m_document, document_text("a"));
        stdfs::remove_all(storage().state_dir());
        // Opened anew in each round, which works because the previous round's session, and its
        // lock with it, is gone by now.
        auto session = open(m_document);
        edit(session, "b");
        ASSERT_THAT(storage().persist(session), IsOk());
        Result<void> renamed;
        {
            fs::testing::FailAt fail(nth, EIO);
            renamed = storage().rename(session, target);
            if (!fail.fired()) {
                ASSERT_THAT(renamed, IsOk());
                // Leaves the loop with the finished rename on disk, which the checks after the
                // loop examine.
                break;
            }
        }
        // A failure the rename may pass over (a tidying step) leaves a finished rename.
        if (renamed.is_ok()) {
            EXPECT_FALSE(stdfs::exists(m_document));
            EXPECT_TRUE(stdfs::exists(storage().recovery_path(target)));
            continue;
        }
        // The file, the session and the journal keep the old name; nothing is left under the
        // new one, and the old name's journal restores the session.
        EXPECT_EQ(read_file(m_document), document_text("a"));
        EXPECT_FALSE(stdfs::exists(target));
        EXPECT_EQ(session.document.path(), m_document);
        EXPECT_FALSE(stdfs::exists(storage().recovery_path(target)));
        EXPECT_FALSE(stdfs::exists(storage().history_dir(target)));
        // Gives up the lock and the in-memory undo list, so that the open below restores both text
        // and undo from the journal.
        session = Session(session.document);
        auto const reopened = open(m_document);
        EXPECT_TRUE(reopened.recovered);
        EXPECT_EQ(reopened.document.source(), document_text("b"));
        // The undo list comes back too: its one entry is the text from before the edit.
        EXPECT_THAT(test_history::texts_of(reopened.undo), ElementsAre(document_text("a")));
    }
    // The undisturbed rename moved the file with its saved text "a", and no journal or history is
    // left under the old name.
    EXPECT_EQ(read_file(target), document_text("a"));
    EXPECT_FALSE(stdfs::exists(storage().recovery_path(m_document)));
    EXPECT_FALSE(stdfs::exists(storage().history_dir(m_document)));
}

}
