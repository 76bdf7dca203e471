/*
 * Start-up runs as one chain in start: settle the settings, get a document service answering on
 * the socket, compare its status with the canonical roots, then build the state that windows and
 * chats share. The service has to be reachable before the status call, and the roots are resolved
 * before check_status because it compares plain strings. A failing step returns its error with
 * that step as context and ends the chain. Samples are the exception: without them start carries
 * on with empty sample fields.
 */
#include "desktop/startup.h"

#include "foundation/fs.h"
#include "foundation/json_writer.h"
#include "foundation/utf.h"
#include "service/client.h"
#include "service/launcher.h"
#include "service/server.h"
#include "service/socket.h"
#include "workspace/workspace.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <iostream>
#include <poll.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace desktop {

namespace {

// The error_code overload keeps this from throwing: a missing or unreadable path simply answers
// false.
bool is_folder(std::filesystem::path const& path)
{
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

bool is_file(std::filesystem::path const& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Outcome of a child that ran to its end: the exit code, or 128 plus the signal number, with all
// it wrote to standard error.
struct Finished {
    int status = 0;
    std::string standard_error;
};

// Runs the program and waits for it, collecting its standard output (dropped) and standard error.
Result<Finished> run_collecting(std::vector<std::string> const& argv)
{
    // Close-on-exec keeps these descriptors out of the program that gets run. The copies dup2
    // makes in the child do not carry the flag, so its standard output and error stay open across
    // execv.
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return Error::from_errno(errno);
    if (::pipe2(err, O_CLOEXEC) != 0) {
        // errno is saved first because the close calls may overwrite it.
        int const code = errno;
        ::close(out[0]);
        ::close(out[1]);
        return Error::from_errno(code);
    }
    std::vector<char*> args;
    for (auto const& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // execv needs a null pointer to end the argument array. The pointers refer to strings in argv,
    // which outlives the call.
    args.push_back(nullptr);
    pid_t const child = ::fork();
    if (child < 0) {
        int const code = errno;
        for (int fd : { out[0], out[1], err[0], err[1] })
            ::close(fd);
        return Error::from_errno(code);
    }
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    Finished finished;
    pollfd fds[2] = { { out[0], POLLIN, 0 }, { err[0], POLLIN, 0 } };
    // Counts the pipes not yet at their end. The parent has closed its own write ends by now;
    // otherwise read would never report the end and this loop would not finish.
    int open = 2;
    char buffer[4096];
    // Both pipes are drained together, since a child that fills one pipe while the parent waits on
    // the other would block for good.
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (auto& fd : fds) {
            if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // Standard output is read too, though dropped, so that the child never stalls on a
            // full pipe.
            auto const n = ::read(fd.fd, buffer, sizeof buffer);
            if (n > 0) {
                if (fd.fd == err[0])
                    finished.standard_error.append(buffer, static_cast<size_t>(n));
                continue;
            }
            ::close(fd.fd);
            // poll skips negative descriptors, so a finished pipe is neither polled nor closed
            // again.
            fd.fd = -1;
            --open;
        }
    }
    int status = 0;
    // Reaps the child, starting over when a signal interrupts the wait.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    // 127 is what the child exits with when execv fails, but a program may also return it by
    // itself. Only if the file is not executable either is it reported as not found; otherwise 127
    // is passed on as the status.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && ::access(args[0], X_OK) != 0)
        return Error::from_errno(ENOENT);
    // A child killed by signal 9 gives 137, so death by signal is never mistaken for success.
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return finished;
}

// Serves both as the probe for a running service and as the request whose answer start checks.
json::Value status_request()
{
    return json::Value::object({ { "method", "status" } });
}

// The service run on a thread of this process when nothing answered the probe.
Result<void> serve_in_process(Settings const& settings)
{
    // Workspace and socket are opened on the calling thread, so their failures return to start as
    // errors. Once the thread runs, a failure of serve can only be printed.
    auto workspace = workspace::Workspace::create(settings.root, settings.output_root);
    if (workspace.is_error())
        return workspace.release_error().with_context("Open local workspace");
    auto listener = service::bind(settings.socket);
    if (listener.is_error())
        return listener.release_error().with_context("Bind private document service");
    try {
        // The thread is detached and never joined, so it must own what it uses: the lambda holds
        // the listener and the workspace, and nothing refers to this function's locals.
        std::thread([listener = std::make_shared<service::LocalListener>(listener.release_value()),
                        workspace = std::make_shared<workspace::Workspace>(workspace.release_value())]() mutable {
            auto served = service::serve(std::move(*listener), std::move(*workspace), service::ServeMode::InProcess);
            if (served.is_error())
                std::cerr << "Local service: " << served.error().full_text() << "\n";
        }).detach();
    } catch (std::system_error const&) {
        return Error("failed to spawn thread");
    }
    return {};
}

// Tries the ways to a service in order. Unless the settings are ephemeral, a portable set-up needs
// the resources folder and uses the daemon, and otherwise the bridge script is used if it is
// shipped. Ephemeral settings, or a missing script, fall through to probing the socket and then
// serving from this process. Success says only that a service should answer; whether it is the
// right one is left to check_status.
Result<void> make_service_available(Settings const& settings, std::optional<std::filesystem::path> const& resources)
{
    if (!settings.ephemeral) {
        if (settings.portable) {
            if (!resources)
                return Error("Find app resources");
            auto daemon
                = service::ensure_daemon(*resources / "lumora", settings.root, settings.output_root, settings.socket);
            if (daemon.is_error())
                return daemon.release_error().with_context("Start lumora document service");
            return {};
        }
        if (resources && is_file(*resources / "connect_mcp.py")) {
            auto finished = run_collecting(
                { "/usr/bin/python3", path_text(*resources / "connect_mcp.py"), "--root", path_text(settings.root),
                    "--output-root", path_text(settings.output_root), "--socket", settings.socket, "--status" });
            if (finished.is_error())
                return finished.release_error().with_context("Start shared document service");
            if (finished->status != 0) {
                // The script's own words are the whole message; its last line feed is the line's end.
                auto message = utf::decode_lossy(finished->standard_error);
                if (message.ends_with('\n'))
                    message.pop_back();
                return Error(message);
            }
            return {};
        }
    }
    // Any successful answer counts here, whatever version or folders it reports; start asks again
    // and compares those.
    if (service::call(settings.socket, status_request()).is_ok())
        return {};
    return serve_in_process(settings);
}

// The sample documents shipped in the resources folder, copied into the workspace's private
// folder; the sample root the interface looks in.
std::optional<std::filesystem::path> prepare_samples(std::optional<std::filesystem::path> const& resources,
    std::filesystem::path const& workspace, std::filesystem::path const& development_root)
{
    if (resources && is_folder(*resources / "samples")) {
        auto copied = copy_samples(*resources / "samples", workspace);
        if (copied.is_ok())
            return copied.release_value();
        // A failed copy is printed and not returned, so the development root below still gets its
        // chance.
        std::cerr << "Open bundled samples: " << copied.error().full_text() << "\n";
    }
    // The path is made canonical before the inside test, so that symbolic links cannot distort the
    // comparison.
    auto canonical = fs::realpath(development_root.string());
    if (canonical.is_ok() && fs::is_inside(*canonical, workspace))
        return std::filesystem::path(*canonical);
    return std::nullopt;
}

}

// The version is compared first, so an outdated service is reported as such before its folders are
// looked at. get_string yields an optional, and an empty one equals no string, so an absent field
// fails its check.
Result<void> check_status(json::Value const& status, std::string const& workspace, std::string const& exports)
{
    auto const version = status["version"].get_string();
    if (version != workspace::k_service_version) {
        // A version that is no string is shown as its JSON text: the number 3 appears as 3.
        auto const reported = version ? std::string(*version) : json::write_compact(status["version"]);
        return Error(fmt::format("the service reports version {}, this program needs {}", reported,
                         workspace::k_service_version))
            .with_context("Restart older local service");
    }
    auto const served = status["workspace"].get_string();
    if (served != workspace)
        return Error(fmt::format("Existing service belongs to another workspace: it serves {}, not {}",
            served ? std::string(*served) : "no workspace", workspace));
    auto const output = status["outputRoot"].get_string();
    if (output != exports)
        return Error(fmt::format("Existing service writes exports to another folder: {}, not {}",
            output ? std::string(*output) : "no folder", exports));
    return {};
}

Result<Started> start(Surroundings surroundings, std::filesystem::path const& executable)
{
    auto const resources = resources_folder(executable);
    // Defaults already supplied by the caller win; the resources folder is read only when there
    // are none.
    if (surroundings.app_defaults.is_null())
        surroundings.app_defaults = read_app_defaults(resources);
    auto settings = TRY(settle(surroundings));
    TRY(make_service_available(settings, resources));

    auto status = service::call(settings.socket, status_request());
    if (status.is_error())
        return status.release_error().with_context("Connect to document service");
    // realpath fails for a folder that does not exist, so from here on both roots are known to
    // exist.
    auto workspace = fs::realpath(settings.root.string());
    if (workspace.is_error())
        return workspace.release_error().with_context("Resolve workspace");
    auto exports = fs::realpath(settings.output_root.string());
    if (exports.is_error())
        return exports.release_error().with_context("Resolve exports");
    TRY(check_status(*status, utf::decode_lossy(*workspace), utf::decode_lossy(*exports)));

    std::filesystem::path const workspace_root = *workspace;
    auto sample_root = prepare_samples(resources, workspace_root, surroundings.development_root);

    WindowSpec main;
    // Only the first document goes into the main window's record; the full list stays in settings,
    // which the caller receives.
    if (!settings.documents.empty())
        main.document = settings.documents.front();
    main.focus_root = settings.focus_root;
    main.focus_node = settings.focus_node;

    auto command = agent_command(settings, resources, executable.parent_path());

    // This is the folder the samples ship in, unlike sample_root, which lies in the workspace. The
    // resources folder takes precedence over the source tree.
    std::optional<std::filesystem::path> samples_dir;
    if (resources && is_folder(*resources / "samples"))
        samples_dir = *resources / "samples";
    else if (is_folder(surroundings.development_root / "samples"))
        samples_dir = surroundings.development_root / "samples";

    auto connection = std::make_shared<Connection>();
    connection->socket = settings.socket;
    connection->workspace_root = workspace_root;
    connection->documents_dir = documents_folder(settings.portable, *exports, workspace_root);
    connection->sample_root = std::move(sample_root);
    connection->samples_dir = std::move(samples_dir);
    connection->agent_command = command;
    connection->windows.emplace(std::string(MAIN_WINDOW), std::move(main));

    auto chats = std::make_shared<Chats>(
        chat_config(settings.socket, workspace_root, *exports, command, settings.chat_endpoint, settings.chat_model));
    // settings is moved last, after the connection and the chat configuration have read what they
    // need from it.
    return Started { std::move(connection), std::move(chats), std::move(settings), resources };
}

}
