// The private socket of the local document service: one UNIX-domain stream socket per pair of
// roots (the workspace root and the export root), in a folder of its own that only its user may
// enter. The folder holds "service.sock" (mode 0600), "service.lock" (locked by the one service
// that listens there), and the launcher's "launcher.lock" and "service.log".
//
// The folder is never repaired: wrong ownership or permissions refuse it. The lock keeps two
// services (two processes, or two listeners of one process) out of one folder, and a socket that
// still answers is never replaced, so at most one service serves a pair of roots.
#pragma once

#include "foundation/error.h"
#include "foundation/fs.h"

#include <filesystem>
#include <string>

namespace service {

// Socket paths longer than this are refused (the system keeps 108 bytes with the terminator,
// other systems fewer).
inline constexpr size_t MAX_SOCKET_PATH_BYTES = 103;

// The bound socket: its path, the listening socket and the locked "service.lock". Dropping it
// removes the socket file (ignoring a failure) and then releases the lock.
class LocalListener {
public:
    LocalListener(std::string path, fs::Fd socket, fs::Fd lock)
        : m_path(std::move(path))
        , m_socket(std::move(socket))
        , m_lock(std::move(lock))
    {
    }
    LocalListener(LocalListener&&) = default;
    LocalListener& operator=(LocalListener&&) = delete;
    ~LocalListener();

    std::string const& path() const { return m_path; }
    fs::Fd const& socket() const { return m_socket; }

private:
    std::string m_path;
    fs::Fd m_socket;
    fs::Fd m_lock;
};

// The socket path used when none is configured: "tessary-{16 hex}/service.sock" in the temporary
// folder, the digits taken from the SHA-256 of "{root}:{output root}" with both roots canonical,
// so every program naming the same two folders reaches the same socket. The temporary folder is
// $TMPDIR when set, else $XDG_RUNTIME_DIR when it is set and private to this user, else the
// system's. Creates nothing; a root that does not exist fails.
Result<std::filesystem::path> default_socket(
    std::filesystem::path const& root, std::filesystem::path const& output_root);

// Prepares the folder (made with mode 0700 when missing), takes its lock, clears a stale socket
// and binds a listening socket of mode 0600 at `path`.
Result<LocalListener> bind(std::string const& path);

}
