/*
 * Wraps POSIX file calls so that a failed call becomes a Result error built from errno, with an
 * optional injected failure in its place. A wrapper first asks injected(), which counts the call
 * and may set errno itself; only when it says no does the system call run, so injected and real
 * failures take the same path through last_error(). The guard classes in fs::testing fill the one
 * global Injection state on construction and switch it off on destruction. Descriptors travel in
 * Fd, which closes them when dropped. Operations that report their length piecemeal, such as
 * reads, writes and attribute fetches, loop until the result is complete.
 */
#include "foundation/fs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs {

namespace {

// The state of the fault-injection guards. `guards` counts the live guards: with none the seam
// checks that one flag and goes straight to the system.
struct Injection {
    // Only this count is atomic. The plain fields below are touched only while a guard lives, so
    // guarded code has to run on one thread.
    std::atomic<int> guards { 0 };
    // Indexed by the value of Op. These totals are never reset, not even between guards, which is
    // why CountCalls works with differences.
    size_t calls[k_op_count] {};
    size_t total_calls { 0 };

    bool fail_active { false };
    // Counts from 1, among the calls that match fail_op.
    size_t fail_nth { 0 };
    int fail_error { 0 };
    std::optional<Op> fail_op;
    testing::Repeat fail_repeat { testing::Repeat::Once };
    // Advances only for calls that match fail_op, so it can lag behind total_calls.
    size_t fail_seen { 0 };
    bool fail_fired { false };

    bool short_active { false };
    size_t short_nth { 0 };
    size_t short_max { 0 };
    // Counts write attempts that were not failed by injection, because write_limit() is evaluated
    // only after injected() has returned false.
    size_t short_seen { 0 };
    bool short_fired { false };
};

// Initialised at compile time, so wrappers called from the constructors of other static objects
// already find a valid state with no guard in place.
constinit Injection g_injection;

bool guarded()
{
    // Relaxed order is enough because the count publishes no other data between threads.
    return g_injection.guards.load(std::memory_order_relaxed) != 0;
}

// Counts one call through the seam; true (with errno set) when a failure is to be injected.
bool injected(Op op)
{
    if (!guarded()) [[likely]]
        return false;
    auto& state = g_injection;
    ++state.calls[static_cast<size_t>(op)];
    ++state.total_calls;
    if (!state.fail_active || (state.fail_op && *state.fail_op != op))
        return false;
    ++state.fail_seen;
    // With fail_nth 3, matching calls 1 and 2 pass and call 3 fails. Under Once call 4 passes
    // again; under Persist calls 4, 5 and so on fail too.
    bool const hit = state.fail_seen == state.fail_nth
        || (state.fail_repeat == testing::Repeat::Persist && state.fail_seen > state.fail_nth);
    if (!hit)
        return false;
    state.fail_fired = true;
    // Callers read the error straight from errno, as after a real system call, so nothing that
    // could change errno may come between this and their last_error().
    errno = state.fail_error;
    return true;
}

// How many of `requested` bytes the next write system call may transfer.
size_t write_limit(size_t requested)
{
    // Has a side effect while a ShortWrite is active: each evaluation counts as one write attempt.
    // Call it exactly once per write. With short_nth 2 and short_max 5, the second attempt, asking
    // for 100 bytes, is cut to 5 and write_all continues with the other 95.
    if (!guarded()) [[likely]]
        return requested;
    auto& state = g_injection;
    if (!state.short_active)
        return requested;
    if (++state.short_seen != state.short_nth)
        return requested;
    state.short_fired = true;
    // The minimum keeps a request that is already smaller than short_max from growing past the end
    // of the caller's buffer.
    return std::min(requested, state.short_max);
}

// Must run right after the failed call, before any cleanup that could overwrite errno. Code that
// has to clean up first saves errno and builds the error itself.
Error last_error()
{
    return Error::from_errno(errno);
}

// The common form for calls that return 0 on success and are not repeated. The short circuit keeps
// `call` from running when a failure is injected, so an injected rename or unlink leaves the disk
// untouched.
Result<void> check(Op op, auto&& call)
{
    if (injected(op) || call() != 0)
        return last_error();
    return {};
}

Result<Fd> open_retrying(int folder, std::string const& path, int flags, mode_t mode)
{
    for (;;) {
        if (injected(Op::Open)) {
            // An injected EINTR goes round the loop like a real one and is counted again. This
            // ends because FailAt refuses to combine EINTR with Persist.
            if (errno == EINTR)
                continue;
            return last_error();
        }
        // `folder` matters only for a relative path; openat ignores it when the path is absolute.
        int const descriptor = ::openat(folder, path.c_str(), flags | O_CLOEXEC, mode);
        if (descriptor >= 0)
            return Fd(descriptor);
        if (errno != EINTR)
            return last_error();
    }
}

// `op` chooses both the counter and the system call: Lstat examines a link itself, and any other
// value follows it.
Result<Stat> stat_with(Op op, std::string const& path)
{
    Stat status {};
    if (injected(op))
        return last_error();
    int const result = op == Op::Lstat ? ::lstat(path.c_str(), &status) : ::stat(path.c_str(), &status);
    if (result != 0)
        return last_error();
    return status;
}

// Either source of failure leaves its reason in errno, so an injected ENOENT reads as a missing
// entry just as a real one does. Other reasons, such as ENOTDIR or EACCES, stay errors.
Result<std::optional<Stat>> stat_if_exists_with(Op op, std::string const& path)
{
    Stat status {};
    if (!injected(op)) {
        int const result = op == Op::Lstat ? ::lstat(path.c_str(), &status) : ::stat(path.c_str(), &status);
        if (result == 0)
            return std::optional<Stat>(status);
    }
    if (errno == ENOENT)
        return std::optional<Stat>();
    return last_error();
}

// Runs a size query and a fetch of variable-length data (link targets, attribute lists and
// values) until the data fits: it may grow between the two calls.
Result<std::string> fetch_sized(auto&& query_size, auto&& fetch)
{
    for (;;) {
        ssize_t const size = query_size();
        if (size < 0)
            return last_error();
        std::string buffer(static_cast<size_t>(size), '\0');
        // Must return here: the attribute calls treat a buffer size of 0 as another size query and
        // would give back a length instead of data.
        if (size == 0)
            return buffer;
        ssize_t const fetched = fetch(buffer.data(), buffer.size());
        if (fetched < 0) {
            // The data grew after it was measured, so measure again. If it shrank instead, say
            // from 100 bytes to 60, the fetch succeeds and the resize below drops the unused 40.
            if (errno == ERANGE)
                continue;
            return last_error();
        }
        buffer.resize(static_cast<size_t>(fetched));
        return buffer;
    }
}

}

std::string_view op_name(Op op)
{
    // There is no default label, so a compiler that checks enum switches can point out an Op added
    // without a name.
    switch (op) {
    case Op::Open:
        return "open";
    case Op::Read:
        return "read";
    case Op::Write:
        return "write";
    case Op::Fsync:
        return "fsync";
    case Op::Fchmod:
        return "fchmod";
    case Op::Chmod:
        return "chmod";
    case Op::Fchown:
        return "fchown";
    case Op::Fstat:
        return "fstat";
    case Op::Stat:
        return "stat";
    case Op::Lstat:
        return "lstat";
    case Op::Close:
        return "close";
    case Op::Mkdir:
        return "mkdir";
    case Op::Rename:
        return "rename";
    case Op::Link:
        return "link";
    case Op::Unlink:
        return "unlink";
    case Op::Rmdir:
        return "rmdir";
    case Op::Realpath:
        return "realpath";
    case Op::Readlink:
        return "readlink";
    case Op::ListDir:
        return "list_dir";
    case Op::Flock:
        return "flock";
    case Op::ListXattrs:
        return "list_xattrs";
    case Op::GetXattr:
        return "get_xattr";
    case Op::SetXattr:
        return "set_xattr";
    case Op::RemoveXattr:
        return "remove_xattr";
    }
    VERIFY_NOT_REACHED();
}

Fd& Fd::operator=(Fd&& other) noexcept
{
    // Without this test a self-assignment would close the descriptor and then keep its stale
    // number.
    if (this != &other) {
        if (is_open())
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

Fd::~Fd()
{
    if (is_open())
        ::close(m_fd);
}

int Fd::release()
{
    int const descriptor = m_fd;
    // The -1 makes is_open() false, so neither the destructor nor a later assignment closes a
    // descriptor that now belongs to the caller.
    m_fd = -1;
    return descriptor;
}

Result<void> Fd::close()
{
    VERIFY(is_open());
    // Ownership is given up before closing. If the Fd kept the number after a failed close, its
    // destructor would close it again, and by then another open may have been given the same
    // number.
    int const descriptor = release();
    if (injected(Op::Close)) {
        // The descriptor is really closed even when the failure is injected, so that tests do not
        // leak it. The injected errno is saved because ::close may overwrite it.
        int const error = errno;
        ::close(descriptor);
        return Error::from_errno(error);
    }
    if (::close(descriptor) != 0)
        return last_error();
    return {};
}

Result<Fd> open(std::string const& path, int flags, mode_t mode)
{
    return open_retrying(AT_FDCWD, path, flags, mode);
}

Result<Fd> open_at(Fd const& folder, std::string const& name, int flags, mode_t mode)
{
    return open_retrying(folder.get(), name, flags, mode);
}

Result<Fd> open_regular(std::string const& path, int flags)
{
    // O_RDONLY is 0 on Linux, so an access mode passed in `flags` would replace it. O_NOCTTY keeps
    // a terminal found at the path from becoming the controlling terminal of the process.
    auto file = TRY(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | flags));
    // On either error path `file` goes out of scope and closes the descriptor.
    if (!S_ISREG(TRY(fstat(file)).st_mode))
        return Error("Not a regular file");
    return file;
}

Result<void> close(Fd& fd)
{
    return fd.close();
}

Result<std::string> read_all(Fd const& fd, size_t limit)
{
    constexpr size_t k_first_chunk = 16 * 1024;
    std::string bytes;
    while (bytes.size() < limit) {
        size_t const have = bytes.size();
        // Reads as much again as it already holds, so large files need few calls, and never goes
        // past `limit`. With a limit of 100 KiB and full reads the chunks are 16, 16, 32 and 36
        // KiB. A limit of 0 makes no call at all.
        size_t const chunk = std::min(limit - have, std::max(have, k_first_chunk));
        bytes.resize(have + chunk);
        ssize_t const count = injected(Op::Read) ? -1 : ::read(fd.get(), bytes.data() + have, chunk);
        if (count < 0) {
            // Takes back the zero-filled tail before deciding what to do, so a retry starts from
            // the bytes actually read.
            bytes.resize(have);
            if (errno == EINTR)
                continue;
            return last_error();
        }
        bytes.resize(have + static_cast<size_t>(count));
        if (count == 0)
            break;
    }
    return bytes;
}

// Leaves the file position alone and is counted as Op::Read, together with read_all. A result
// smaller than the buffer means that end of file was reached. After an error the buffer may be
// partly filled.
Result<size_t> pread(Fd const& fd, std::span<char> buffer, uint64_t offset)
{
    size_t done = 0;
    while (done < buffer.size()) {
        ssize_t const count = injected(Op::Read)
            ? -1
            : ::pread(fd.get(), buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        if (count == 0)
            break;
        done += static_cast<size_t>(count);
    }
    return done;
}

// An error can come after some bytes have been written, and the caller is not told how many. Empty
// input succeeds without a system call.
Result<void> write_all(Fd const& fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t const count = injected(Op::Write) ? -1 : ::write(fd.get(), bytes.data(), write_limit(bytes.size()));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        // A write of a non-empty buffer that transfers nothing would loop for ever.
        if (count == 0)
            return Error::from_errno(EIO);
        bytes.remove_prefix(static_cast<size_t>(count));
    }
    return {};
}

Result<void> fsync(Fd const& fd)
{
    return check(Op::Fsync, [&] { return ::fsync(fd.get()); });
}

Result<void> fchmod(Fd const& fd, mode_t mode)
{
    return check(Op::Fchmod, [&] { return ::fchmod(fd.get(), mode); });
}

Result<void> chmod(std::string const& path, mode_t mode)
{
    return check(Op::Chmod, [&] { return ::chmod(path.c_str(), mode); });
}

Result<void> fchown(Fd const& fd, uid_t owner, gid_t group)
{
    return check(Op::Fchown, [&] { return ::fchown(fd.get(), owner, group); });
}

Result<Stat> fstat(Fd const& fd)
{
    Stat status {};
    if (injected(Op::Fstat) || ::fstat(fd.get(), &status) != 0)
        return last_error();
    return status;
}

Result<Stat> stat(std::string const& path)
{
    return stat_with(Op::Stat, path);
}
Result<Stat> lstat(std::string const& path)
{
    return stat_with(Op::Lstat, path);
}

Result<std::optional<Stat>> stat_if_exists(std::string const& path)
{
    return stat_if_exists_with(Op::Stat, path);
}
Result<std::optional<Stat>> lstat_if_exists(std::string const& path)
{
    return stat_if_exists_with(Op::Lstat, path);
}

Result<void> mkdir(std::string const& path, mode_t mode)
{
    return check(Op::Mkdir, [&] { return ::mkdir(path.c_str(), mode); });
}

Result<void> rmdir(std::string const& path)
{
    return check(Op::Rmdir, [&] { return ::rmdir(path.c_str()); });
}

Result<void> unlink(std::string const& path)
{
    return check(Op::Unlink, [&] { return ::unlink(path.c_str()); });
}

Result<void> rename(std::string const& from, std::string const& to)
{
    return check(Op::Rename, [&] { return ::rename(from.c_str(), to.c_str()); });
}

// Counted as Op::Rename like rename(), so a failure aimed at the nth rename counts both together.
Result<void> rename_noreplace(std::string const& from, std::string const& to)
{
    return check(
        Op::Rename, [&] { return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE); });
}

Result<void> link(std::string const& from, std::string const& to)
{
    return check(Op::Link, [&] { return ::link(from.c_str(), to.c_str()); });
}

Result<std::string> realpath(std::string const& path)
{
    if (injected(Op::Realpath))
        return last_error();
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return last_error();
    std::string text(resolved);
    // Given a null buffer, realpath allocates the result with malloc, so it has to go back through
    // free.
    std::free(resolved);
    return text;
}

std::string realpath_or_unchanged(std::string const& path)
{
    auto canonical = realpath(path);
    return canonical.is_ok() ? canonical.release_value() : path;
}

Result<std::string> readlink(std::string const& path)
{
    if (injected(Op::Readlink))
        return last_error();
    // readlink(2) reports no size: grow the buffer until the target fits with room to spare.
    std::string target(256, '\0');
    for (;;) {
        ssize_t const length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            return last_error();
        // A result that fills the buffer may have been cut off, so only a strictly smaller one is
        // accepted. A target of exactly 256 bytes fills the first buffer and is read again with
        // 512.
        if (static_cast<size_t>(length) < target.size()) {
            target.resize(static_cast<size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

Result<std::vector<std::string>> list_dir(std::string const& path)
{
    if (injected(Op::ListDir))
        return last_error();
    int descriptor;
    // Calls the system directly instead of open_retrying(), which would count an additional
    // Op::Open for one listing.
    do
        descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return last_error();
    // On success the stream owns the descriptor and closedir closes it. On failure it is still
    // ours to close, with errno saved first.
    DIR* folder = ::fdopendir(descriptor);
    if (!folder) {
        int const error = errno;
        ::close(descriptor);
        return Error::from_errno(error);
    }
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error. Only errno tells them apart, and
        // it is left unchanged at the end, so it must be cleared before each call.
        errno = 0;
        dirent const* entry = ::readdir(folder);
        if (!entry) {
            if (errno != 0) {
                int const error = errno;
                ::closedir(folder);
                return Error::from_errno(error);
            }
            break;
        }
        std::string_view const name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(folder);
    // readdir gives the names in no particular order; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

Result<void> flock(Fd const& fd, Wait wait)
{
    int const operation = LOCK_EX | (wait == Wait::DontBlock ? LOCK_NB : 0);
    for (;;) {
        if (!injected(Op::Flock) && ::flock(fd.get(), operation) == 0)
            return {};
        // Reached after a real or an injected failure. A caller that asked not to wait gets EINTR
        // back and decides for itself.
        if (errno != EINTR || wait == Wait::DontBlock)
            return last_error();
    }
}

Result<bool> try_flock(Fd const& fd)
{
    if (!injected(Op::Flock) && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
        return true;
    // A lock held elsewhere is an answer, not an error. An injected EWOULDBLOCK therefore gives
    // false as well.
    if (errno == EWOULDBLOCK)
        return false;
    return last_error();
}

Result<void> unlock(Fd const& fd)
{
    // Counted as Op::Flock, so a test that fails the nth flock has to include the unlocks in its
    // count.
    return check(Op::Flock, [&] { return ::flock(fd.get(), LOCK_UN); });
}

Result<std::vector<std::string>> list_xattrs(Fd const& fd)
{
    if (injected(Op::ListXattrs))
        return last_error();
    auto const list = TRY(fetch_sized([&] { return ::flistxattr(fd.get(), nullptr, 0); },
        [&](char* buffer, size_t size) { return ::flistxattr(fd.get(), buffer, size); }));
    // The list is a run of NUL-terminated names.
    std::vector<std::string> names;
    size_t start = 0;
    while (start < list.size()) {
        // For "user.a\0user.b\0" the ends are found at 6 and 13, and start moves to 7 and then 14,
        // the size of the list, where the loop stops. A last name without its NUL would still be
        // taken whole.
        size_t end = list.find('\0', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            names.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

Result<std::string> get_xattr(Fd const& fd, std::string const& name)
{
    if (injected(Op::GetXattr))
        return last_error();
    // The value may contain NUL bytes; its length comes from the system call, not from a
    // terminator.
    return fetch_sized([&] { return ::fgetxattr(fd.get(), name.c_str(), nullptr, 0); },
        [&](char* buffer, size_t size) { return ::fgetxattr(fd.get(), name.c_str(), buffer, size); });
}

Result<void> set_xattr(Fd const& fd, std::string const& name, std::string_view value)
{
    // Flags of 0 let the call create the attribute or replace an existing one. The size is passed
    // along because a string_view need not end in NUL.
    return check(Op::SetXattr, [&] { return ::fsetxattr(fd.get(), name.c_str(), value.data(), value.size(), 0); });
}

Result<void> remove_xattr(Fd const& fd, std::string const& name)
{
    return check(Op::RemoveXattr, [&] { return ::fremovexattr(fd.get(), name.c_str()); });
}

namespace testing {

FailAt::FailAt(size_t nth, int error, std::optional<Op> op, Repeat repeat)
{
    auto& state = g_injection;
    // There is one set of failure fields for the process, so a second guard would overwrite the
    // first.
    VERIFY(!state.fail_active);
    VERIFY(nth >= 1 && error != 0);
    // An interrupted call that is retried would be interrupted again for ever.
    VERIFY(!(error == EINTR && repeat == Repeat::Persist));
    state.fail_active = true;
    state.fail_nth = nth;
    state.fail_error = error;
    state.fail_op = op;
    state.fail_repeat = repeat;
    state.fail_seen = 0;
    state.fail_fired = false;
    state.guards.fetch_add(1, std::memory_order_relaxed);
}

FailAt::~FailAt()
{
    g_injection.fail_active = false;
    g_injection.guards.fetch_sub(1, std::memory_order_relaxed);
}

size_t FailAt::calls() const
{
    return g_injection.fail_seen;
}
bool FailAt::fired() const
{
    return g_injection.fail_fired;
}

ShortWrite::ShortWrite(size_t nth, size_t max_bytes)
{
    auto& state = g_injection;
    VERIFY(!state.short_active);
    // A maximum of 0 would make the write transfer nothing, which write_all reports as EIO instead
    // of continuing.
    VERIFY(nth >= 1 && max_bytes >= 1);
    state.short_active = true;
    state.short_nth = nth;
    state.short_max = max_bytes;
    state.short_seen = 0;
    state.short_fired = false;
    state.guards.fetch_add(1, std::memory_order_relaxed);
}

ShortWrite::~ShortWrite()
{
    g_injection.short_active = false;
    g_injection.guards.fetch_sub(1, std::memory_order_relaxed);
}

bool ShortWrite::fired() const
{
    return g_injection.short_fired;
}

namespace {
size_t calls_of(std::optional<Op> op)
{
    return op ? g_injection.calls[static_cast<size_t>(*op)] : g_injection.total_calls;
}
}

// Takes the running total as its baseline, so counters can overlap each other and the other
// guards. A baseline of 7 and a present total of 10 give a count of 3.
CountCalls::CountCalls(std::optional<Op> op)
    : m_op(op)
    , m_start(calls_of(op))
{
    g_injection.guards.fetch_add(1, std::memory_order_relaxed);
}

CountCalls::~CountCalls()
{
    g_injection.guards.fetch_sub(1, std::memory_order_relaxed);
}

size_t CountCalls::count() const
{
    return calls_of(m_op) - m_start;
}

}

bool is_inside(std::filesystem::path const& path, std::filesystem::path const& folder)
{
    // Skips empty components, which a trailing slash produces: "/a/b/" iterates as "/", "a", "b"
    // and "". Without this "/a/b/" would not contain "/a/b/c".
    auto next_part = [](std::filesystem::path::iterator& it, std::filesystem::path::iterator end) {
        while (it != end && it->empty())
            ++it;
    };
    // A relative path is never inside an absolute folder, nor the reverse.
    if (path.is_absolute() != folder.is_absolute())
        return false;
    auto p = path.begin();
    auto f = folder.begin();
    while (true) {
        next_part(p, path.end());
        next_part(f, folder.end());
        // Tested before the end of `path`, so that a path equal to the folder counts as inside.
        // Whole components are compared: "/a/bc" is not inside "/a/b". Components such as ".." are
        // compared as written, and an empty folder contains any relative path.
        if (f == folder.end())
            return true;
        if (p == path.end() || *p != *f)
            return false;
        ++p;
        ++f;
    }
}
}
