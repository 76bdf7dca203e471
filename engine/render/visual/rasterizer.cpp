/*
 * Runs Poppler's pdftoppm as a child process to turn a PDF into PNG images in a folder. A run
 * picks the program, from a test replacement or a list of fixed places, builds its arguments,
 * spawns it and polls until it ends or its time is up. The child leads its own process group,
 * which is what lets the waiting code kill it together with its helpers. Its output goes to
 * /dev/null, so failures are known by exit status alone.
 */
#include "render/visual/rasterizer.h"

#include "foundation/fs.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; the child gets the service's environment through
// it.
extern char** environ;

namespace rasterizer {

namespace {

// Tried in order, and the first regular file wins. PATH is not searched.
constexpr std::array<std::string_view, 3> k_candidates = {
    "/opt/homebrew/bin/pdftoppm",
    "/usr/local/bin/pdftoppm",
    "/usr/bin/pdftoppm",
};

struct Replacement {
    std::filesystem::path program;
    std::chrono::milliseconds limit;
};
// Set by testing::Override and preferred to the environment. It is read without a lock, so it must
// not change while a rasterization is starting.
std::optional<Replacement> g_replacement;

// The stand-in a test run of the service names in its environment, with its own limit.
std::optional<Replacement> from_environment()
{
    auto const* program = std::getenv("LUMORA_TEST_RASTERIZER");
    if (!program || !*program)
        return std::nullopt;
    Replacement replacement { program, k_time_limit };
    if (auto const* limit = std::getenv("LUMORA_TEST_RASTERIZER_LIMIT_MS")) {
        std::string_view const text(limit);
        uint64_t milliseconds = 0;
        auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
        // The whole text has to be a number: "500" sets the limit, while "500ms" is ignored and
        // the default stays.
        if (error == std::errc() && end == text.data() + text.size())
            replacement.limit = std::chrono::milliseconds(milliseconds);
    }
    return replacement;
}

// Takes the code as an argument because the posix_spawn functions return their error instead of
// setting errno.
Error system_error(int code, std::string_view context)
{
    return Error(std::strerror(code)).with_context(std::string(context));
}

// The spawn attributes and file actions of one child, released however the start ends.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawnattr_init(&m_attributes);
        posix_spawn_file_actions_init(&m_actions);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attributes);
    }
    // A copy would destroy the same attributes and actions twice.
    SpawnSetup(SpawnSetup const&) = delete;
    SpawnSetup& operator=(SpawnSetup const&) = delete;

    // Standard streams on /dev/null, the folder as working folder, a process group of its own,
    // every signal unblocked and SIGPIPE back to its default (the service ignores it).
    int prepare(std::filesystem::path const& folder)
    {
        for (int stream : { 0, 1, 2 }) {
            if (int rc = posix_spawn_file_actions_addopen(
                    &m_actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0))
                return rc;
        }
        // From here on the child resolves relative paths against this folder, including those
        // among its arguments.
        if (int rc = posix_spawn_file_actions_addchdir_np(&m_actions, folder.c_str()))
            return rc;
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        // A child inherits the signal mask and ignored signals, even across exec, so both are
        // reset explicitly.
        if (int rc = posix_spawnattr_setsigmask(&m_attributes, &none))
            return rc;
        if (int rc = posix_spawnattr_setsigdefault(&m_attributes, &defaults))
            return rc;
        // Group 0 means a new group numbered after the child itself. wait_for() depends on it:
        // kill(-child) then reaches the child's descendants and not the service.
        if (int rc = posix_spawnattr_setpgroup(&m_attributes, 0))
            return rc;
        // The settings above take effect only when their flags are set here.
        return posix_spawnattr_setflags(
            &m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }

    posix_spawnattr_t const* attributes() const { return &m_attributes; }
    posix_spawn_file_actions_t const* actions() const { return &m_actions; }

private:
    posix_spawnattr_t m_attributes;
    posix_spawn_file_actions_t m_actions;
};

Result<pid_t> start(std::filesystem::path const& program, std::vector<std::string> const& arguments,
    std::filesystem::path const& folder)
{
    SpawnSetup setup;
    if (int rc = setup.prepare(folder))
        return system_error(rc, "Couldn't start pdftoppm");
    // These pointers borrow from the argument strings, which must stay unchanged until the spawn
    // returns. The list has to end with a null pointer.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    // A program that cannot be run may instead show up as a child exiting with 127, which
    // wait_for() reports as a failed rasterization.
    if (int rc = posix_spawn(&child, program.c_str(), setup.actions(), setup.attributes(), argv.data(), environ))
        return system_error(rc, "Couldn't start pdftoppm");
    return child;
}

// Waits for the child by polling; kills its process group once the limit has passed.
Result<void> wait_for(pid_t child, std::chrono::milliseconds limit)
{
    // A steady clock, so that setting the system time neither shortens nor extends the limit.
    auto const started = std::chrono::steady_clock::now();
    while (true) {
        int status = 0;
        pid_t const ended = waitpid(child, &status, WNOHANG);
        if (ended < 0) {
            if (errno == EINTR)
                continue;
            // Saved first, because kill() may overwrite errno.
            int const code = errno;
            kill(-child, SIGKILL);
            return system_error(code, "Couldn't wait for pdftoppm");
        }
        if (ended == child) {
            // Death by a signal fails here just like a nonzero exit status.
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return {};
            return Error("PDF rasterization failed");
        }
        // Tested after waitpid(), so a child that finished during the last sleep still counts as
        // done, even slightly past the limit.
        if (std::chrono::steady_clock::now() - started > limit) {
            kill(-child, SIGKILL);
            // Collects the killed child so that it does not remain as a zombie; a wait interrupted
            // by a signal is repeated.
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
            return Error("PDF visual check timed out; choose fewer slides");
        }
        std::this_thread::sleep_for(k_poll_interval);
    }
}

}

std::optional<std::filesystem::path> find()
{
    for (auto const candidate : k_candidates) {
        auto const status = fs::stat_if_exists(std::string(candidate));
        // A place that cannot be examined is passed over like a missing one, so the search goes
        // on.
        if (status.is_error() || !status.value() || !S_ISREG(status.value()->st_mode))
            continue;
        return std::filesystem::path(candidate);
    }
    return std::nullopt;
}

std::string resolution(double scale)
{
    // to_chars without a format gives the shortest text that reads back as the same double,
    // and writes a whole number without a fractional part.
    std::array<char, 32> buffer {};
    // PDF units are 1/72 inch, so scale 1 is 72 dpi, 1.5 gives "108" and 2 gives "144". The
    // longest shortest-form double takes 24 characters, so the buffer suffices.
    auto const [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), scale * 72.0);
    (void)error;
    return std::string(buffer.data(), end);
}

Result<void> rasterize(std::filesystem::path const& pdf, std::filesystem::path const& folder, double scale)
{
    auto const replacement = g_replacement ? g_replacement : from_environment();
    std::filesystem::path program;
    if (replacement)
        program = replacement->program;
    else if (auto const found = find())
        program = *found;
    // An Override with an empty path ends here too, which lets a test act as if Poppler were not
    // installed.
    if (program.empty())
        return Error("PDF visual checks require Poppler (pdftoppm)");
    auto const limit = replacement ? replacement->limit : k_time_limit;
    // The first entry is the program's own name, as argv expects. The last is a prefix, to which
    // pdftoppm adds the page number and ".png".
    std::vector<std::string> const arguments = {
        program.string(),
        "-png",
        "-r",
        resolution(scale),
        pdf.string(),
        (folder / "pdf").string(),
    };
    auto const child = TRY(start(program, arguments, folder));
    return wait_for(child, limit);
}

namespace testing {

Override::Override(std::filesystem::path program, std::chrono::milliseconds limit)
{
    g_replacement = Replacement { std::move(program), limit };
}

Override::~Override()
{
    // Clears the replacement instead of restoring an earlier one, so overrides must not be nested.
    g_replacement.reset();
}

}

}
