/*
 * Finds the document service behind a socket or starts one. ensure_daemon() settles the folders,
 * then takes a file lock so that launchers sharing the socket folder go one at a time. Under the
 * lock it asks the socket for its status and returns a service that matches, retires an older one,
 * or spawns the tool and polls until it answers. Every status it returns has passed
 * compare_roots(), whether the service was found or just started.
 */
#include "service/launcher.h"

#include "foundation/fs.h"
#include "service/client.h"
#include "service/wire.h"
#include "workspace/workspace.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace service {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto k_budget = std::chrono::seconds(15);
constexpr auto k_retire_wait = std::chrono::seconds(5);
constexpr auto k_pause = std::chrono::milliseconds(50);

// Walks the path from the front, so "/a/b" is tested as "/", "/a" and "/a/b". A failed mkdir
// counts only when the part is still missing afterwards; another process making the same folder
// first is no error.
Result<void> create_folders(std::filesystem::path const& folder)
{
    std::filesystem::path partial;
    for (auto const& part : folder) {
        partial /= part;
        if (TRY(fs::stat_if_exists(partial.string())))
            continue;
        auto made = fs::mkdir(partial.string(), 0777);
        if (made.is_error() && !TRY(fs::stat_if_exists(partial.string())))
            return made.release_error();
    }
    return {};
}

// The mask 077 covers every group and other permission bit: 0600 passes, while 0640 leaves 040 and
// fails.
bool is_private(fs::Stat const& status, uid_t owner)
{
    return S_ISREG(status.st_mode) && status.st_uid == owner && (status.st_mode & 077) == 0;
}

// A launcher file of the socket folder, opened for reading and appending: refused unless it is a
// regular file of the home folder's owner that nobody else may read, and checked again after the
// open so that a file swapped in between is not used.
Result<fs::Fd> open_private(std::filesystem::path const& folder, uid_t owner, std::string_view name)
{
    auto const path = (folder / name).string();
    // lstat looks at a link itself, which is not a regular file, so links are refused here. A
    // missing file is fine, since the open creates it.
    if (auto const existing = TRY(fs::lstat_if_exists(path)); existing && !is_private(*existing, owner))
        return Error("Invalid private service file");
    // O_NOFOLLOW makes the open fail if a link appeared after the check above, and mode 0600 lets
    // a newly made file pass is_private().
    auto opened = fs::open(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
    if (opened.is_error()) {
        if (auto const now = fs::lstat_if_exists(path); now.is_ok() && *now && S_ISLNK((*now)->st_mode))
            return Error("Invalid private service file");
        return opened.release_error();
    }
    auto file = opened.release_value();
    // One status describes the open descriptor, the other whatever the path names now; equal
    // device and inode numbers mean both are the same file.
    auto const held = TRY(fs::fstat(file));
    auto const named = TRY(fs::lstat(path));
    if (held.st_dev != named.st_dev || held.st_ino != named.st_ino || !is_private(named, owner)
        || !is_private(held, owner))
        return Error("Service file changed during opening");
    return file;
}

// Required for a status that will be returned to the caller, Ignored for a service about to be
// retired because its version differs.
enum class VersionCheck : uint8_t { Required, Ignored };

// Compares the roots as exact text, so both paths must be canonical. A field that is missing or
// not a string equals no path and is refused.
Result<json::Value> compare_roots(json::Value const& status, std::filesystem::path const& root,
    std::filesystem::path const& output_root, VersionCheck version)
{
    if (status["workspace"].get_string() != std::optional<std::string_view>(root.string())
        || status["outputRoot"].get_string() != std::optional<std::string_view>(output_root.string()))
        return Error("Existing service belongs to another workspace");
    if (version == VersionCheck::Required
        && status["version"].get_string() != std::optional<std::string_view>(workspace::k_service_version))
        return Error("A lumora service with another version is running; quit lumora and reconnect");
    return status;
}

json::Value status_request()
{
    return json::Value::object({ { "method", json::Value("status") } });
}

// Starts the tool in a session of its own, its input empty and its output appended to the log.
Result<pid_t> start(std::filesystem::path const& tool, std::vector<std::string> const& arguments, fs::Fd const& log)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, log.get(), 1);
    ::posix_spawn_file_actions_adddup2(&actions, log.get(), 2);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    auto const program = tool.string();
    // The pointers refer into program and arguments, which must stay unchanged until the spawn
    // returns; the closing null marks the end of the list.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    int const failed = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so the result is used here instead of errno.
    if (failed != 0)
        return Error::from_errno(failed).with_context("Start bundled document service");
    return child;
}

// WNOHANG makes waitpid return 0 while the child runs. A true answer has also reaped the child, so
// its id must not be waited on again.
bool has_ended(pid_t child)
{
    int status = 0;
    return ::waitpid(child, &status, WNOHANG) == child;
}

}

// Splits a version into numbers so that it compares by value: "2.10" gives {2, 10}, which ranks
// above {2, 9}, though as text it would rank below.
std::optional<std::vector<uint64_t>> release(std::string_view version)
{
    std::vector<uint64_t> parts;
    for (;;) {
        auto const dot = version.find('.');
        auto part = version.substr(0, dot);
        if (part.starts_with('+'))
            part.remove_prefix(1);
        uint64_t number = 0;
        auto const [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
        // Refuses an empty part ("1..2"), trailing characters ("1.2b") and a number too large for
        // 64 bits.
        if (part.empty() || error != std::errc() || end != part.data() + part.size())
            return std::nullopt;
        parts.push_back(number);
        if (dot == std::string_view::npos)
            return parts;
        version.remove_prefix(dot + 1);
    }
}

// Goes on only when the running version is strictly lower; one that release() cannot read is
// refused like a newer one. k_service_version must stay readable by release(), because ours is
// dereferenced without a test.
Result<void> retire(std::string const& socket_path, std::string_view running)
{
    auto const ours = release(workspace::k_service_version);
    auto const theirs = release(running);
    if (!theirs || !(*theirs < *ours))
        return Error("A newer lumora service (" + std::string(running)
            + ") is running. Restart this app or MCP client to use it");
    auto const still_running = Error("An older lumora service (" + std::string(running)
        + ") is still running and did not stop. Quit lumora, end the `lumora serve` process in Activity Monitor, and "
          "reopen lumora");
    // Only a standalone service stops for a launcher; one inside an application refuses.
    auto const request = json::Value::object({
        { "method", json::Value("shutdown") },
        { "standaloneOnly", json::Value(true) },
    });
    if (call(socket_path, request).is_error())
        return still_running;
    // An accepted request does not mean the service has gone, so the socket is polled until
    // nothing accepts a connection or k_retire_wait is over.
    auto const asked = Clock::now();
    while (connect(socket_path).is_ok() && Clock::now() - asked < k_retire_wait)
        std::this_thread::sleep_for(k_pause);
    // The loop may have ended on the time limit, so one last connection decides.
    if (connect(socket_path).is_ok())
        return still_running;
    return {};
}

Result<json::Value> ensure_daemon(std::filesystem::path const& tool, std::filesystem::path const& root,
    std::filesystem::path const& output_root, std::string const& socket_path)
{
    // Canonical paths are what compare_roots() needs. realpath works only on existing paths, so
    // the output folder is created first, while a missing workspace root is an error.
    std::filesystem::path const canonical_root = TRY(fs::realpath(root.string()));
    TRY(create_folders(output_root));
    std::filesystem::path const canonical_output = TRY(fs::realpath(output_root.string()));

    std::filesystem::path const socket(socket_path);
    if (!socket.has_parent_path() && !socket.has_filename())
        return Error("Socket directory missing");
    auto folder = socket.parent_path();
    if (folder.empty())
        folder = ".";
    // Another launcher or service may make the folder at the same moment; the checks below
    // judge whichever folder is there.
    if (fs::stat(folder.string()).is_error()) {
        if (auto made = fs::mkdir(folder.string(), 0700); made.is_error() && fs::stat(folder.string()).is_error())
            return made.release_error();
    }
    auto const* home = std::getenv("HOME");
    if (!home)
        return Error("Home folder missing");
    // The home folder's owner, not the user this process runs as, is the one who must own the
    // socket folder and the files in it.
    auto const owner = TRY(fs::stat(home)).st_uid;
    auto const folder_status = TRY(fs::lstat(folder.string()));
    if (!S_ISDIR(folder_status.st_mode) || folder_status.st_uid != owner || (folder_status.st_mode & 077) != 0)
        return Error("Service directory must be private and owned by you");

    auto const launcher_lock = TRY(open_private(folder, owner, "launcher.lock"));
    // One clock covers both waits: a launcher that spends 10 seconds on the lock has about 5 of
    // the 15 left for the service to answer.
    auto const started = Clock::now();
    while (!TRY(fs::try_flock(launcher_lock))) {
        if (Clock::now() - started >= k_budget)
            return Error("Timed out waiting for the service launcher");
        std::this_thread::sleep_for(k_pause);
    }

    // Asked only under the lock, so a service that the previous holder started is found here and
    // not started twice.
    if (auto running = call(socket_path, status_request()); running.is_ok()) {
        auto const& status = running.value();
        if (status["version"].get_string() == std::optional<std::string_view>(workspace::k_service_version))
            return compare_roots(status, canonical_root, canonical_output, VersionCheck::Required);
        // The roots are checked before retiring, so a service for another workspace is reported
        // and left running.
        TRY(compare_roots(status, canonical_root, canonical_output, VersionCheck::Ignored));
        TRY(retire(socket_path, status["version"].get_string().value_or("unknown")));
    }

    auto const log = TRY(open_private(folder, owner, "service.log"));
    auto const child = TRY(start(tool,
        { "serve", "--root", canonical_root.string(), "--output-root", canonical_output.string(), "--socket",
            socket_path },
        log));
    for (;;) {
        if (auto running = call(socket_path, status_request()); running.is_ok()) {
            // Reaps the service when it ends while this program still runs.
            std::thread([child] {
                int status = 0;
                ::waitpid(child, &status, 0);
            }).detach();
            // Whatever answers on the socket need not be the child just spawned, so its roots and
            // version are checked in full.
            return compare_roots(running.value(), canonical_root, canonical_output, VersionCheck::Required);
        }
        if (has_ended(child))
            return Error("Document service did not start. Check its log");
        if (Clock::now() - started >= k_budget)
            return Error("Document service startup timed out");
        std::this_thread::sleep_for(k_pause);
    }
}

}
