/*
 * Exercises document storage against real folders, real file locks and forked processes: how a
 * requested path becomes a workspace path, how one holder at a time gets a document's lock, and
 * how a journal in the state folder brings back a session whose process ended. The fixture gives
 * each of its tests a workspace and a lock folder of its own; a test puts state on disk by hand or
 * through edited() and persist(), opens the document, then compares the session, the error text
 * and the files left behind. An open session holds its document's lock, so many tests wrap a
 * session in a block that ends before the next open. Tests that run a table of cases over journals
 * clear the state folder first in each round, so that no case feeds the next.
 */
#include "document/document.h"
#include "foundation/fs.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "persistence/files.h"
#include "persistence/journal.h"
#include "persistence/session.h"
#include "persistence/storage.h"
#include "support/documents.h"
#include "support/files.h"
#include "support/history.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawnp so that
// the started program gets this process's environment.
extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using persistence::Journal;
using persistence::Session;
using persistence::Storage;
using test_documents::document_text;
using test_files::permissions;
using test_files::read_file;
using test_files::ScopedEnv;
using test_files::system_text;
using test_files::TempFolder;
using test_files::write_file;
using test_history::label;
using test_history::texts_of;
using testing::ElementsAre;
using testing::IsEmpty;

// The tail is the Linux text for EAGAIN, spelled out and not taken from system_text(), so
// comparisons with it hold where the C library words that error the same way.
constexpr std::string_view k_locked
    = "This document is owned by another lumora service; connect both clients to that service's socket: "
      "Resource temporarily unavailable";

// Takes the expected message from the parser itself, so the tests check that storage passes a
// parse error on whole without repeating its wording. The bytes must fail to parse, or VERIFY
// stops the test. The path and root are made up, so the text can match that of a real file as long
// as the message doesn't name the path.
std::string parse_error(std::string_view bytes)
{
    auto const parsed = Document::parse_scoped("/w/x.lumo", std::string(bytes), "/w");
    VERIFY(parsed.is_error());
    return parsed.error().full_text();
}

// A workspace with one document file "deck.lumo", and document locks in a private folder of the
// test's own (the runtime folder), so that tests never meet each other's locks.
class StorageTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_storage.emplace(m_root);
        m_document = m_root / "deck.lumo";
        write_file(m_document, document_text("a"));
    }

    Storage const& storage() const { return *m_storage; }
    // The fixture doesn't make this folder. Tests use its absence to show that an open or a
    // refresh wrote nothing, and call ensure_state() when they need it.
    stdfs::path state() const { return m_root / ".tessary"; }
    stdfs::path recovery() const { return state() / "recovery"; }

    // A gtest ASSERT can't return from a function with a result, so a failed open throws and gtest
    // reports that as the failure of the running test. The caller receives the session together
    // with its lock, and the document stays locked while that session lives.
    Session open_ok(stdfs::path const& path) const
    {
        auto session = storage().open(path);
        if (session.is_error())
            throw std::runtime_error("open failed in test: " + session.error().full_text());
        return session.release_value();
    }

    // A session changed the way the workspace changes one: old text on the undo stack, new text
    // in place, one more revision, a receipt and a change summary.
    Session edited(Session const& session, std::string_view id) const
    {
        Session copy = session;
        // The old text must go on the undo stack before the document is replaced below, since
        // source() would give the new text afterwards.
        copy.push_undo_as(copy.document.source(), "ui", "set_text");
        auto document = copy.document.reparse(document_text(id));
        VERIFY(document.is_ok());
        copy.document = document.release_value();
        // Raised before the receipt and the change are made, because both carry the new number: a
        // session at revision 0 gets key-1 and revision 1, and editing the result gives key-2 and
        // revision 2. The disk hash is left alone, so a changed text makes the session one with
        // unsaved changes.
        copy.revision += 1;
        copy.receipt(fmt::format("key-{}", copy.revision), "fp", json::Value::object({ { "ok", json::Value(true) } }));
        copy.append_change(json::Value::object({ { "revision", json::Value(copy.revision) } }));
        return copy;
    }

    // Whether another open of the lock file could take the lock now.
    bool lock_is_free(stdfs::path const& document) const { return Storage::acquire(document).is_ok(); }

    // Builds a journal that can't be mistaken for a fresh open: revision 4 against 0, and one undo
    // text against none. The undo text is put inline and no history reference is set, so a test
    // that wants references adds them itself.
    Journal journal_naming(stdfs::path const& document, std::string_view id) const
    {
        Journal journal;
        journal.path = document.string();
        journal.raw = document_text(id);
        journal.revision = 4;
        journal.undo = { document_text("undone") };
        journal.undo_labels = { label("ui", "Edit") };
        return journal;
    }

    // Members are initialised in the order they are declared, so the two folders must stay ahead
    // of the paths read from them, and the runtime path ahead of the lock folder built on it.
    // Destruction runs the other way round, so the folders go last.
    TempFolder m_temp { "lumora-storage" };
    TempFolder m_runtime_folder { "lumora-runtime" };
    // Tests compare this path with what path() resolves, so it has to be free of symlinks already,
    // or equal locations would compare as different.
    stdfs::path const m_root = m_temp.path();
    stdfs::path const m_runtime = m_runtime_folder.path();
    // Puts lock_folder() at this path in place of the one in the user's home. The folder isn't
    // made here: the first acquire makes it, with mode 0700.
    persistence::testing::LockFolder m_lock_folder { m_runtime / "tessary-document-locks" };
    // Empty until SetUp runs. storage() dereferences it without a check, so no member initialiser
    // may call it.
    std::optional<Storage> m_storage;
    stdfs::path m_document;
};

// Just the parent has to exist: it is resolved to its physical location and the requested file
// name is put back on it. So link/new.pen becomes real/new.pen although no such file is there yet.
TEST_F(StorageTest, ResolvesRequestedPaths)
{
    stdfs::create_directories(m_root / "real");
    stdfs::create_directory_symlink(m_root / "real", m_root / "link");
    write_file(m_root / "real" / "inside.varn", document_text("a"));
    // Samples are the exception to the rule, tested below, that documents in the state folder are
    // refused. The folder has to be made because a missing parent is an error of its own.
    stdfs::create_directories(state() / "samples");
    write_file(m_root / "UPPER.PEN", document_text("a"));

    struct Case {
        std::string name;
        stdfs::path requested;
        stdfs::path expected;
    };
    Case const cases[] = {
        { "relative to the root", "deck.lumo", m_root / "deck.lumo" },
        { "absolute", m_root / "deck.lumo", m_root / "deck.lumo" },
        { "a document that does not exist yet", "new.lumo", m_root / "new.lumo" },
        { "through a parent that goes back up", "real/../deck.lumo", m_root / "deck.lumo" },
        { "an existing file through a linked folder", "link/inside.varn", m_root / "real" / "inside.varn" },
        { "a new file through a linked folder", "link/new.pen", m_root / "real" / "new.pen" },
        { "an extension in upper case", "UPPER.PEN", m_root / "UPPER.PEN" },
        { "a sample in the state folder", ".tessary/samples/sample.lumo", state() / "samples" / "sample.lumo" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const resolved = storage().path(c.requested);
        // value() may be read only from a success, hence an ASSERT here. It returns from the whole
        // test, so a failure also skips the cases after it.
        ASSERT_THAT(resolved, IsOk());
        EXPECT_EQ(resolved.value(), c.expected);
    }
}

TEST_F(StorageTest, RefusesPathsThatAreNoWorkspaceDocument)
{
    // A real folder outside the root, so that the parent exists in the cases that lead there and
    // the workspace boundary is what refuses them.
    TempFolder const outside_folder { "lumora-outside" };
    auto const outside = outside_folder.path().string();
    stdfs::create_directory_symlink(outside, m_root / "out");
    stdfs::create_directories(recovery());
    stdfs::create_directory(m_root / "folder.lumo");
    // The link leads to a valid document inside the workspace and is refused all the same: links
    // are followed in the parent, not in the last part of the path.
    stdfs::create_symlink(m_document, m_root / "alias.lumo");
    // Opening a pipe for reading normally waits for a writer, so its type has to be found out
    // without such an open.
    VERIFY(mkfifo((m_root / "pipe.lumo").c_str(), 0600) == 0);

    struct Case {
        std::string name;
        stdfs::path requested;
        std::string error;
    };
    // The name .lumo has no extension for std::filesystem, because a leading dot that is the
    // name's only dot belongs to the stem. The string with a NUL needs its length spelled out: 3
    // bytes for sub, 1 for the NUL and 10 for /deck.lumo make 14. Without it the string would end
    // after sub and fail on the extension instead.
    Case const cases[] = {
        { "another extension", "notes.txt", "Document paths must end in .lumo, .varn or .pen" },
        { "no extension", "deck", "Document paths must end in .lumo, .varn or .pen" },
        { "only a dot name", ".lumo", "Document paths must end in .lumo, .varn or .pen" },
        { "a missing parent", "missing/deck.lumo", "Document parent directory must exist: " + system_text(ENOENT) },
        { "a NUL byte in the path", std::string("sub\0/deck.lumo", 14),
            "Document parent directory must exist: " + system_text(EINVAL) },
        { "above the root", "../deck.lumo", "Document is outside the allowed workspace" },
        { "an absolute path elsewhere", stdfs::path(outside) / "deck.lumo",
            "Document is outside the allowed workspace" },
        { "a linked folder leading out", "out/deck.lumo", "Document is outside the allowed workspace" },
        { "the state folder", ".tessary/deck.lumo",
            "Application recovery and backup files cannot be edited as workspace documents" },
        { "the recovery folder", ".tessary/recovery/deck.lumo",
            "Application recovery and backup files cannot be edited as workspace documents" },
        { "a folder", "folder.lumo", "Document must be a regular file, not a symlink" },
        { "a link", "alias.lumo", "Document must be a regular file, not a symlink" },
        { "a pipe", "pipe.lumo", "Document must be a regular file, not a symlink" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(storage().path(c.requested), FailsWith(c.error));
    }

    // Without any parent at all (a store without a root): nothing to resolve against.
    EXPECT_THAT(Storage("").path("deck.lumo"), FailsWith("Document needs a parent directory"));
}

TEST_F(StorageTest, ReportsWhenThePhysicalPathIsUnavailable)
{
    for (auto const op : { fs::Op::Open, fs::Op::Readlink }) {
        SCOPED_TRACE(fs::op_name(op));
        // Resolving the physical path takes both an open and a readlink, and a failure of either
        // must give the same message. The fault strikes the first call of the given kind and is
        // scoped to this round, so the next kind starts afresh.
        fs::testing::FailAt fail(1, EIO, op);
        EXPECT_THAT(storage().path("deck.lumo"), FailsWith("Resolve physical document path: " + system_text(EIO)));
    }
}

TEST_F(StorageTest, LocksADocumentForOneHolder)
{
    auto acquired = Storage::acquire(m_document);
    ASSERT_THAT(acquired, IsOk());
    auto lock = acquired.release_value();
    // The lock file is named after the document's id and lies in the shared lock folder, not
    // beside the document, so locking leaves the workspace untouched.
    auto const file = persistence::lock_folder().value() / (persistence::document_id(m_document) + ".lock");
    EXPECT_EQ(lock->file(), file);
    EXPECT_EQ(permissions(persistence::lock_folder().value()), 0700u);
    EXPECT_EQ(permissions(file), 0600u);

    // Another open in this process is another holder, as another process would be.
    EXPECT_THAT(Storage::acquire(m_document), FailsWith(std::string(k_locked)));
    EXPECT_TRUE(lock_is_free(m_root / "other.lumo"));

    // The last copy of the handle releases the lock; the file stays.
    auto copy = lock;
    lock.reset();
    EXPECT_FALSE(lock_is_free(m_document));
    copy.reset();
    EXPECT_TRUE(lock_is_free(m_document));
    // If release removed the file, a process that already had it open could lock the old file
    // while another made and locked a new one, and both would hold the same document.
    EXPECT_TRUE(stdfs::exists(file));
}

TEST_F(StorageTest, RefusesABadLockFolderOrFile)
{
    // Makes the lock folder and the lock file, then drops the lock at the end of the statement, so
    // the steps below can swap the file for other things.
    ASSERT_THAT(Storage::acquire(m_document), IsOk());
    auto const folder = persistence::lock_folder().value();
    auto const file = folder / (persistence::document_id(m_document) + ".lock");

    stdfs::remove(file);
    stdfs::create_directory(file);
    EXPECT_THAT(Storage::acquire(m_document), FailsWith("Invalid document lock file"));
    stdfs::remove(file);
    // The target doesn't exist. Following the link would make a lock file outside the lock folder,
    // so the link itself has to be refused.
    stdfs::create_symlink(m_root / "elsewhere.lock", file);
    EXPECT_THAT(Storage::acquire(m_document), FailsWith("Invalid document lock file"));
    stdfs::remove(file);

    // The bad file is gone by now, so the folder's mode is all that is wrong. A folder opened up
    // to others is refused, not quietly tightened.
    stdfs::permissions(folder, stdfs::perms(0755));
    EXPECT_THAT(Storage::acquire(m_document),
        FailsWith(fmt::format("{} must be a user-owned directory with mode 0700", folder.string())));
}

// Runs `body` in a forked child process; the child reports its result on a pipe and then waits
// for the parent's word before it exits, so that the parent can act while the child holds on.
class Child {
public:
    explicit Child(std::function<bool()> body)
    {
        // Both pipes must exist before the fork, because the two processes can share just the
        // descriptors that are open at that moment.
        VERIFY(pipe(m_report) == 0 && pipe(m_release) == 0);
        m_pid = fork();
        VERIFY(m_pid >= 0);
        if (m_pid == 0) {
            // The body runs on the child's own copy of memory. Variables it captured by reference
            // are the child's copies, so nothing it changes reaches the parent except this one
            // byte.
            char const result = body() ? 'y' : 'n';
            (void)!write(m_report[1], &result, 1);
            char go;
            (void)!read(m_release[0], &go, 1);
            // Leaves without unwinding. Returning instead would let the child run the rest of the
            // test, and its destructors would delete temporary folders that the parent still uses.
            _exit(0);
        }
        // With the parent's copy of the write end closed, a child that dies before it reports
        // makes the read in result() return 0, and VERIFY fails instead of the test waiting
        // forever.
        close(m_report[1]);
        close(m_release[0]);
    }
    ~Child()
    {
        // Covers a test that leaves early through a failed ASSERT: the child is still let go and
        // waited for.
        release();
        close(m_report[0]);
    }

    // The child's result, once it has one.
    bool result()
    {
        char value = 'n';
        // Waits until the body has finished. The child writes a single byte, so this can be asked
        // once for each child.
        VERIFY(read(m_report[0], &value, 1) == 1);
        return value == 'y';
    }
    // Lets the child exit and waits for it.
    void release()
    {
        // Makes a second call harmless. Tests call release() themselves and the destructor calls
        // it again; m_pid is set to -1 after the first wait.
        if (m_pid <= 0)
            return;
        char const go = 'g';
        (void)!write(m_release[1], &go, 1);
        close(m_release[1]);
        int status = 0;
        // The system closes a process's descriptors before the wait for it completes, so a lock
        // the child held is gone once this returns. That is why a test may open the document
        // straight after release().
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid { -1 };
    int m_report[2] {};
    int m_release[2] {};
};

TEST_F(StorageTest, ASecondProcessCannotOpenTheDocument)
{
    auto const root = m_root;
    auto const document = m_document;
    Child first([&] {
        Storage own(root);
        auto session = own.open(document);
        if (session.is_error())
            return false;
        // Hold the session until the parent lets go.
        static std::optional<Session> kept;
        // A static outlives the body, which returns before the child reports and waits. A local
        // session would drop the lock on return, and the parent would find the document free.
        kept.emplace(session.release_value());
        return true;
    });
    // Waiting for the report comes first. Without it the parent could reach its own open before
    // the child had the lock.
    ASSERT_TRUE(first.result());
    EXPECT_THAT(storage().open(m_document), FailsWith(std::string(k_locked)));

    first.release();
    EXPECT_THAT(storage().open(m_document), IsOk());
}

// The lock of a document lies where the user alone decides, so that processes started with
// different environments still meet on one lock per document.
TEST(DocumentLocks, OneLockPerDocumentWhateverTheEnvironment)
{
    // This test does without the fixture, whose LockFolder would replace the very path that is
    // checked here. It therefore works in the real lock folder of the user who runs it.
    TempFolder const workspace { "lumora-locks" };
    TempFolder const runtime { "lumora-runtime" };
    TempFolder const temporary { "lumora-tmpdir" };
    auto const document = workspace.write("deck.lumo", document_text("a"));
    auto const* user = getpwuid(geteuid());
    ASSERT_NE(user, nullptr);
    // The home folder comes from the password database and not from HOME, since HOME is one of the
    // variables changed below. The path copies the text at once, because getpwuid returns storage
    // that a later call may overwrite.
    auto const per_user = stdfs::path(user->pw_dir) / ".tessary" / "document-locks";
    // Copied into a string, since the pointer from getenv may not survive the changes to HOME
    // below.
    auto const home = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;

    struct Environment {
        std::string name;
        std::optional<std::string> runtime;
        std::optional<std::string> temporary;
        std::optional<std::string> home;
    };
    // A missing value stands for a variable that isn't set. The last case unsets all three, and
    // the lock folder must still be the one under the home folder in the password database.
    Environment const environments[] = {
        { "a private runtime folder", runtime.path().string(), temporary.path().string(), home },
        { "no runtime folder", std::nullopt, temporary.path().string(), home },
        { "no temporary folder named", std::nullopt, std::nullopt, home },
        { "a temporary folder that does not exist", runtime.path().string(), (temporary.path() / "gone").string(),
            home },
        { "another home folder", runtime.path().string(), temporary.path().string(), workspace.path().string() },
        { "no home folder named", std::nullopt, std::nullopt, std::nullopt },
    };
    for (auto const& c : environments) {
        SCOPED_TRACE(c.name);
        ScopedEnv runtime_env("XDG_RUNTIME_DIR", c.runtime);
        ScopedEnv temporary_env("TMPDIR", c.temporary);
        ScopedEnv home_env("HOME", c.home);
        auto const found = persistence::lock_folder();
        ASSERT_THAT(found, IsOk());
        EXPECT_EQ(found.value(), per_user);
    }

    // A process with a runtime folder holds the document; one without, and with another
    // temporary folder, is refused.
    Storage const storage(workspace.path());
    auto const root = workspace.path();
    Child holder([&] {
        // A forked process has an environment of its own, so these settings don't reach the
        // parent. They end when the body returns, by which time the lock is already taken.
        ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().string());
        ScopedEnv temporary_env("TMPDIR", temporary.path().string());
        Storage own(root);
        auto session = own.open(document);
        if (session.is_error())
            return false;
        // Static so that the session, and with it the lock, outlives the body while the child
        // waits.
        static std::optional<Session> kept;
        kept.emplace(session.release_value());
        return true;
    });
    ASSERT_TRUE(holder.result());
    {
        ScopedEnv runtime_env("XDG_RUNTIME_DIR", std::nullopt);
        ScopedEnv temporary_env("TMPDIR", "/nonexistent");
        EXPECT_THAT(storage.open(document), FailsWith(std::string(k_locked)));
    }
    holder.release();
    EXPECT_THAT(storage.open(document), IsOk());
}

// No other user can make the lock folder, or anything on the way to it, before its owner does: a
// folder made first by someone else would refuse every open of this user's documents.
TEST(DocumentLocks, NoOtherUserCanMakeTheLockFolder)
{
    auto const folder = persistence::lock_folder();
    ASSERT_THAT(folder, IsOk());
    // The folders on the way that exist: the first one missing, and everything after it, can only
    // be made inside the last one that exists.
    std::vector<stdfs::path> existing;
    // Climbs from the lock folder to the root: for /home/u/.tessary/document-locks it looks at
    // that path, then /home/u/.tessary, /home/u, /home and /. The root is its own parent, so the
    // loop needs the explicit break; it comes after the check so that the root is included.
    for (auto path = folder.value();; path = path.parent_path()) {
        if (stdfs::exists(path))
            existing.push_back(path);
        if (path == path.root_path())
            break;
    }
    for (auto const& path : existing) {
        SCOPED_TRACE(path.string());
        struct stat status { };
        // lstat judges an entry itself and doesn't follow it. A symlink on the way would fail the
        // mode check below, as Linux gives links mode 0777.
        ASSERT_EQ(lstat(path.c_str(), &status), 0);
        EXPECT_TRUE(status.st_uid == geteuid() || status.st_uid == 0) << "owned by user " << status.st_uid;
        // 022 are the write bits of group and others. Mode 0755 leaves 0 and passes, 0775 leaves
        // 020 and fails. A sticky folder with mode 01777 fails too, since the sticky bit doesn't
        // stop others from making new entries.
        EXPECT_EQ(status.st_mode & 022, 0u) << fmt::format("mode {:o}", status.st_mode & 07777);
    }
    // Just root can change into another user, so for everyone else the test ends here with the
    // checks of owner and mode.
    if (geteuid() != 0)
        return;
    // Run as root, the test also tries it as another user: a child process that has become
    // "nobody" may make no entry in any of those folders.
    auto const* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // Giving up root can't be undone within a process, so a child does it and the test process
    // keeps its rights.
    pid_t const child = fork();
    ASSERT_GE(child, 0);
    // The child answers through its exit code: 0 when no folder could be made, 1 when one could, 2
    // when it couldn't become the other user.
    if (child == 0) {
        // The group has to change first. Once the user id is no longer root's, the process may not
        // switch to another group.
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(2);
        for (auto const& path : existing) {
            // The child's pid keeps the name apart from existing entries, because mkdir fails on a
            // name that is taken and that would look like a refusal.
            auto const probe = path / fmt::format(".lumora-squat-{}", getpid());
            if (mkdir(probe.c_str(), 0700) == 0) {
                rmdir(probe.c_str());
                _exit(1);
            }
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code means something only after a normal exit, so a child killed by a signal has to
    // be caught first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user could make a folder on the way to the locks";
}

// A lock folder that cannot be made is named in the message.
TEST_F(StorageTest, NamesALockFolderThatCannotBeMade)
{
    // Overrides the fixture's lock folder for this test. Its parent, gone, doesn't exist and isn't
    // made along the way, which is where ENOENT comes from.
    persistence::testing::LockFolder const missing { m_root / "gone" / "tessary-document-locks" };
    EXPECT_THAT(Storage::acquire(m_document),
        FailsWith(fmt::format("Couldn't make the document lock folder {}: {}",
            (m_root / "gone" / "tessary-document-locks").string(), system_text(ENOENT))));
}

TEST_F(StorageTest, AChildProcessDoesNotKeepTheLock)
{
    pid_t child = -1;
    {
        auto session = open_ok(m_document);
        // A program started while the document is open, which outlives the session.
        char const* argv[] = { "sleep", "600", nullptr };
        // The started program inherits every descriptor that isn't closed on exec. If the lock
        // file's were among them, the lock could last as long as sleep runs, well past the end of
        // the session. The cast is needed because the call takes pointers to non-const text; 600
        // seconds is far longer than the checks below take.
        ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        EXPECT_FALSE(lock_is_free(m_document));
    }
    EXPECT_TRUE(lock_is_free(m_document));
    EXPECT_THAT(storage().open(m_document), IsOk());
    // Comes after the checks because sleep has to be running while they are made. The wait then
    // collects the ended process.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST_F(StorageTest, OpensAFileWithoutJournal)
{
    auto const session = open_ok(m_document);
    EXPECT_EQ(session.document.source(), document_text("a"));
    EXPECT_EQ(session.document.path(), m_document);
    EXPECT_EQ(session.revision, 0u);
    EXPECT_THAT(session.undo, IsEmpty());
    EXPECT_THAT(session.redo, IsEmpty());
    EXPECT_THAT(session.undo_labels, IsEmpty());
    EXPECT_THAT(session.redo_labels, IsEmpty());
    EXPECT_THAT(session.receipts, IsEmpty());
    EXPECT_THAT(session.changes, IsEmpty());
    // The file's hash and the text's hash agree, and that is what makes the session count as clean
    // below.
    EXPECT_EQ(session.disk_hash, session.document.sha256());
    EXPECT_FALSE(session.refresh_error.has_value());
    EXPECT_FALSE(session.recovered);
    EXPECT_FALSE(session.dirty());
    ASSERT_NE(session.lock, nullptr);
    // Nothing is written for a document opened from its file.
    EXPECT_FALSE(stdfs::exists(state()));

    // Opening the same path again in this process fails on the lock.
    EXPECT_THAT(storage().open(m_document), FailsWith(std::string(k_locked)));
}

TEST_F(StorageTest, OpeningAFileFailsWithTheReadOrParseError)
{
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::string error;
    };
    // The cases share one file and run in this order. Each prepare puts its own state in place of
    // the last one, so the removed file is simply written again by the second case.
    Case const cases[] = {
        { "a missing file", [&] { stdfs::remove(m_document); },
            "Couldn't open " + m_document.string() + ": " + system_text(ENOENT) },
        { "a file that is no document", [&] { write_file(m_document, "{\"children\": 4}"); },
            parse_error("{\"children\": 4}") },
        { "a file past 32 MiB",
            [&] {
                write_file(m_document, "");
                // Growing an empty file sets its size without writing the content, so going one
                // byte past the limit needs no buffer of 32 MiB.
                stdfs::resize_file(m_document, document::MAX_DOCUMENT_BYTES + 1);
            },
            "Couldn't open " + m_document.string() + ": Document exceeds 32 MiB limit" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        EXPECT_THAT(storage().open(m_document), FailsWith(c.error));
        // The open takes the lock before it fails, or may do so, and a failed open must not leave
        // the document locked for the next try.
        EXPECT_TRUE(lock_is_free(m_document));
    }

    // A name longer than the system takes is named as well.
    auto const long_name = storage().path(std::string(300, 'n') + ".lumo");
    ASSERT_THAT(long_name, IsOk());
    EXPECT_THAT(storage().open(long_name.value()),
        FailsWith("Couldn't open " + long_name.value().string() + ": " + system_text(ENAMETOOLONG)));
}

TEST_F(StorageTest, RestoresTheSessionAfterAnUnexpectedEnd)
{
    {
        auto session = open_ok(m_document);
        // This step is never persisted itself. Its text b reaches the journal as part of the undo
        // stack of the second edit, so one persist has to save the whole history: undo a and b,
        // current text c, revision 2.
        auto const once = edited(session, "b");
        auto const twice = edited(once, "c");
        ASSERT_THAT(storage().persist(twice), IsOk());
        // The process ends here without closing anything but the lock.
    }
    auto const restored = open_ok(m_document);
    EXPECT_TRUE(restored.recovered);
    EXPECT_EQ(restored.revision, 2u);
    EXPECT_EQ(restored.document.source(), document_text("c"));
    EXPECT_THAT(texts_of(restored.undo), ElementsAre(document_text("a"), document_text("b")));
    // The action was given as set_text, and the label kept for it has a space in place of the
    // underscore.
    EXPECT_THAT(restored.undo_labels, ElementsAre(label("ui", "set text"), label("ui", "set text")));
    ASSERT_EQ(restored.receipts.size(), 2u);
    EXPECT_EQ(restored.receipts[1].key, "key-2");
    EXPECT_EQ(restored.changes.size(), 2u);
    // The file still holds the saved text: unsaved changes.
    EXPECT_EQ(restored.disk_hash, persistence::digest(document_text("a")));
    EXPECT_TRUE(restored.dirty());
    EXPECT_FALSE(restored.refresh_error.has_value());

    // The restored session carries on: a replayed key answers from its receipt.
    auto const replayed = restored.replay("key-2", "fp");
    // The receipt was stored under key-2 with the fingerprint fp, and both are given again here.
    // The answer is marked as replayed, so the caller can tell it from a new execution.
    ASSERT_THAT(replayed, IsOk());
    EXPECT_EQ((*replayed.value())["replayed"], json::Value(true));
}

TEST_F(StorageTest, AJournalLikeTheFileRestoresAsClean)
{
    auto journal = journal_naming(m_document, "a");
    // Such a journal doesn't say what the file held when it was written. The open finds the file's
    // text equal to the journal's, takes the file's hash as the saved one, and the session counts
    // as clean.
    journal.disk_hash.reset();
    ASSERT_THAT(storage().ensure_state(), IsOk());
    write_file(storage().recovery_path(m_document), persistence::write_journal(journal));

    auto const session = open_ok(m_document);
    EXPECT_TRUE(session.recovered);
    EXPECT_EQ(session.disk_hash, persistence::digest(document_text("a")));
    EXPECT_FALSE(session.dirty());
    // Inline undo texts of an older journal are read when it names no objects.
    EXPECT_THAT(texts_of(session.undo), ElementsAre(document_text("undone")));
}

TEST_F(StorageTest, AJournalThatCannotBeRestoredIsPreserved)
{
    auto const own = storage().recovery_path(m_document);
    auto const write_journal = [&](Journal const& journal) { write_file(own, persistence::write_journal(journal)); };
    // What is at the journal's path: its size, and its bytes unless it is the huge one.
    auto const contents = [](stdfs::path const& path) {
        // symlink_status doesn't follow links, so a folder or a link gives the empty string. For
        // those two cases the comparison shows only that no regular file has taken their place.
        if (!stdfs::is_regular_file(stdfs::symlink_status(path)))
            return std::string();
        auto const size = stdfs::file_size(path);
        // The size stands in for the content from 1 MiB up, so the journal of more than 192 MiB
        // isn't read into memory.
        return fmt::format("{}:{}", size, size < 1'048'576 ? read_file(path) : std::string());
    };
    // Restores without error as it stands. The cases that start from a copy change one thing each,
    // so the expected error can come from nothing else.
    auto const good = journal_naming(m_document, "b");

    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::string error;
    };
    Case const cases[] = {
        { "a folder", [&] { stdfs::create_directory(own); }, "Invalid recovery journal" },
        { "a link to a journal",
            [&] {
                // The linked journal is valid and names the right document, so the link alone is
                // the reason for the refusal.
                write_file(m_root / "journal.json", persistence::write_journal(good));
                stdfs::create_symlink(m_root / "journal.json", own);
            },
            "Invalid recovery journal" },
        { "a journal past 192 MiB",
            [&] {
                write_file(own, "");
                stdfs::resize_file(own, persistence::MAX_JOURNAL_BYTES + 1);
            },
            "Invalid recovery journal" },
        { "text that is no JSON", [&] { write_file(own, "{\"format\": 2,"); },
            "Recovery journal is invalid; it has been preserved for inspection: "
                + json::read_strict("{\"format\": 2,").error().full_text() },
        { "a journal without receipts", [&] { write_file(own, R"({"format":2,"path":"x","raw":"{}","revision":1})"); },
            "Recovery journal is invalid; it has been preserved for inspection: missing field `receipts`" },
        { "format 3",
            [&] {
                auto journal = good;
                // Formats 1 and 2 are accepted, so 3 and 0 are the nearest values on either side.
                journal.format = 3;
                write_journal(journal);
            },
            "Recovery journal identity mismatch" },
        { "format 0",
            [&] {
                auto journal = good;
                journal.format = 0;
                write_journal(journal);
            },
            "Recovery journal identity mismatch" },
        { "another document's journal",
            [&] {
                auto journal = good;
                journal.path = (m_root / "other.lumo").string();
                write_journal(journal);
            },
            "Recovery journal identity mismatch" },
        { "a path that is no document path",
            [&] {
                auto journal = good;
                journal.path = (m_root / "notes.txt").string();
                write_journal(journal);
            },
            "Document paths must end in .lumo, .varn or .pen" },
        { "a text that is no document",
            [&] {
                auto journal = good;
                journal.raw = "{\"children\": 4}";
                write_journal(journal);
            },
            "Recovery document is invalid; it has been preserved: " + parse_error("{\"children\": 4}") },
        { "a missing history object",
            [&] {
                auto journal = good;
                // The journal still carries its inline undo text. Once it names references, one
                // that can't be read fails the open; the inline text isn't used as a substitute.
                journal.undo_refs = { persistence::digest("gone") };
                write_journal(journal);
            },
            system_text(ENOENT) },
        { "a damaged history object",
            [&] {
                auto journal = good;
                journal.redo_refs = { persistence::digest("kept") };
                write_journal(journal);
                stdfs::create_directories(storage().history_dir(m_document));
                // A history object is named after the hash of its own content. The name here is
                // the hash of kept while the content is another text, so reading it back uncovers
                // the damage.
                write_file(storage().history_dir(m_document) / (persistence::digest("kept") + ".pen"), "changed");
            },
            "History object hash mismatch" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(state());
        ASSERT_THAT(storage().ensure_state(), IsOk());
        c.prepare();
        auto const before = contents(own);
        EXPECT_THAT(storage().open(m_document), FailsWith(c.error));
        EXPECT_TRUE(lock_is_free(m_document));
        // The open has to leave the journal as it found it, since this may be the only copy of the
        // user's unsaved work.
        EXPECT_EQ(contents(own), before);
    }

    // Format 1 journals still restore.
    stdfs::remove_all(state());
    ASSERT_THAT(storage().ensure_state(), IsOk());
    auto journal = good;
    journal.format = 1;
    write_journal(journal);
    EXPECT_THAT(storage().open(m_document), IsOk());
}

TEST_F(StorageTest, RefusesStateFoldersThatAreNotPrivate)
{
    for (auto const* folder : { "", "recovery", "backups" }) {
        SCOPED_TRACE(folder);
        stdfs::remove_all(state());
        ASSERT_THAT(storage().ensure_state(), IsOk());
        // The empty string stands for the state folder itself; the test looks at its first
        // character, which is then the terminating zero.
        auto const path = *folder ? state() / folder : state();
        // 0750 adds only reading and searching for the group and is refused too, so the mode has
        // to be exactly 0700 and not merely closed to writing.
        stdfs::permissions(path, stdfs::perms(0750));
        EXPECT_THAT(storage().open(m_document),
            FailsWith(fmt::format("{} must be a user-owned directory with mode 0700", path.string())));
        EXPECT_TRUE(lock_is_free(m_document));
    }

    // Missing folders are not made by an open.
    stdfs::remove_all(state());
    stdfs::create_directory(state());
    // create_directory leaves the mode to the umask, so it is set by hand. Otherwise the open
    // could refuse the folder before the check that matters here.
    stdfs::permissions(state(), stdfs::perms(0700));
    EXPECT_THAT(storage().open(m_document), IsOk());
    EXPECT_FALSE(stdfs::exists(recovery()));
    EXPECT_FALSE(stdfs::exists(state() / "backups"));
}

TEST_F(StorageTest, TakesOverAJournalLeftUnderAnotherName)
{
    ASSERT_THAT(storage().ensure_state(), IsOk());
    // The name isn't derived from the document, so the journal can be found only by a scan of the
    // recovery folder that reads the path inside.
    auto const left = recovery() / "0123.json";
    auto journal = journal_naming(m_document, "b");
    // The path as another writer spelled it: escaped slashes and a redundant separator.
    auto text = persistence::write_journal(journal);
    auto const quoted = json::quote(m_document.string());
    std::string spelled = "\"";
    // JSON allows a slash to be written with a backslash before it, so /w/deck.lumo becomes
    // \/w\/deck.lumo and still decodes to the same path. A scan that compared raw bytes would miss
    // it.
    for (char c : m_document.string())
        spelled += c == '/' ? std::string("\\/") : std::string(1, c);
    spelled += "\"";
    // The literal must be present exactly as json::quote writes it. If it weren't, find would
    // return npos and replace would throw.
    text.replace(text.find(quoted), quoted.size(), spelled);
    write_file(left, text);

    auto const session = open_ok(m_document);
    EXPECT_TRUE(session.recovered);
    EXPECT_EQ(session.document.source(), document_text("b"));
    EXPECT_EQ(session.revision, 4u);
    EXPECT_THAT(texts_of(session.undo), ElementsAre(document_text("undone")));

    // The state now lives under this document's own name; the old journal keeps its bytes under
    // the extension "migrated" and is never scanned again.
    auto const own = persistence::read_journal(read_file(storage().recovery_path(m_document)));
    ASSERT_THAT(own, IsOk());
    EXPECT_EQ(own.value().raw, document_text("b"));
    EXPECT_EQ(own.value().revision, 4u);
    // The old journal held the undo text inline. Saving it under the new name moved the text into
    // a history object, and the journal now names it by its hash.
    EXPECT_THAT(own.value().undo_refs, ElementsAre(persistence::digest(document_text("undone"))));
    EXPECT_FALSE(stdfs::exists(left));
    EXPECT_EQ(read_file(recovery() / "0123.migrated"), text);
}

// What a kill at each point of a rename of deck.lumo to renamed.lumo leaves on disk, rebuilt by
// hand: first the old name's journal names the new path, then the file moves, then the history
// folder. Opening the name that holds the file finds the session with its undo history, the file
// taken as saved, and leaves one journal, under that name.
TEST_F(StorageTest, ARenameCutShortIsFoundByTheNameThatHoldsTheFile)
{
    auto const renamed = m_root / "renamed.lumo";
    // The stops build on each other: FileMoved includes the journal's new path, and HistoryMoved
    // includes both steps before it.
    enum class Stop { JournalNamesTheNewPath, FileMoved, HistoryMoved };
    struct Case {
        std::string name;
        Stop stop;
        stdfs::path opened;
    };
    Case const cases[] = {
        { "killed before the file moved", Stop::JournalNamesTheNewPath, m_document },
        { "killed after the file moved", Stop::FileMoved, renamed },
        { "killed after the history moved", Stop::HistoryMoved, renamed },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(state());
        stdfs::remove(renamed);
        write_file(m_document, document_text("a"));
        {
            // Leaves a journal with text b, undo text a and the file's saved text a. The block
            // drops the lock before the files are rearranged and the document is opened again.
            auto const session = edited(open_ok(m_document), "b");
            ASSERT_THAT(storage().persist(session), IsOk());
        }
        auto const journal_file = storage().recovery_path(m_document);
        auto journal = persistence::read_journal(read_file(journal_file)).release_value();
        journal.path = renamed.string();
        write_file(journal_file, persistence::write_journal(journal));
        if (c.stop != Stop::JournalNamesTheNewPath)
            stdfs::rename(m_document, renamed);
        if (c.stop == Stop::HistoryMoved)
            stdfs::rename(storage().history_dir(m_document), storage().history_dir(renamed));

        // In the first case the opened name has its own journal, but that journal names the other
        // path. In the other two the opened name has no journal, and the path inside the old
        // name's journal leads to it.
        auto const session = open_ok(c.opened);
        EXPECT_TRUE(session.recovered);
        EXPECT_EQ(session.document.path(), c.opened);
        EXPECT_EQ(session.document.source(), document_text("b"));
        EXPECT_EQ(session.revision, 1u);
        EXPECT_THAT(texts_of(session.undo), ElementsAre(document_text("a")));
        EXPECT_EQ(session.disk_hash, persistence::digest(document_text("a")));
        // The saved hash matches the file, so the rename isn't mistaken for a change made outside.
        // The document's text is b, so the session still has its unsaved edit.
        EXPECT_EQ(session.disk_hash, persistence::current_hash(c.opened).value());

        auto const own = persistence::read_journal(read_file(storage().recovery_path(c.opened)));
        ASSERT_THAT(own, IsOk());
        EXPECT_EQ(own.value().path, c.opened.string());
        // The name that wasn't opened must keep neither journal nor history, or a later open could
        // find the same session twice.
        auto const other = c.opened == m_document ? renamed : m_document;
        EXPECT_FALSE(stdfs::exists(storage().recovery_path(other)));
        EXPECT_FALSE(stdfs::exists(storage().history_dir(other)));
        EXPECT_TRUE(stdfs::exists(storage().history_dir(c.opened)));
    }
}

// A journal that names a sibling while the file still holds something else than it saved is no
// rename cut short: it is preserved and refused.
TEST_F(StorageTest, AJournalNamingASiblingOfAChangedFileIsRefused)
{
    {
        auto const session = edited(open_ok(m_document), "b");
        ASSERT_THAT(storage().persist(session), IsOk());
    }
    auto const journal_file = storage().recovery_path(m_document);
    auto journal = persistence::read_journal(read_file(journal_file)).release_value();
    journal.path = (m_root / "renamed.lumo").string();
    auto const text = persistence::write_journal(journal);
    write_file(journal_file, text);
    // This is the difference from the first case of the test before: the journal remembers a as
    // the saved text, and the file no longer has that hash. Nothing then shows that the file
    // belongs to this journal.
    write_file(m_document, document_text("outside"));
    EXPECT_THAT(storage().open(m_document), FailsWith("Recovery journal identity mismatch"));
    EXPECT_EQ(read_file(journal_file), text);
}

// Opening a document removes the temporary files that killed writes of processes no longer
// running left beside it and in its state folders; those of a running process stay.
TEST_F(StorageTest, OpeningRemovesTemporariesOfEndedProcesses)
{
    // Gives a process id that belonged to a real process which has ended.
    pid_t const ended = fork();
    if (ended == 0)
        _exit(0);
    // Until it is waited for, an ended child still occupies its process id and can look alive to a
    // check by id.
    waitpid(ended, nullptr, 0);
    ASSERT_THAT(storage().ensure_state(), IsOk());
    auto const dead = fmt::format(".tessary-{}-1-0.tmp", ended);
    auto const alive = fmt::format(".tessary-{}-1-0.tmp", getpid());
    for (auto const& folder : { m_root, recovery(), state() }) {
        write_file(folder / dead, "left");
        write_file(folder / alive, "mine");
        // Has an x where the other names have a process id, so no process can be tied to it and it
        // has to stay.
        write_file(folder / ".tessary-x-1-0.tmp", "not ours");
    }
    auto const session = open_ok(m_document);
    for (auto const& folder : { m_root, recovery(), state() }) {
        SCOPED_TRACE(folder.string());
        EXPECT_FALSE(stdfs::exists(folder / dead));
        EXPECT_TRUE(stdfs::exists(folder / alive));
        EXPECT_TRUE(stdfs::exists(folder / ".tessary-x-1-0.tmp"));
    }
}

TEST_F(StorageTest, ScansOnlyJournalsThatNameThisFileEarly)
{
    auto const journal = journal_naming(m_document, "b");
    auto const text = persistence::write_journal(journal);
    // A journal that names the path only after `padding` bytes of an earlier key.
    auto const padded = [&](size_t padding) {
        // substr(1) drops the journal's opening brace, so the new key slides in front of the
        // existing ones and the whole remains one valid object. The doubled brace in the format
        // string prints a single one.
        return fmt::format(R"({{"padding":"{}",{})", std::string(padding, 'x'), text.substr(1));
    };
    // The padding with which the path's literal ends exactly at byte 8,192.
    auto const prefix = std::string(R"({"padding":"",)").size() + std::string(R"("format":2,"path":)").size();
    // With a quoted path of 40 bytes, for example, the padding is 8192 - 32 - 40 = 8120 bytes, and
    // 32 + 8120 + 40 lands exactly on 8,192.
    auto const fits = 8192 - prefix - json::quote(m_document.string()).size();

    auto const other = m_root / "other.lumo";
    auto renamed = journal;
    renamed.path = other.string();

    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files; // in the recovery folder
        bool restored;
    };
    Case const cases[] = {
        { "the path ends at byte 8,192", { { "a.json", padded(fits) } }, true },
        { "the path ends one byte later", { { "a.json", padded(fits + 1) } }, false },
        { "an extension in upper case", { { "a.JSON", text } }, false },
        { "another extension", { { "a.migrated", text }, { "b.json.bak", text } }, false },
        { "the journal of a document since renamed", { { "a.json", persistence::write_journal(renamed) } }, false },
        { "a path outside the workspace", { { "a.json", R"({"path":"/elsewhere/deck.lumo"})" } }, false },
        { "no path", { { "a.json", R"({"format":2})" } }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(state());
        ASSERT_THAT(storage().ensure_state(), IsOk());
        for (auto const& [name, bytes] : c.files)
            write_file(recovery() / name, bytes);
        auto const session = storage().open(m_document);
        ASSERT_THAT(session, IsOk());
        EXPECT_EQ(session.value().recovered, c.restored);
        // A journal that is passed over is no error: the open goes on with the file and its text
        // a. With a match, the journal's text b wins over the file.
        EXPECT_EQ(session.value().document.source(), document_text(c.restored ? "b" : "a"));
    }
}

TEST_F(StorageTest, ScanFailuresLeaveTheJournalsAlone)
{
    auto const text = persistence::write_journal(journal_naming(m_document, "b"));
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string error;
    };
    // The second case expects the JSON reader's own message, since \q is no escape that JSON
    // knows. An undecodable path stops the open, because it might be the path of this very file.
    Case const cases[] = {
        { "two journals name the file", { { "a.json", text }, { "b.json", text } },
            "Multiple recovery journals refer to this file; preserve both and inspect them before opening" },
        { "a path literal that does not decode", { { "a.json", R"({"path":"\q.lumo"})" } },
            json::read_strict(R"("\q.lumo")").error().full_text() },
        // The scan reads past bytes that are not UTF-8 and finds the path; the journal itself
        // is then refused whole.
        { "bytes that are not UTF-8 before the path", { { "a.json", "\xff\xfe" + text } },
            "Recovery journal is invalid; it has been preserved for inspection: "
                + json::read_strict("\xff\xfe" + text).error().full_text() },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(state());
        ASSERT_THAT(storage().ensure_state(), IsOk());
        for (auto const& [name, bytes] : c.files)
            write_file(recovery() / name, bytes);
        EXPECT_THAT(storage().open(m_document), FailsWith(c.error));
        EXPECT_TRUE(lock_is_free(m_document));
        for (auto const& [name, bytes] : c.files)
            EXPECT_EQ(read_file(recovery() / name), bytes);
        // The failed scan must not have written a journal under the document's own name, as the
        // next open would then take that one for the session.
        EXPECT_FALSE(storage().has_recovery(m_document));
    }

    // Entries that are no regular files are passed over.
    stdfs::remove_all(state());
    ASSERT_THAT(storage().ensure_state(), IsOk());
    // Both entries carry the extension a scan looks for, and the link even leads to a journal that
    // names this document. Their type alone rules them out.
    stdfs::create_directory(recovery() / "folder.json");
    write_file(m_root / "elsewhere.json", text);
    stdfs::create_symlink(m_root / "elsewhere.json", recovery() / "link.json");
    auto const session = storage().open(m_document);
    ASSERT_THAT(session, IsOk());
    EXPECT_FALSE(session.value().recovered);
}

TEST_F(StorageTest, ReloadsACleanSessionChangedOnDisk)
{
    auto session = open_ok(m_document);
    write_file(m_document, document_text("b"));

    auto const reloaded = storage().refresh_clean(session);
    ASSERT_THAT(reloaded, IsOk());
    EXPECT_TRUE(reloaded.value());
    EXPECT_EQ(session.document.source(), document_text("b"));
    EXPECT_EQ(session.revision, 1u);
    EXPECT_EQ(session.disk_hash, persistence::digest(document_text("b")));
    EXPECT_FALSE(session.dirty());
    // The replaced text goes on the undo stack, so a change made outside the app can be undone
    // like any other.
    EXPECT_THAT(texts_of(session.undo), ElementsAre(document_text("a")));
    EXPECT_THAT(session.undo_labels, ElementsAre(label("disk", "Reload from disk")));
    ASSERT_EQ(session.changes.size(), 1u);
    EXPECT_EQ(session.changes[0]["action"], json::Value("reload_document"));
    EXPECT_EQ(session.changes[0]["actor"], json::Value("disk"));
    EXPECT_EQ(session.changes[0]["label"], json::Value("Reload from disk"));
    EXPECT_EQ(session.changes[0]["revision"], json::Value(1));
    // The reload is journalled.
    auto const journal = persistence::read_journal(read_file(storage().recovery_path(m_document)));
    ASSERT_THAT(journal, IsOk());
    EXPECT_EQ(journal.value().revision, 1u);
    EXPECT_EQ(journal.value().raw, document_text("b"));

    // Nothing more to do once in step.
    auto const again = storage().refresh_clean(session);
    ASSERT_THAT(again, IsOk());
    EXPECT_FALSE(again.value());
    EXPECT_EQ(session.revision, 1u);
}

TEST_F(StorageTest, ReloadKeepsTheLast256Changes)
{
    auto session = open_ok(m_document);
    // Fills the list with 0 to 255. The reload adds one more change, so the oldest, 0, has to go
    // and 1 becomes the first.
    for (int i = 0; i < 256; ++i)
        session.changes.push_back(json::Value(i));
    write_file(m_document, document_text("b"));
    ASSERT_THAT(storage().refresh_clean(session), IsOk());
    ASSERT_EQ(session.changes.size(), 256u);
    EXPECT_EQ(session.changes.front(), json::Value(1));
    EXPECT_EQ(session.changes.back()["action"], json::Value("reload_document"));
}

TEST_F(StorageTest, RefreshLeavesOtherSessionsAsTheyAre)
{
    struct Case {
        std::string name;
        std::function<void(Session&)> prepare;
        std::optional<std::string> error;
        std::optional<std::string> refresh_error; // after the call
    };
    // The last column shows what becomes of an earlier refresh error. It is cleared only when a
    // clean session is found in step with its file. A session with unsaved changes keeps it, and
    // so does a failed refresh, which returns its error without storing it.
    Case const cases[] = {
        { "unsaved changes, file rewritten",
            [&](Session& s) {
                // A hash that fits neither the session's text nor the new file makes the session
                // count as changed without an edit.
                s.disk_hash = persistence::digest("older");
                write_file(m_document, document_text("b"));
            },
            std::nullopt, "earlier failure" },
        { "unsaved changes, file removed",
            [&](Session& s) {
                // Without a file hash the session also counts as having unsaved changes, so the
                // missing file isn't reported as an error as it is for a clean one.
                s.disk_hash.reset();
                stdfs::remove(m_document);
            },
            std::nullopt, "earlier failure" },
        { "clean and unchanged", [](Session&) {}, std::nullopt, std::nullopt },
        { "clean, file removed", [&](Session&) { stdfs::remove(m_document); },
            "File was removed outside the app; save a copy or restore it", "earlier failure" },
        { "clean, file no longer a document", [&](Session&) { write_file(m_document, "{\"children\": 4}"); },
            parse_error("{\"children\": 4}"), "earlier failure" },
        { "clean, file replaced by a link",
            [&](Session&) {
                stdfs::remove(m_document);
                // The target doesn't exist, yet the message is about the link and not about a
                // missing file: the link itself is looked at.
                stdfs::create_symlink(m_root / "elsewhere.lumo", m_document);
            },
            "Source path became a symlink or non-file", "earlier failure" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(state());
        stdfs::remove(m_document);
        write_file(m_document, document_text("a"));
        auto session = open_ok(m_document);
        session.refresh_error = "earlier failure";
        c.prepare(session);
        auto const before = session;

        auto const result = storage().refresh_clean(session);
        if (c.error) {
            EXPECT_THAT(result, FailsWith(*c.error));
        } else {
            ASSERT_THAT(result, IsOk());
            EXPECT_FALSE(result.value());
        }
        EXPECT_EQ(session.document.source(), before.document.source());
        EXPECT_EQ(session.revision, before.revision);
        EXPECT_EQ(session.disk_hash, before.disk_hash);
        EXPECT_THAT(session.undo, IsEmpty());
        EXPECT_EQ(session.refresh_error, c.refresh_error);
        // None of these outcomes changes the session's content, so none of them may write a
        // journal.
        EXPECT_FALSE(stdfs::exists(state()));
    }
}

TEST_F(StorageTest, OpeningAJournalRefreshesACleanSession)
{
    // A restored clean session whose file then changed on disk reloads during the open.
    {
        auto session = open_ok(m_document);
        // Persisted without an edit, so the journal's text and its saved hash agree. That makes
        // the restored session clean and allows the reload below.
        ASSERT_THAT(storage().persist(session), IsOk());
    }
    write_file(m_document, document_text("b"));
    {
        auto const session = open_ok(m_document);
        EXPECT_TRUE(session.recovered);
        // The journal was saved at revision 0, and the reload during the open counts as one
        // change.
        EXPECT_EQ(session.revision, 1u);
        EXPECT_EQ(session.document.source(), document_text("b"));
        EXPECT_THAT(texts_of(session.undo), ElementsAre(document_text("a")));
        EXPECT_FALSE(session.refresh_error.has_value());
    }

    // A failed refresh does not fail the open; the session reports it.
    stdfs::remove(m_document);
    // Without a journal a missing file fails the open, as tested above. Here the text b is in the
    // journal, because the reload was saved, so the session can be given out.
    auto const session = open_ok(m_document);
    EXPECT_TRUE(session.recovered);
    EXPECT_EQ(session.document.source(), document_text("b"));
    EXPECT_EQ(session.refresh_error, "File was removed outside the app; save a copy or restore it");
}

TEST_F(StorageTest, ModesAreTheSameUnderAnyUmask)
{
    // The two ends of the range: 0000 takes nothing off the modes that are asked for, and 0077
    // takes off all bits of group and others.
    for (mode_t const mask : { mode_t(0000), mode_t(0077) }) {
        SCOPED_TRACE(fmt::format("umask {:03o}", mask));
        stdfs::remove_all(state());
        // A lock folder left from an earlier round would keep its mode, and this round would check
        // nothing new.
        stdfs::remove_all(persistence::lock_folder().value());
        auto const previous = umask(mask);
        auto session = storage().open(m_document);
        ASSERT_THAT(session, IsOk());
        auto const changed = edited(session.value(), "b");
        // The persist is needed for the history check below: the edit put text a on the undo
        // stack, and saving it makes the object named after its hash.
        ASSERT_THAT(storage().persist(changed), IsOk());
        // The umask belongs to the whole process, so it is put back before anything else makes
        // files.
        umask(previous);

        auto const history = storage().history_dir(m_document);
        for (auto const& folder : { state(), recovery(), state() / "backups", state() / "history", history,
                 persistence::lock_folder().value() }) {
            SCOPED_TRACE(folder.string());
            EXPECT_EQ(permissions(folder), 0700u);
        }
        for (auto const& file : { state() / ".gitignore", storage().recovery_path(m_document),
                 history / (persistence::digest(document_text("a")) + ".pen"),
                 persistence::lock_folder().value() / (persistence::document_id(m_document) + ".lock") }) {
            SCOPED_TRACE(file.string());
            EXPECT_EQ(permissions(file), 0600u);
        }
    }
}

TEST_F(StorageTest, AFailedOpenNeverLosesTheJournal)
{
    // A journal left under another name, so that the open restores, persists and migrates.
    auto const text = persistence::write_journal(journal_naming(m_document, "b"));
    auto const prepare = [&] {
        stdfs::remove_all(state());
        VERIFY(storage().ensure_state().is_ok());
        write_file(recovery() / "left.json", text);
    };
    prepare();
    // A first, undisturbed open counts its file system calls. The loop below then repeats the open
    // that many times and makes a different call fail each time, so every step of restoring,
    // saving and migrating is hit once.
    size_t total = 0;
    {
        fs::testing::CountCalls calls;
        ASSERT_THAT(storage().open(m_document), IsOk());
        total = calls.count();
    }
    for (size_t nth = 1; nth <= total; ++nth) {
        SCOPED_TRACE(fmt::format("call {} of {}", nth, total));
        prepare();
        {
            // Given no kind of operation, this counts calls of all kinds. The block ends before
            // the checks, so the fault is off and the failed session's result is gone when the
            // next open runs.
            fs::testing::FailAt fail(nth, EIO);
            auto const session = storage().open(m_document);
            // Some failures don't stop an open. There is nothing to recover from then, so the
            // round ends here.
            if (session.is_ok())
                continue;
        }
        EXPECT_TRUE(lock_is_free(m_document));
        // Whatever failed, the next open restores the journal's text.
        auto const session = storage().open(m_document);
        ASSERT_THAT(session, IsOk());
        // The text may come from left.json or from a journal the failed open had already saved
        // under the document's own name. Either way it must be the journal's b and not the file's
        // a.
        EXPECT_TRUE(session.value().recovered);
        EXPECT_EQ(session.value().document.source(), document_text("b"));
    }
}

}
