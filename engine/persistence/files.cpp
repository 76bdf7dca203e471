// Storage invariants of the document store.
//
// Every file the store publishes (recovery journals, history objects, backups, saved documents,
// checkpoints, cache indexes, exports) is written by atomic_write, and these rules hold for each:
//
// 1. A file is never written in place. The bytes go to a temporary file created new (O_EXCL,
//    mode 0600) in the destination's own folder, so that the final rename or link never crosses
//    a file system and never follows a name another writer could have prepared. Its name,
//    ".tessary-{pid}-{nanoseconds}-{counter}.tmp", is unique across processes (pid), across
//    restarts of a process id (time) and across writes of one process (TEMP_COUNTER).
//
// 2. The temporary file's data is flushed with fsync before it takes the destination's name.
//    Without that, a crash after the rename could leave a destination whose directory entry is
//    durable but whose data blocks were never written: an empty or partial file under the final
//    name, which is exactly what the temporary file exists to prevent.
//
// 3. A failed fsync fails the write and is never repeated. After a failed flush the kernel may
//    already have marked the dirty pages clean, so a second fsync can succeed without the data
//    having reached the device; the only honest answer is an error to the caller.
//
// 4. The destination takes the new bytes in one step. With Replace::Yes, rename() over it is
//    atomic for readers: they see the old file or the new one. With Replace::No, link() creates
//    the destination only if nothing is there (it refuses an existing name, even one that
//    appeared after our own check), then the temporary name is removed. A crash between the link
//    and the removal leaves a stray temporary file beside a complete destination, never a
//    partial destination.
//
// 5. After the rename or link the folder itself is flushed. A new directory entry lives in the
//    folder's data, not in the file's; until the folder is flushed, a crash can bring back the
//    old entry (or none) even though the new file's data is safe. A failure there is reported,
//    although the destination is then already in its new state.
//
// 6. On every way out the temporary name is removed, errors ignored (after a successful rename
//    or link-and-unlink it no longer exists). So a failed write leaves the destination untouched
//    (or, for a failure after publication, in its new state) and no temporary file behind.
//
// 7. A temporary file stays mode 0600 until its bytes are durable; a replaced document's mode is
//    applied only after that flush (and flushed again), so what a killed write leaves behind is
//    private. remove_stale_temporaries() removes such leftovers of processes that no longer run;
//    the store calls it when it opens or saves a document.
//
// 8. Nothing here retries and nothing takes a lock: concurrent writers never share a temporary
//    file (rule 1), and the last rename wins.
//
// Every descriptor is opened with O_CLOEXEC (the fs seam adds it), so a child process never
// inherits a document lock, and every call goes through the fs seam so that tests can make any
// one of them fail.
#include "persistence/files.h"

#include "foundation/crypto.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <span>
#include <unistd.h>
#include <unordered_map>

namespace persistence {

std::atomic<uint64_t> TEMP_COUNTER { 0 };

namespace {

constexpr std::string_view k_acl_access = "system.posix_acl_access";

std::optional<timespec> g_fixed_clock;

Result<unsigned __int128> nanoseconds_since_epoch()
{
    timespec now {};
    if (g_fixed_clock) {
        now = *g_fixed_clock;
    } else if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return Error::from_errno(errno);
    }
    if (now.tv_sec < 0)
        return Error("System clock is set before 1970");
    return static_cast<unsigned __int128>(now.tv_sec) * 1'000'000'000u + static_cast<unsigned __int128>(now.tv_nsec);
}

std::string decimal(unsigned __int128 number)
{
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(number % 10)));
        number /= 10;
    } while (number != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

// The folder a destination lies in: "." for a bare name, nothing for the file-system root (or
// an empty path). Trailing slashes do not count as components.
std::optional<std::string> parent_folder(std::string const& path)
{
    auto end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return std::nullopt;
    auto const slash = path.rfind('/', end);
    if (slash == std::string::npos)
        return std::string(".");
    auto const parent_end = path.find_last_not_of('/', slash);
    if (parent_end == std::string::npos)
        return std::string("/");
    return path.substr(0, parent_end + 1);
}

std::string join(std::string const& folder, std::string_view name)
{
    if (folder.ends_with('/'))
        return folder + std::string(name);
    return folder + "/" + std::string(name);
}

constexpr std::string_view k_temporary_prefix = ".tessary-";
constexpr std::string_view k_temporary_suffix = ".tmp";

bool all_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process id in the name of an atomic write's temporary file,
// ".tessary-{pid}-{nanoseconds}-{counter}.tmp"; nothing for any other name.
std::optional<pid_t> temporary_owner(std::string_view name)
{
    if (!name.starts_with(k_temporary_prefix) || !name.ends_with(k_temporary_suffix))
        return std::nullopt;
    auto fields = name.substr(k_temporary_prefix.size());
    fields.remove_suffix(k_temporary_suffix.size());
    auto const first = fields.find('-');
    auto const second = first == std::string_view::npos ? first : fields.find('-', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    auto const pid = fields.substr(0, first);
    if (!all_digits(pid) || !all_digits(fields.substr(first + 1, second - first - 1))
        || !all_digits(fields.substr(second + 1)) || pid.size() > 9)
        return std::nullopt;
    return static_cast<pid_t>(std::stol(std::string(pid)));
}

// Whether a process with this id runs now (this process included). A process of another user
// answers EPERM and counts as running; a process id that has been given to a new process since
// keeps its old temporary files, which is harmless.
bool process_runs(pid_t pid)
{
    if (pid <= 0)
        return true;
    if (pid == getpid())
        return true;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Removes the temporary file when dropped, on every way out of atomic_write.
class Cleanup {
public:
    explicit Cleanup(std::string path)
        : m_path(std::move(path))
    {
    }
    ~Cleanup() { (void)fs::unlink(m_path); }
    Cleanup(Cleanup const&) = delete;
    Cleanup& operator=(Cleanup const&) = delete;

private:
    std::string m_path;
};

// The permission bits an access-control list in its extended-attribute form grants, or nothing
// when the value is not a list this code understands.
std::optional<mode_t> acl_permissions(std::string_view value)
{
    // Header: a little-endian 32-bit version (2); then entries of a 16-bit tag, 16-bit
    // permissions and a 32-bit id.
    constexpr uint32_t k_version = 2;
    constexpr uint16_t k_user_obj = 0x01, k_group_obj = 0x04, k_mask = 0x10, k_other = 0x20;
    auto const u16 = [&](size_t at) {
        return static_cast<uint16_t>(static_cast<uint8_t>(value[at]) | static_cast<uint8_t>(value[at + 1]) << 8);
    };
    if (value.size() < 4 || (value.size() - 4) % 8 != 0)
        return std::nullopt;
    if ((u16(0) | static_cast<uint32_t>(u16(2)) << 16) != k_version)
        return std::nullopt;
    std::optional<mode_t> owner, group, mask, other;
    for (size_t at = 4; at < value.size(); at += 8) {
        auto const tag = u16(at);
        mode_t const permissions = u16(at + 2) & 07;
        if (tag == k_user_obj)
            owner = permissions;
        else if (tag == k_group_obj)
            group = permissions;
        else if (tag == k_mask)
            mask = permissions;
        else if (tag == k_other)
            other = permissions;
    }
    if (!owner || !group || !other)
        return std::nullopt;
    return *owner << 6 | (mask ? *mask : *group) << 3 | *other;
}

Result<void> copy_attributes(fs::Fd const& old_file, fs::Fd const& new_file)
{
    auto names = fs::list_xattrs(old_file);
    if (names.is_error()) {
        // A file system without extended attributes has none to copy.
        if (names.error() == Error::from_errno(ENOTSUP))
            return {};
        return names.release_error();
    }
    for (auto const& name : names.value()) {
        if (name.starts_with("user.")) {
            auto const value = TRY(fs::get_xattr(old_file, name));
            TRY(fs::set_xattr(new_file, name, value));
        } else if (name == k_acl_access) {
            auto const value = TRY(fs::get_xattr(old_file, name));
            auto const granted = acl_permissions(value);
            auto const status = TRY(fs::fstat(new_file));
            if (granted && (*granted & ~status.st_mode & 0777) == 0)
                TRY(fs::set_xattr(new_file, name, value));
        } else if (name.starts_with("security.") || name.starts_with("trusted.")) {
            // Labels a policy may refuse to copy; the save does not depend on them.
            auto const value = fs::get_xattr(old_file, name);
            if (value.is_ok())
                (void)fs::set_xattr(new_file, name, value.value());
        }
    }
    return {};
}

}

Result<void> atomic_write(
    std::filesystem::path const& path, std::string_view bytes, Replace replace, std::optional<uint32_t> mode)
{
    auto const destination = path.string();
    auto const folder = parent_folder(destination);
    if (!folder)
        return Error("Output needs a directory");

    if (auto const existing = fs::lstat(destination); existing.is_ok()) {
        if (!S_ISREG(existing->st_mode))
            return Error("Refusing to replace a symlink or non-file");
        if (replace == Replace::No)
            return Error("Destination already exists");
    }

    auto const counter = TEMP_COUNTER.fetch_add(1);
    auto const now = TRY(nanoseconds_since_epoch());
    auto const temporary
        = join(*folder, fmt::format(".tessary-{}-{}-{}.tmp", static_cast<long>(getpid()), decimal(now), counter));

    auto file = TRY(fs::open(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600));
    // Armed once the file is ours: the create-new open refuses a name that already exists, and
    // such a file belongs to someone else.
    Cleanup cleanup(temporary);
    TRY(fs::write_all(file, bytes));
    bool const carries_metadata = replace == Replace::Yes && fs::stat(destination).is_ok();
    if (mode) {
        // The bytes are flushed while the file is still private to its owner; only then does it
        // take the replaced file's mode (and its attributes, whose access list is checked against
        // that mode), flushed once more just before it takes the name. A kill leaves the text
        // behind at mode 0600 only.
        TRY(fs::fsync(file));
        TRY(fs::fchmod(file, static_cast<mode_t>(*mode)));
    }
    if (carries_metadata)
        TRY(preserve_metadata(path, file));
    TRY(fs::fsync(file));

    if (replace == Replace::Yes) {
        TRY(fs::rename(temporary, destination));
    } else {
        TRY(fs::link(temporary, destination).with_context("Destination exists or could not be published"));
        TRY(fs::unlink(temporary));
    }

    TRY(sync_folder(*folder));
    TRY(file.close());
    return {};
}

void remove_stale_temporaries(std::filesystem::path const& folder)
{
    auto const names = fs::list_dir(folder.string());
    if (names.is_error())
        return;
    for (auto const& name : names.value()) {
        auto const pid = temporary_owner(name);
        if (!pid || process_runs(*pid))
            continue;
        auto const entry = join(folder.string(), name);
        if (auto const status = fs::lstat(entry); status.is_ok() && S_ISREG(status->st_mode))
            (void)fs::unlink(entry);
    }
}

Result<void> sync_folder(std::filesystem::path const& folder)
{
    auto directory = TRY(fs::open(folder.empty() ? std::string(".") : folder.string(), O_RDONLY | O_DIRECTORY));
    TRY(fs::fsync(directory));
    return directory.close();
}

Result<void> preserve_metadata(std::filesystem::path const& old_path, fs::Fd const& new_file)
{
    auto copy = [&]() -> Result<void> {
        auto const old_file = TRY(fs::open(old_path.string(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
        return copy_attributes(old_file, new_file);
    };
    return copy().with_context("Preserve file metadata");
}

Result<void> private_dir(std::filesystem::path const& path)
{
    if (fs::stat(path.string()).is_error()) {
        // Another process may make the folder between the look and the mkdir; the folder it made
        // is then checked like any other.
        auto made = fs::mkdir(path.string(), 0700);
        if (made.is_error() && made.error() != Error::from_errno(EEXIST))
            return made.release_error();
    }
    return check_private(path);
}

Result<void> check_private(std::filesystem::path const& path)
{
    auto const status = TRY(fs::lstat(path.string()));
    auto const* home = std::getenv("HOME");
    if (!home)
        return Error("HOME unavailable");
    auto const home_status = TRY(fs::stat(home));
    if (!S_ISDIR(status.st_mode) || status.st_uid != home_status.st_uid || (status.st_mode & 077) != 0)
        return Error(fmt::format("{} must be a user-owned directory with mode 0700", path.string()));
    return {};
}

std::string digest(std::string_view bytes)
{
    return crypto::sha256_hex(bytes);
}

std::string document_id(std::filesystem::path const& path)
{
    return digest(path.native());
}

Result<std::optional<std::string>> current_hash(std::filesystem::path const& path)
{
    auto const oversize = [](fs::Stat const& status) {
        return fmt::format(
            "oversize:{}:{}", static_cast<uint64_t>(status.st_size), static_cast<int64_t>(status.st_mtim.tv_sec));
    };
    auto const status = TRY(fs::lstat_if_exists(path.string()));
    if (!status)
        return std::optional<std::string>();
    if (!S_ISREG(status->st_mode))
        return Error("Source path became a symlink or non-file");
    if (static_cast<uint64_t>(status->st_size) > MAX_HASHED_BYTES)
        return std::optional<std::string>(oversize(*status));
    // The name may lead to a FIFO or a device by now: examined again on the open file, which is
    // opened without waiting on it.
    auto const file = TRY(fs::open(path.string(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!S_ISREG(TRY(fs::fstat(file)).st_mode))
        return Error("Source path became a symlink or non-file");
    // The bytes are hashed as they are read, through one buffer small enough to stay in the
    // processor's cache, so a large document is neither held in memory nor copied twice.
    constexpr size_t k_buffer_bytes = 256 * 1024;
    auto const buffer = std::make_unique_for_overwrite<char[]>(k_buffer_bytes);
    crypto::Sha256 hash;
    uint64_t total = 0;
    for (;;) {
        auto const count = TRY(fs::pread(file, std::span(buffer.get(), k_buffer_bytes), total));
        if (count == 0)
            break;
        total += count;
        // The file grew past the limit after it was examined: describe it as it is now.
        if (total > MAX_HASHED_BYTES)
            return std::optional<std::string>(oversize(TRY(fs::fstat(file))));
        hash.update(std::string_view(buffer.get(), count));
    }
    return std::optional<std::string>(hash.finish_hex());
}

namespace {

// What tells a file's bytes apart from the outside, short of reading them.
struct DiskFacts {
    uint64_t device { 0 };
    uint64_t inode { 0 };
    int64_t size { 0 };
    int64_t modified_ns { 0 };
    int64_t changed_ns { 0 };
    bool operator==(DiskFacts const&) const = default;
};

int64_t nanoseconds(timespec const& time)
{
    return int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

DiskFacts facts_of(fs::Stat const& status)
{
    return { uint64_t(status.st_dev), uint64_t(status.st_ino), int64_t(status.st_size), nanoseconds(status.st_mtim),
        nanoseconds(status.st_ctim) };
}

// How long after its last change a file must be before its digest is kept: far coarser than the
// time stamps of any file system, local or on a network.
constexpr int64_t k_quiet_ns = 1'000'000'000;

}

struct DiskHashes::Kept {
    std::mutex mutex;
    std::unordered_map<std::string, std::pair<DiskFacts, std::string>> digests;
};

DiskHashes::DiskHashes()
    : m_kept(std::make_shared<Kept>())
{
}

Result<std::optional<std::string>> DiskHashes::current(std::filesystem::path const& path) const
{
    auto const before = TRY(fs::lstat_if_exists(path.string()));
    if (before && S_ISREG(before->st_mode)) {
        std::lock_guard const lock(m_kept->mutex);
        if (auto const found = m_kept->digests.find(path.native());
            found != m_kept->digests.end() && found->second.first == facts_of(*before))
            return std::optional<std::string>(found->second.second);
    }
    auto hashed = TRY(current_hash(path));
    auto const after = TRY(fs::lstat_if_exists(path.string()));
    std::lock_guard const lock(m_kept->mutex);
    m_kept->digests.erase(path.native());
    // Kept only for a file that stood still while it was read, long enough after its last change.
    if (hashed && before && after && S_ISREG(after->st_mode) && facts_of(*before) == facts_of(*after)
        && !hashed->starts_with("oversize:")) {
        auto const now = TRY(nanoseconds_since_epoch());
        if (int64_t(now) - nanoseconds(after->st_ctim) >= k_quiet_ns)
            m_kept->digests.insert_or_assign(path.native(), std::pair(facts_of(*after), *hashed));
    }
    return hashed;
}

void trim_history(HistoryStack& stack)
{
    uint64_t total = 0;
    for (auto const& text : stack)
        total += text->size();
    size_t drop = 0;
    while (drop < stack.size() && (stack.size() - drop > MAX_HISTORY_ENTRIES || total > MAX_HISTORY_BYTES)) {
        total -= stack[drop]->size();
        ++drop;
    }
    stack.erase(stack.begin(), stack.begin() + static_cast<std::ptrdiff_t>(drop));
}

namespace testing {

FixedClock::FixedClock(int64_t seconds, int64_t nanoseconds)
{
    g_fixed_clock = timespec { static_cast<time_t>(seconds), static_cast<long>(nanoseconds) };
}

FixedClock::~FixedClock()
{
    g_fixed_clock.reset();
}

}

}
