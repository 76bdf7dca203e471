/*
 * Chooses where the service's socket lives and turns a path into a listening socket that this
 * process owns. The steps of bind depend on their order: the folder is judged first, then its lock
 * is taken, and only the holder of the lock may clear an old socket file and bind a new one. The
 * resulting LocalListener carries socket and lock together, so both last as long as the service
 * listens.
 */
#include "service/socket.h"

#include "foundation/crypto.h"
#include "service/wire.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace service {

namespace {

// The listening socket's queue of connections not yet accepted.
constexpr int k_backlog = 1024;

std::filesystem::path temporary_folder()
{
    // A variable that is set but empty counts as unset, here and below.
    if (auto const* folder = std::getenv("TMPDIR"); folder && *folder)
        return folder;
    // The per-user runtime folder, when it is what it claims to be: a folder of this user that no
    // one else may enter.
    if (auto const* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        auto const status = fs::lstat_if_exists(runtime);
        // lstat does not follow a symbolic link, so a link to a folder fails S_ISDIR. The mask 077
        // picks the group and other bits: 0700 leaves 0 and passes, 0750 leaves 050 and is passed
        // over for /tmp.
        if (status.is_ok() && *status && S_ISDIR((*status)->st_mode) && (*status)->st_uid == ::geteuid()
            && ((*status)->st_mode & 077) == 0)
            return runtime;
    }
    return "/tmp";
}

// The user is taken to be whoever owns $HOME, not the effective user of the process, so bind fails
// when HOME is unset.
Result<uid_t> home_owner()
{
    auto const* home = std::getenv("HOME");
    if (!home)
        return Error("HOME unavailable");
    return TRY(fs::stat(home)).st_uid;
}

}

// The body runs before the members are destroyed, so the file goes while the lock is still held.
// Released earlier, the lock could let a successor bind the same path and lose its new socket to
// this unlink.
LocalListener::~LocalListener()
{
    if (m_socket.is_open())
        (void)fs::unlink(m_path);
}

Result<std::filesystem::path> default_socket(
    std::filesystem::path const& root, std::filesystem::path const& output_root)
{
    auto const canonical_root = TRY(fs::realpath(root.string()));
    auto const canonical_output = TRY(fs::realpath(output_root.string()));
    auto const digest = crypto::sha256_hex(canonical_root + ":" + canonical_output);
    // Sixteen of the 64 digits keep the path short: under /tmp it has 42 bytes, well below
    // MAX_SOCKET_PATH_BYTES.
    return temporary_folder() / ("tessary-" + digest.substr(0, 16)) / "service.sock";
}

Result<LocalListener> bind(std::string const& path)
{
    if (path.size() > MAX_SOCKET_PATH_BYTES)
        return Error("The socket path is " + std::to_string(path.size()) + " bytes long, and the limit is "
            + std::to_string(MAX_SOCKET_PATH_BYTES) + ". Choose a shorter --socket path");
    std::filesystem::path const socket_path(path);
    if (!socket_path.has_parent_path() && !socket_path.has_filename())
        return Error("Socket requires a directory");
    if (socket_path == socket_path.root_path())
        return Error("Socket requires a directory");
    auto folder = socket_path.parent_path().string();
    // A bare name such as "service.sock" has no parent, so the current folder is checked and
    // locked.
    if (folder.empty())
        folder = ".";

    // Another launcher or service may make the folder at the same moment; the checks below
    // judge whichever folder is there.
    if (fs::stat(folder).is_error()) {
        if (auto made = fs::mkdir(folder, 0700); made.is_error() && fs::stat(folder).is_error())
            return made.release_error();
    }
    // The stat above follows links, this lstat does not: a link to a folder counts as present
    // there and is refused here.
    auto const folder_status = TRY(fs::lstat(folder));
    if (!S_ISDIR(folder_status.st_mode))
        return Error("Socket directory must be a real directory");
    auto const owner = TRY(home_owner());
    if (folder_status.st_uid != owner || (folder_status.st_mode & 077) != 0)
        return Error("Socket directory must belong to this user with mode 0700");

    auto const lock_path = folder + "/service.lock";
    if (auto const existing = TRY(fs::lstat_if_exists(lock_path)); existing && !S_ISREG(existing->st_mode))
        return Error("Invalid service lock file");
    // The lock file stays behind on release. flock holds the open file, not its name, so deleting
    // it would let a second service lock a fresh file beside the first holder.
    auto lock = TRY(fs::open(lock_path, O_RDWR | O_CREAT, 0600));
    if (!TRY(fs::try_flock(lock)))
        return Error::from_errno(EWOULDBLOCK)
            .with_context("Another local document service already owns this socket directory");
    // From here on every failure closes `lock`, which releases it.

    if (auto const existing = TRY(fs::lstat_if_exists(path))) {
        if (!S_ISSOCK(existing->st_mode) || existing->st_uid != folder_status.st_uid)
            return Error("Refusing to replace a non-socket or foreign socket");
        // A socket file left by a process that died refuses the connection. It has to be unlinked
        // because ::bind fails on a name that exists.
        if (connect(path).is_ok())
            return Error("An existing service is active");
        TRY(fs::unlink(path));
    }

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    fs::Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.is_open())
        return Error::from_errno(errno).with_context("Cannot bind " + path);
    if (::bind(socket.get(), reinterpret_cast<sockaddr const*>(&address), sizeof(address)) != 0)
        return Error::from_errno(errno).with_context("Cannot bind " + path);
    if (::listen(socket.get(), k_backlog) != 0) {
        // The error is built before the unlink, which may overwrite errno. From ::bind on the file
        // exists, so each later failure removes it.
        auto error = Error::from_errno(errno).with_context("Cannot bind " + path);
        (void)fs::unlink(path);
        return error;
    }
    // Until this call the umask decides the file's mode, and the folder's mode is what keeps other
    // users out.
    if (auto made_private = fs::chmod(path, 0600); made_private.is_error()) {
        (void)fs::unlink(path);
        return made_private.release_error();
    }
    return LocalListener(path, std::move(socket), std::move(lock));
}

}
