/*
 * Exercises the fs wrappers over POSIX file calls in a real temporary folder, first in ordinary
 * use and then with injected failures. The fixture gives each test a folder and helpers that save
 * and read files through the same wrappers. The guards FailAt, CountCalls and ShortWrite act on
 * wrapper calls made while they are in scope, so the place where one is declared decides what it
 * counts, and set-up has to come before it. Most expected errors are the system's own text for an
 * errno. The closing test needs no files and checks path containment on strings alone.
 */
#include "foundation/fs.h"
#include "support/files.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using fs::Op;
using fs::testing::CountCalls;
using fs::testing::FailAt;
using fs::testing::Repeat;
using fs::testing::ShortWrite;

namespace {

using test_files::system_text;
using test_files::TempFolder;

class FileSystem : public ::testing::Test {
protected:
    // Joins with a slash and nothing more, so a name such as "sub/a" reaches into a subfolder.
    std::string path(std::string_view name) const { return m_root + "/" + std::string(name); }

    // Writes a file through the seam: open, write, fsync, close.
    Result<void> save(std::string const& file, std::string_view bytes)
    {
        // O_TRUNC lets a test save over an earlier file. The mode applies only when the file is
        // created.
        auto fd = TRY(fs::open(file, O_WRONLY | O_CREAT | O_TRUNC, 0600));
        TRY(fs::write_all(fd, bytes));
        TRY(fs::fsync(fd));
        // Closing by hand lets a failed close reach the caller, and makes it the fourth call that
        // the counting test expects.
        TRY(fd.close());
        return {};
    }

    // Returns an error as text in angle brackets, such as "<No such file or directory>", so that a
    // failed read shows up in the caller's comparison instead of needing a check of its own.
    std::string contents(std::string const& file)
    {
        auto fd = fs::open(file, O_RDONLY);
        if (fd.is_error())
            return "<" + fd.error().full_text() + ">";
        auto bytes = fs::read_all(*fd, SIZE_MAX);
        return bytes.is_ok() ? *bytes : "<" + bytes.error().full_text() + ">";
    }

    // Must stay above m_root, which is initialised from it: members are initialised in the order
    // of their declaration.
    TempFolder m_temp { "lumora-fs" };
    std::string const m_root = m_temp.path().string();
};

bool has_close_on_exec(fs::Fd const& fd)
{
    return (::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC) != 0;
}

}

TEST_F(FileSystem, EveryDescriptorIsCloseOnExec)
{
    // None of the opens in this test passes O_CLOEXEC, so a flag found afterwards was added by the
    // wrapper.
    auto created = fs::open(path("a"), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_THAT(created, IsOk());
    EXPECT_TRUE(has_close_on_exec(*created));

    auto folder = fs::open(m_root, O_RDONLY | O_DIRECTORY);
    ASSERT_THAT(folder, IsOk());
    EXPECT_TRUE(has_close_on_exec(*folder));

    auto relative = fs::open_at(*folder, "a", O_RDONLY);
    ASSERT_THAT(relative, IsOk());
    EXPECT_TRUE(has_close_on_exec(*relative));
}

TEST_F(FileSystem, WritesAndReadsFiles)
{
    ASSERT_THAT(save(path("a"), "hello, world"), IsOk());
    EXPECT_EQ(contents(path("a")), "hello, world");

    auto fd = fs::open(path("a"), O_RDONLY);
    ASSERT_THAT(fd, IsOk());
    auto const status = fs::fstat(*fd);
    ASSERT_THAT(status, IsOk());
    EXPECT_EQ(status->st_size, 12);
    EXPECT_TRUE(S_ISREG(status->st_mode));

    // read_all stops at the limit; the next read continues from there.
    auto const head = fs::read_all(*fd, 5);
    ASSERT_THAT(head, IsOk());
    EXPECT_EQ(*head, "hello");
    auto const rest = fs::read_all(*fd, 100);
    ASSERT_THAT(rest, IsOk());
    EXPECT_EQ(*rest, ", world");

    char buffer[8];
    // Reads at offset 7 whatever the file position is, which read_all has already moved to the
    // end. Five of the twelve bytes remain from there, fewer than the buffer holds.
    auto const at_seven = fs::pread(*fd, buffer, 7);
    ASSERT_THAT(at_seven, IsOk());
    EXPECT_EQ(std::string_view(buffer, *at_seven), "world") << "a read that meets end of file is short";
    // Starting beyond the end is a success with a count of zero, not an error.
    EXPECT_EQ(*fs::pread(*fd, buffer, 100), 0u);
    EXPECT_THAT(fd->close(), IsOk());
    EXPECT_FALSE(fd->is_open());
}

TEST_F(FileSystem, ReadsLargeFilesWhole)
{
    // 300 * 1024 is 75 blocks of 4096 bytes; the 7 extra bytes make the last block a partial one.
    std::string large(300 * 1024 + 7, 'x');
    // Marks the start of each block with a letter, so that a lost, repeated or swapped
    // neighbouring block changes the text. The letters repeat after 26 blocks.
    for (size_t i = 0; i < large.size(); i += 4096)
        large[i] = static_cast<char>('a' + i / 4096 % 26);
    ASSERT_THAT(save(path("large"), large), IsOk());
    EXPECT_EQ(contents(path("large")), large);
}

// A FIFO or a folder where a file is expected is refused at once: the open never waits for a
// writer, and the type is that of the opened file.
TEST_F(FileSystem, OpensOnlyRegularFilesForReading)
{
    // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang
    // the test.
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    ASSERT_THAT(fs::mkdir(path("folder"), 0700), IsOk());
    ASSERT_THAT(save(path("file"), "bytes"), IsOk());
    struct Case {
        std::string name;
        std::string file;
        // Without an error the file must open and give its bytes.
        std::optional<std::string> error;
    };
    Case const cases[] = {
        { "a regular file", "file", std::nullopt },
        { "a FIFO", "pipe", "Not a regular file" },
        { "a folder", "folder", "Not a regular file" },
        { "nothing", "missing", system_text(ENOENT) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = fs::open_regular(path(c.file));
        if (!c.error) {
            ASSERT_THAT(opened, IsOk());
            EXPECT_EQ(fs::read_all(*opened, 100).value(), "bytes");
        } else {
            EXPECT_THAT(opened, FailsWith(*c.error));
        }
    }
}

TEST_F(FileSystem, ChangesModeAndExaminesPaths)
{
    ASSERT_THAT(save(path("file"), "x"), IsOk());
    {
        auto fd = fs::open(path("file"), O_RDONLY);
        ASSERT_THAT(fd, IsOk());
        // The descriptor is open for reading only, which is enough: changing the mode depends on
        // owning the file, not on how it was opened.
        ASSERT_THAT(fs::fchmod(*fd, 0640), IsOk());
        // Uses the process's own ids, which an owner may set without privilege.
        ASSERT_THAT(fs::fchown(*fd, ::getuid(), ::getgid()), IsOk());
    }
    // The target is relative to the folder that holds the link. readlink returns it as written,
    // while realpath resolves it to a full path.
    ASSERT_EQ(::symlink("file", path("link").c_str()), 0);

    auto const followed = fs::stat(path("link"));
    ASSERT_THAT(followed, IsOk());
    EXPECT_TRUE(S_ISREG(followed->st_mode));
    // The mask drops the file type bits that st_mode also holds. fchmod is not subject to the
    // umask, so the mode is exactly 0640.
    EXPECT_EQ(followed->st_mode & 07777, 0640u);
    auto const not_followed = fs::lstat(path("link"));
    ASSERT_THAT(not_followed, IsOk());
    EXPECT_TRUE(S_ISLNK(not_followed->st_mode));

    EXPECT_EQ(*fs::readlink(path("link")), "file");
    auto const canonical = fs::realpath(path("link"));
    ASSERT_THAT(canonical, IsOk());
    // The root goes through realpath too, since the temporary folder may itself be reached through
    // a symbolic link.
    EXPECT_EQ(*canonical, *fs::realpath(m_root) + "/file");

    EXPECT_THAT(fs::stat(path("missing")), FailsWith("No such file or directory"));
    EXPECT_THAT(fs::realpath(path("missing")), FailsWith("No such file or directory"));
    // The file exists but is not a symbolic link, which the system reports as EINVAL.
    EXPECT_THAT(fs::readlink(path("file")), FailsWith("Invalid argument"));
}

TEST_F(FileSystem, IfExistsVariantsGiveNothingOnlyForAMissingEntry)
{
    ASSERT_THAT(save(path("file"), "x"), IsOk());
    // A dangling link separates the two variants: lstat finds the link itself, while stat follows
    // it to a missing target and so reports absence.
    ASSERT_EQ(::symlink("nowhere", path("dangling").c_str()), 0);

    auto const missing = fs::lstat_if_exists(path("missing"));
    ASSERT_THAT(missing, IsOk());
    // The outer result tells whether the call worked, the inner optional whether there is an
    // entry. Both have to be checked before the status is read.
    EXPECT_FALSE(missing->has_value());
    auto const dangling = fs::lstat_if_exists(path("dangling"));
    ASSERT_THAT(dangling, IsOk());
    ASSERT_TRUE(dangling->has_value());
    EXPECT_TRUE(S_ISLNK((*dangling)->st_mode));
    auto const followed = fs::stat_if_exists(path("dangling"));
    ASSERT_THAT(followed, IsOk());
    EXPECT_FALSE(followed->has_value());

    // A path through a regular file is an error, not an absence.
    EXPECT_THAT(fs::lstat_if_exists(path("file/inner")), FailsWith("Not a directory"));
    EXPECT_THAT(fs::stat_if_exists(path("file/inner")), FailsWith("Not a directory"));
}

TEST_F(FileSystem, CreatesListsAndRemovesEntries)
{
    ASSERT_THAT(fs::mkdir(path("sub"), 0700), IsOk());
    EXPECT_THAT(fs::mkdir(path("sub"), 0700), FailsWith("File exists"));
    // 0700 has no group or other bits, so the usual umasks take nothing away from it.
    EXPECT_EQ(fs::stat(path("sub"))->st_mode & 07777, 0700u);
    ASSERT_THAT(save(path("sub/b"), "b"), IsOk());
    ASSERT_THAT(save(path("sub/a"), "a"), IsOk());
    ASSERT_THAT(save(path("sub/.hidden"), "h"), IsOk());

    auto const names = fs::list_dir(path("sub"));
    ASSERT_THAT(names, IsOk());
    // The comparison depends on order, and the files were created as b, a, .hidden: list_dir has
    // to sort, keep hidden names and leave out "." and "..".
    EXPECT_EQ(*names, (std::vector<std::string> { ".hidden", "a", "b" }));
    EXPECT_THAT(fs::list_dir(path("missing")), FailsWith("No such file or directory"));
    EXPECT_THAT(fs::list_dir(path("sub/a")), FailsWith("Not a directory"));

    // Tried while the entries are still there; the same call succeeds once the loop has unlinked
    // them.
    EXPECT_THAT(fs::rmdir(path("sub")), FailsWith("Directory not empty"));
    for (auto const& name : *names)
        ASSERT_THAT(fs::unlink(path("sub/" + name)), IsOk());
    EXPECT_THAT(fs::unlink(path("sub/a")), FailsWith("No such file or directory"));
    EXPECT_THAT(fs::rmdir(path("sub")), IsOk());
    EXPECT_EQ(*fs::list_dir(m_root), std::vector<std::string>());
}

TEST_F(FileSystem, RenamesLinksAndRefusesToReplaceWhereAsked)
{
    ASSERT_THAT(save(path("old"), "old"), IsOk());
    ASSERT_THAT(save(path("new"), "new"), IsOk());

    // The target exists, so the call must fail and leave both files with their own contents; a
    // plain rename would have replaced "old".
    EXPECT_THAT(fs::rename_noreplace(path("new"), path("old")), FailsWith(system_text(EEXIST)));
    EXPECT_EQ(contents(path("old")), "old");
    EXPECT_EQ(contents(path("new")), "new");
    EXPECT_THAT(fs::link(path("new"), path("old")), FailsWith(system_text(EEXIST)));
    EXPECT_EQ(contents(path("old")), "old");

    ASSERT_THAT(fs::rename_noreplace(path("new"), path("fresh")), IsOk());
    EXPECT_EQ(contents(path("fresh")), "new");
    EXPECT_EQ(fs::lstat_if_exists(path("new"))->has_value(), false);

    // Plain rename replaces the existing target, in contrast to the refusal above.
    ASSERT_THAT(fs::rename(path("fresh"), path("old")), IsOk());
    EXPECT_EQ(contents(path("old")), "new");

    ASSERT_THAT(fs::link(path("old"), path("second")), IsOk());
    // Both names now refer to one inode, which is why its link count is 2.
    EXPECT_EQ(fs::stat(path("old"))->st_nlink, 2u);
    EXPECT_EQ(contents(path("second")), "new");
}

TEST_F(FileSystem, ExclusiveLocksExcludeOtherDescriptors)
{
    ASSERT_THAT(save(path("lock"), ""), IsOk());
    // A flock lock belongs to the open file description, so two separate opens of one file compete
    // even within one process. A duplicated descriptor would share the lock and prove nothing.
    auto first = fs::open(path("lock"), O_RDWR);
    auto second = fs::open(path("lock"), O_RDWR);
    ASSERT_THAT(first, IsOk());
    ASSERT_THAT(second, IsOk());

    ASSERT_THAT(fs::flock(*first, fs::Wait::Block), IsOk());
    EXPECT_THAT(fs::flock(*second, fs::Wait::DontBlock), FailsWith(system_text(EWOULDBLOCK)));
    // The same contention that flock reports as an error is an ordinary answer here: the call
    // succeeds and its value is false.
    auto const attempt = fs::try_flock(*second);
    ASSERT_THAT(attempt, IsOk());
    EXPECT_FALSE(*attempt);

    ASSERT_THAT(fs::unlock(*first), IsOk());
    // This takes the lock for the second descriptor, so the roles are now reversed and the first
    // is the one refused.
    EXPECT_EQ(*fs::try_flock(*second), true);
    EXPECT_THAT(fs::flock(*first, fs::Wait::DontBlock), FailsWith(system_text(EWOULDBLOCK)));

    // Closing the holder's only descriptor releases the lock.
    ASSERT_THAT(second->close(), IsOk());
    EXPECT_THAT(fs::flock(*first, fs::Wait::DontBlock), IsOk());
}

TEST_F(FileSystem, ReadsAndWritesExtendedAttributes)
{
    ASSERT_THAT(save(path("file"), "x"), IsOk());
    auto fd = fs::open(path("file"), O_RDWR);
    ASSERT_THAT(fd, IsOk());
    // The first attribute doubles as a probe: file systems without user attributes answer ENOTSUP
    // and the test is skipped. Another error still fails at the assertion below.
    auto const set = fs::set_xattr(*fd, "user.lumora.a", "first");
    if (set.is_error() && set.error().full_text() == system_text(ENOTSUP))
        GTEST_SKIP() << "the temporary folder's file system has no user extended attributes";
    ASSERT_THAT(set, IsOk());
    // The length is given because the value holds a NUL: "bin", the NUL and "ary" make 7 bytes.
    ASSERT_THAT(fs::set_xattr(*fd, "user.lumora.b", std::string_view("bin\0ary", 7)), IsOk());
    ASSERT_THAT(fs::set_xattr(*fd, "user.lumora.empty", ""), IsOk());

    EXPECT_EQ(*fs::get_xattr(*fd, "user.lumora.a"), "first");
    EXPECT_EQ(*fs::get_xattr(*fd, "user.lumora.b"), std::string_view("bin\0ary", 7));
    // An empty value is a success and differs from an absent attribute, which gives ENODATA.
    EXPECT_EQ(*fs::get_xattr(*fd, "user.lumora.empty"), "");
    EXPECT_THAT(fs::get_xattr(*fd, "user.lumora.none"), FailsWith(system_text(ENODATA)));

    auto names = fs::list_xattrs(*fd);
    ASSERT_THAT(names, IsOk());
    std::vector<std::string> ours;
    // The system may attach attributes of its own, such as security labels, so only the names set
    // here are compared. They are sorted because the system promises no order.
    for (auto const& name : *names) {
        if (name.starts_with("user.lumora."))
            ours.push_back(name);
    }
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, (std::vector<std::string> { "user.lumora.a", "user.lumora.b", "user.lumora.empty" }));

    ASSERT_THAT(fs::remove_xattr(*fd, "user.lumora.a"), IsOk());
    EXPECT_THAT(fs::get_xattr(*fd, "user.lumora.a"), FailsWith(system_text(ENODATA)));
}

// An injected failure never reaches the system: the call fails with the chosen error and has no
// effect.
TEST_F(FileSystem, InjectedFailuresSurfaceAsTheSystemErrorWithoutSideEffects)
{
    ASSERT_THAT(save(path("file"), "data"), IsOk());
    struct Case {
        std::string_view name;
        Op op;
        std::function<Result<void>()> call;
        // Run after the failed calls to check that the target is as it was; empty where a row has
        // nothing to compare.
        std::function<void()> unchanged;
    };
    // Reduces a result of whatever type to Result<void>, keeping the error, so that one function
    // type fits each row.
    auto const ignore = [](auto result) -> Result<void> {
        if (result.is_error())
            return result.release_error();
        return {};
    };
    // Opens without truncating, so "data" survives each row. The open itself isn't counted,
    // because the guard for such a row watches a different operation.
    auto const open_file = [&] { return fs::open(path("file"), O_RDWR).release_value(); };
    // Some calls would fail even without a guard: rmdir is given a folder that still holds a file,
    // and get_xattr an attribute that was not set. The injected text has to appear instead, which
    // shows that the system was not asked.
    std::vector<Case> const cases = {
        { "open", Op::Open, [&] { return ignore(fs::open(path("created"), O_WRONLY | O_CREAT, 0600)); },
            [&] { EXPECT_FALSE(fs::lstat_if_exists(path("created"))->has_value()); } },
        { "write", Op::Write, [&] { return fs::write_all(open_file(), "more"); },
            [&] { EXPECT_EQ(contents(path("file")), "data"); } },
        { "read", Op::Read, [&] { return ignore(fs::read_all(open_file(), 100)); }, [] {} },
        { "pread", Op::Read,
            [&] {
                char buffer[4];
                return ignore(fs::pread(open_file(), buffer, 0));
            },
            [] {} },
        { "fsync", Op::Fsync, [&] { return fs::fsync(open_file()); }, [] {} },
        { "fchmod", Op::Fchmod, [&] { return fs::fchmod(open_file(), 0644); },
            [&] { EXPECT_EQ(fs::stat(path("file"))->st_mode & 07777, 0600u); } },
        { "chmod", Op::Chmod, [&] { return fs::chmod(path("file"), 0644); },
            [&] { EXPECT_EQ(fs::stat(path("file"))->st_mode & 07777, 0600u); } },
        { "fchown", Op::Fchown, [&] { return fs::fchown(open_file(), ::getuid(), ::getgid()); }, [] {} },
        { "fstat", Op::Fstat, [&] { return ignore(fs::fstat(open_file())); }, [] {} },
        { "stat", Op::Stat, [&] { return ignore(fs::stat(path("file"))); }, [] {} },
        { "stat if exists", Op::Stat, [&] { return ignore(fs::stat_if_exists(path("file"))); }, [] {} },
        { "lstat", Op::Lstat, [&] { return ignore(fs::lstat(path("file"))); }, [] {} },
        { "lstat if exists", Op::Lstat, [&] { return ignore(fs::lstat_if_exists(path("file"))); }, [] {} },
        { "close", Op::Close,
            [&] {
                auto fd = open_file();
                return fd.close();
            },
            [] {} },
        { "mkdir", Op::Mkdir, [&] { return fs::mkdir(path("sub"), 0700); },
            [&] { EXPECT_FALSE(fs::lstat_if_exists(path("sub"))->has_value()); } },
        { "rename", Op::Rename, [&] { return fs::rename(path("file"), path("moved")); },
            [&] { EXPECT_EQ(contents(path("file")), "data"); } },
        { "rename without replacing", Op::Rename, [&] { return fs::rename_noreplace(path("file"), path("moved")); },
            [&] { EXPECT_EQ(contents(path("file")), "data"); } },
        { "link", Op::Link, [&] { return fs::link(path("file"), path("linked")); },
            [&] { EXPECT_FALSE(fs::lstat_if_exists(path("linked"))->has_value()); } },
        { "unlink", Op::Unlink, [&] { return fs::unlink(path("file")); },
            [&] { EXPECT_EQ(contents(path("file")), "data"); } },
        { "rmdir", Op::Rmdir, [&] { return fs::rmdir(m_root); }, [] {} },
        { "realpath", Op::Realpath, [&] { return ignore(fs::realpath(path("file"))); }, [] {} },
        { "readlink", Op::Readlink, [&] { return ignore(fs::readlink(path("file"))); }, [] {} },
        { "list_dir", Op::ListDir, [&] { return ignore(fs::list_dir(m_root)); }, [] {} },
        { "flock", Op::Flock, [&] { return fs::flock(open_file(), fs::Wait::DontBlock); }, [] {} },
        { "try_flock", Op::Flock, [&] { return ignore(fs::try_flock(open_file())); }, [] {} },
        { "unlock", Op::Flock, [&] { return fs::unlock(open_file()); }, [] {} },
        { "list_xattrs", Op::ListXattrs, [&] { return ignore(fs::list_xattrs(open_file())); }, [] {} },
        { "get_xattr", Op::GetXattr, [&] { return ignore(fs::get_xattr(open_file(), "user.x")); }, [] {} },
        { "set_xattr", Op::SetXattr, [&] { return fs::set_xattr(open_file(), "user.x", "v"); }, [] {} },
        { "remove_xattr", Op::RemoveXattr, [&] { return fs::remove_xattr(open_file(), "user.x"); }, [] {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Two different errors show that the chosen one is passed on and not a fixed one.
        for (int error : { EIO, ENOSPC }) {
            // Lives for one pass of the loop, so each error starts with a fresh count and fails
            // the first call of the row's operation.
            FailAt guard(1, error, c.op);
            EXPECT_THAT(c.call(), FailsWith(system_text(error)));
            EXPECT_TRUE(guard.fired());
            // A single counted call means the wrapper did not try again after the failure.
            EXPECT_EQ(guard.calls(), 1u);
        }
        // Has to run outside the guard's scope, since the checks use the same wrappers and could
        // be failed or counted themselves.
        c.unchanged();
    }
}

TEST_F(FileSystem, FailsTheNthCallCountingEveryOperation)
{
    // save() makes four calls: open, write, fsync, close.
    size_t calls = 0;
    {
        // Kept in a block of its own so that counting ends before the failing runs begin.
        CountCalls counter;
        ASSERT_THAT(save(path("file"), "first"), IsOk());
        calls = counter.count();
    }
    ASSERT_EQ(calls, 4u);
    // Fails open, write, fsync and close in turn, so an error dropped at one of the steps in
    // save() would show here.
    for (size_t nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE(nth);
        FailAt guard(nth, EIO);
        EXPECT_THAT(save(path("file"), "second"), FailsWith("Input/output error"));
        EXPECT_TRUE(guard.fired());
    }
    {
        // With four calls the fifth is never reached: the guard must stay unfired and the save
        // must succeed.
        FailAt guard(calls + 1, EIO);
        EXPECT_THAT(save(path("file"), "third"), IsOk());
        EXPECT_FALSE(guard.fired());
    }
    // The guard is gone: nothing fails any more.
    EXPECT_THAT(save(path("file"), "fourth"), IsOk());
    EXPECT_EQ(contents(path("file")), "fourth");
}

TEST_F(FileSystem, FailsTheNthCallOfOneOperation)
{
    ASSERT_THAT(fs::mkdir(path("a"), 0700), IsOk());
    // Declared after the first mkdir, so "a" is not counted. The calls for "b", "c" and "d" are
    // numbers 1, 2 and 3, and only "c" fails.
    FailAt guard(2, ENOSPC, Op::Mkdir);
    EXPECT_THAT(save(path("a/file"), "x"), IsOk()) << "other operations are not counted";
    EXPECT_THAT(fs::mkdir(path("b"), 0700), IsOk());
    EXPECT_THAT(fs::mkdir(path("c"), 0700), FailsWith("No space left on device"));
    EXPECT_THAT(fs::mkdir(path("d"), 0700), IsOk()) << "only the nth call fails";
    EXPECT_EQ(guard.calls(), 3u);
}

TEST_F(FileSystem, PersistentFailuresKeepFailing)
{
    ASSERT_THAT(save(path("file"), ""), IsOk());
    auto fd = fs::open(path("file"), O_WRONLY);
    ASSERT_THAT(fd, IsOk());
    // A disk that fills up after the first three bytes of the first write.
    ShortWrite short_write(1, 3);
    // write_all's first write takes "012", and its second, for the rest, hits this guard. Persist
    // also fails the third write, made for "more"; a guard that fired once would let it through
    // and the file would hold "012more".
    FailAt guard(2, ENOSPC, Op::Write, Repeat::Persist);
    EXPECT_THAT(fs::write_all(*fd, "0123456789"), FailsWith("No space left on device"));
    EXPECT_THAT(fs::write_all(*fd, "more"), FailsWith("No space left on device"));
    // Reading back works although the guard is still in scope, because it is limited to writes.
    EXPECT_EQ(contents(path("file")), "012");
}

TEST_F(FileSystem, ShortWritesAreContinued)
{
    ASSERT_THAT(save(path("file"), ""), IsOk());
    auto fd = fs::open(path("file"), O_WRONLY);
    ASSERT_THAT(fd, IsOk());
    // Counts only writes. The first is cut to one byte, 'h', and the second carries "ello", which
    // makes 2.
    CountCalls writes(Op::Write);
    ShortWrite short_write(1, 1);
    ASSERT_THAT(fs::write_all(*fd, "hello"), IsOk());
    EXPECT_TRUE(short_write.fired());
    EXPECT_EQ(writes.count(), 2u);
    EXPECT_EQ(contents(path("file")), "hello");
}

// Reads, writes, opens and blocking locks are repeated after EINTR, as POSIX callers do; every
// other call reports it, fsync in particular, whose failure must never be retried.
TEST_F(FileSystem, InterruptedCallsAreRepeatedOnlyWhereSafe)
{
    ASSERT_THAT(save(path("file"), "data"), IsOk());
    // O_APPEND puts "+more" after the existing "data", and the read blocks below depend on that
    // text, so the order of the blocks matters.
    auto const open_file = [&] { return fs::open(path("file"), O_RDWR | O_APPEND).release_value(); };
    {
        FailAt guard(1, EINTR, Op::Open);
        EXPECT_THAT(fs::open(path("file"), O_RDONLY), IsOk());
        // The interrupted call and its repeat are both counted.
        EXPECT_EQ(guard.calls(), 2u);
    }
    {
        auto fd = open_file();
        FailAt guard(1, EINTR, Op::Write);
        EXPECT_THAT(fs::write_all(fd, "+more"), IsOk());
        EXPECT_EQ(guard.calls(), 2u);
    }
    {
        auto fd = open_file();
        FailAt guard(1, EINTR, Op::Read);
        auto const bytes = fs::read_all(fd, 100);
        ASSERT_THAT(bytes, IsOk());
        EXPECT_EQ(*bytes, "data+more");
    }
    {
        auto fd = open_file();
        FailAt guard(1, EINTR, Op::Read);
        char buffer[4];
        // Offset 5 of "data+more" is the 'm', just past the plus, and the buffer takes exactly the
        // four bytes left.
        auto const count = fs::pread(fd, buffer, 5);
        ASSERT_THAT(count, IsOk());
        EXPECT_EQ(std::string_view(buffer, *count), "more");
    }
    {
        auto fd = open_file();
        FailAt guard(1, EINTR, Op::Flock);
        // Only the blocking form is repeated; the non-blocking one is in the table of reported
        // calls below.
        EXPECT_THAT(fs::flock(fd, fs::Wait::Block), IsOk());
        EXPECT_EQ(guard.calls(), 2u);
    }
    struct Case {
        std::string_view name;
        Op op;
        std::function<Result<void>()> call;
    };
    // Repeating a close is dangerous on Linux: the number is already free after EINTR and may by
    // then belong to another file. The rename names one path twice, so it would change nothing
    // even if it ran.
    std::vector<Case> const reported = {
        { "fsync", Op::Fsync, [&] { return fs::fsync(open_file()); } },
        { "close", Op::Close,
            [&] {
                auto fd = open_file();
                return fd.close();
            } },
        { "non-blocking flock", Op::Flock, [&] { return fs::flock(open_file(), fs::Wait::DontBlock); } },
        { "rename", Op::Rename, [&] { return fs::rename(path("file"), path("file")); } },
    };
    for (auto const& c : reported) {
        SCOPED_TRACE(c.name);
        FailAt guard(1, EINTR, c.op);
        EXPECT_THAT(c.call(), FailsWith("Interrupted system call"));
        // One call shows that the interruption was passed on and not retried.
        EXPECT_EQ(guard.calls(), 1u);
    }
}

// Close differs from other injected failures in that it does have an effect: the error is
// reported, yet the descriptor is gone both from the object and from the kernel.
TEST_F(FileSystem, AFailedCloseStillReleasesTheDescriptor)
{
    ASSERT_THAT(save(path("file"), "x"), IsOk());
    auto fd = fs::open(path("file"), O_RDONLY);
    ASSERT_THAT(fd, IsOk());
    // The number is saved now because the object no longer holds an open descriptor after close().
    int const raw = fd->get();
    {
        FailAt guard(1, EIO, Op::Close);
        EXPECT_THAT(fd->close(), FailsWith("Input/output error"));
    }
    EXPECT_FALSE(fd->is_open());
    // Cleared so that the EBADF seen below can come only from the fcntl call.
    errno = 0;
    // Asks the kernel directly. This works only while nothing is opened after the close, as a new
    // file could be given the same number.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(Paths, ContainmentComparesWholeComponents)
{
    struct Case {
        std::string_view path;
        std::string_view folder;
        bool inside;
    };
    // "/a/bc" begins with the text "/a/b" but its second component differs, so a plain prefix
    // comparison would be wrong. A folder counts as inside itself, with or without a trailing
    // slash, and its parent does not. An absolute path and a relative folder do not match, nor the
    // other way round, and an empty folder holds the relative path.
    static constexpr Case cases[] = {
        { "/a/b/c.lumo", "/a/b", true },
        { "/a/b", "/a/b", true },
        { "/a/b/", "/a/b", true },
        { "/a/bc/c.lumo", "/a/b", false },
        { "/a", "/a/b", false },
        { "a/b", "/a", false },
        { "/a/b", "a", false },
        // A scope that stayed relative (the working folder was gone) never holds absolute paths.
        { "/etc/x.lumo", "", false },
        { "x.lumo", "", true },
    };
    for (auto const& c : cases) {
        // Path and folder together name the row, as neither is unique in the table.
        SCOPED_TRACE(std::string(c.path) + " in " + std::string(c.folder));
        EXPECT_EQ(fs::is_inside(c.path, c.folder), c.inside);
    }
}
