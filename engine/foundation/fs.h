// The file-system seam: every file-system call the engine makes goes through these thin wrappers
// over POSIX, so that tests can make any one of them fail (fs::testing below), the way a test VFS
// does for a database.
//
// Each failure is an Error holding the system's text for errno ("No such file or directory");
// callers put their own context in front. Every descriptor is opened with O_CLOEXEC, so a child
// process never inherits a document lock.
//
// Interrupted calls (EINTR): open, read, pread, write and a blocking flock are repeated, as POSIX
// callers do; short reads and short writes are continued. Every other call reports EINTR as its
// error. In particular fsync is never repeated (a failed flush fails the operation: the kernel may
// already have dropped the dirty pages, so a second fsync proves nothing), and close is never
// repeated (Linux releases the descriptor even when close fails).
#pragma once

#include "foundation/error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace fs {

using Stat = struct ::stat;

// What a call through the seam does; fault injection can aim at one kind.
enum class Op : uint8_t {
    Open,
    Read,
    Write,
    Fsync,
    Fchmod,
    Fchown,
    Fstat,
    Stat,
    Lstat,
    Close,
    Mkdir,
    Rename,
    Link,
    Unlink,
    Rmdir,
    Realpath,
    Readlink,
    ListDir,
    Flock,
    ListXattrs,
    GetXattr,
    SetXattr,
    RemoveXattr,
    Chmod,
};
inline constexpr size_t k_op_count = static_cast<size_t>(Op::Chmod) + 1;
std::string_view op_name(Op op);

// An open descriptor, closed when dropped. Dropping ignores a close error and does not count as a
// call through the seam; call close() where the error matters.
class Fd {
public:
    Fd() = default;
    explicit Fd(int descriptor)
        : m_fd(descriptor)
    {
    }
    Fd(Fd&& other) noexcept
        : m_fd(other.release())
    {
    }
    Fd& operator=(Fd&& other) noexcept;
    Fd(Fd const&) = delete;
    Fd& operator=(Fd const&) = delete;
    ~Fd();

    int get() const { return m_fd; }
    bool is_open() const { return m_fd >= 0; }
    // Gives up ownership without closing.
    int release();
    // Closes through the seam. The descriptor is released whatever the result.
    Result<void> close();

private:
    int m_fd { -1 };
};

// open(2) with O_CLOEXEC added to `flags`; `mode` is used with O_CREAT or O_TMPFILE.
Result<Fd> open(std::string const& path, int flags, mode_t mode = 0);
// openat(2) relative to an open folder, O_CLOEXEC added.
Result<Fd> open_at(Fd const& folder, std::string const& name, int flags, mode_t mode = 0);
Result<void> close(Fd& fd);
// Opens an existing file for reading (`flags` added to O_RDONLY) and refuses anything but a
// regular file with "Not a regular file". The open never waits (O_NONBLOCK: a FIFO or a device
// put in a file's place neither stalls it nor reads as empty) and the type is examined on the open
// descriptor, so the answer is about the very file that is read. For every file that a document
// or a request names.
Result<Fd> open_regular(std::string const& path, int flags = 0);

// Reads from the current position until end of file or until `limit` bytes are read, whichever
// comes first; ask for one byte more than allowed to tell a file that is too large.
Result<std::string> read_all(Fd const& fd, size_t limit);
// Reads at `offset` until `buffer` is full or end of file; the number of bytes read.
Result<size_t> pread(Fd const& fd, std::span<char> buffer, uint64_t offset);
// Writes all of `bytes`, continuing after short writes.
Result<void> write_all(Fd const& fd, std::string_view bytes);
Result<void> fsync(Fd const& fd);

Result<void> fchmod(Fd const& fd, mode_t mode);
Result<void> fchown(Fd const& fd, uid_t owner, gid_t group);
// chmod(2) of a path, for files that cannot be opened to change them (a bound socket).
Result<void> chmod(std::string const& path, mode_t mode);
Result<Stat> fstat(Fd const& fd);
// stat(2) follows symbolic links, lstat(2) does not.
Result<Stat> stat(std::string const& path);
Result<Stat> lstat(std::string const& path);
// The same, giving nothing when no entry exists at the path (ENOENT); other failures are errors.
Result<std::optional<Stat>> stat_if_exists(std::string const& path);
Result<std::optional<Stat>> lstat_if_exists(std::string const& path);

Result<void> mkdir(std::string const& path, mode_t mode);
Result<void> rmdir(std::string const& path);
Result<void> unlink(std::string const& path);
// Replaces `to` atomically when it exists.
Result<void> rename(std::string const& from, std::string const& to);
// Fails with EEXIST when `to` exists (renameat2 with RENAME_NOREPLACE).
Result<void> rename_noreplace(std::string const& from, std::string const& to);
// A hard link `to` for the file at `from`; fails with EEXIST when `to` exists.
Result<void> link(std::string const& from, std::string const& to);

// The canonical absolute path, every link resolved; the path must exist.
Result<std::string> realpath(std::string const& path);
// realpath, or the path as given when it cannot be made canonical (a missing folder, a deleted
// working folder behind a relative path).
std::string realpath_or_unchanged(std::string const& path);
// The target of a symbolic link as stored.
Result<std::string> readlink(std::string const& path);
// The names in a folder, without "." and "..", in ascending byte order.
Result<std::vector<std::string>> list_dir(std::string const& path);

// Exclusive flock(2) locks, held until unlocked or until every descriptor of the open file is
// closed. A lock held through another descriptor makes a non-blocking attempt fail with
// EWOULDBLOCK and a blocking one wait.
enum class Wait { Block, DontBlock };
Result<void> flock(Fd const& fd, Wait wait);
// A non-blocking attempt: false when the lock is held through another descriptor.
Result<bool> try_flock(Fd const& fd);
Result<void> unlock(Fd const& fd);

// Extended attributes of an open file.
Result<std::vector<std::string>> list_xattrs(Fd const& fd);
Result<std::string> get_xattr(Fd const& fd, std::string const& name);
Result<void> set_xattr(Fd const& fd, std::string const& name, std::string_view value);
Result<void> remove_xattr(Fd const& fd, std::string const& name);

// Fault injection for tests. A call through the seam is one attempt of one wrapper's system
// call: each attempt of a read, write, pread, open or blocking flock loop counts on its own (so an
// injected EINTR is followed by a counted retry), while a wrapper that makes helper calls of its
// own (list_dir reading entries, list_xattrs sizing its buffer, close after an injected failure)
// counts once. The guards are process-wide and not thread-safe; with none in place the seam only
// checks one flag.
namespace testing {

enum class Repeat {
    Once, // only the nth call fails
    Persist, // the nth and every later matching call fail, like a disk that stays full
};

// The nth call through the seam, counting from 1 (only calls of `op` when given), fails with
// `error` without reaching the system. At most one at a time.
class FailAt {
public:
    FailAt(size_t nth, int error, std::optional<Op> op = std::nullopt, Repeat repeat = Repeat::Once);
    ~FailAt();
    FailAt(FailAt const&) = delete;
    FailAt& operator=(FailAt const&) = delete;

    // Matching calls seen so far, and whether the failure was injected.
    size_t calls() const;
    bool fired() const;
};

// The nth write system call that reaches the system (counting from 1) transfers at most
// `max_bytes` bytes; write_all then continues with the rest. At most one at a time.
class ShortWrite {
public:
    ShortWrite(size_t nth, size_t max_bytes);
    ~ShortWrite();
    ShortWrite(ShortWrite const&) = delete;
    ShortWrite& operator=(ShortWrite const&) = delete;

    bool fired() const;
};

// Counts calls through the seam while it lives (only calls of `op` when given), e.g. to inject
// a failure at every call of an operation in turn.
class CountCalls {
public:
    explicit CountCalls(std::optional<Op> op = std::nullopt);
    ~CountCalls();
    CountCalls(CountCalls const&) = delete;
    CountCalls& operator=(CountCalls const&) = delete;

    size_t count() const;

private:
    std::optional<Op> m_op;
    size_t m_start;
};

}

// Whether `path` lies inside `folder` (or is it), compared component by component; the disk is
// not consulted, so callers compare canonical paths when links matter.
bool is_inside(std::filesystem::path const& path, std::filesystem::path const& folder);

}
