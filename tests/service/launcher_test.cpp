/*
 * Covers version parsing, the refusals of `retire` and the ways `ensure_daemon` starts, reuses,
 * replaces or refuses a service, with real processes and sockets. On the fixture, `ensure` points
 * the launcher at one temporary layout, and `start_fake` can first put a service of a chosen
 * version on the same socket. Fakes are children of the test process, so the test that starts one
 * also has to stop and reap it.
 */
#include "service/client.h"
#include "service/launcher.h"
#include "service_fixture.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

using namespace service_test;
using test_files::TempFolder;

TEST(Release, ReadsVersionsAsNumbers)
{
    using Parts = std::vector<uint64_t>;
    EXPECT_EQ(service::release("0.29.0"), Parts({ 0, 29, 0 }));
    EXPECT_EQ(service::release("+1.02"), Parts({ 1, 2 }));
    EXPECT_EQ(service::release("7"), Parts({ 7 }));
    // One unreadable part makes the whole string unreadable. The last entry is above
    // 18446744073709551615, the largest `uint64_t`, so overflow gives no value instead of a
    // wrapped one.
    for (auto const* unreadable : { "", "dev", "1..2", "1.", "1.-2", "1.2a", "+", "1.++2", "99999999999999999999" }) {
        SCOPED_TRACE(unreadable);
        EXPECT_EQ(service::release(unreadable), std::nullopt);
    }
}

TEST(Retire, RefusesToStopANewerOrUnreadableVersion)
{
    for (auto const* version : { "0.30.0", "0.29.0.1", "0.29.00", "0.29.0", "dev" }) {
        SCOPED_TRACE(version);
        EXPECT_THAT(service::retire("/nonexistent/service.sock", version),
            FailsWith("A newer lumora service (" + std::string(version)
                + ") is running. Restart this app or MCP client to use it"));
    }
}

TEST(Retire, LeavesAServiceInsideAnApplicationRunning)
{
    InProcessService inside([](json::Value const&) -> Result<json::Value> { return json::Value::empty_object(); });
    EXPECT_THAT(service::retire(inside.socket(), "0.28.0"),
        FailsWith("An older lumora service (0.28.0) is still running and did not stop. Quit lumora, end the `lumora "
                  "serve` process in Activity Monitor, and reopen lumora"));
    EXPECT_THAT(service::call(inside.socket(), method("status")), IsOk());
}

// A workspace and a private socket folder for launchers.
class Launcher : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(m_root); }
    void TearDown() override
    {
        // Every service a test started goes with it.
        (void)service::call(m_socket, method("shutdown"));
    }

    Result<json::Value> ensure(std::filesystem::path const& tool = LUMORA_TOOL)
    {
        return service::ensure_daemon(tool, m_root, m_output, m_socket);
    }

    // Starts a fake service of another version on the socket and waits until it answers.
    pid_t start_fake(std::string const& version)
    {
        std::filesystem::create_directories(m_temp.path() / "s");
        // `ensure` refuses a socket folder that is open to the group, so the fake's folder needs
        // owner-only rights, whatever the umask left.
        std::filesystem::permissions(m_temp.path() / "s", std::filesystem::perms(0700));
        std::filesystem::create_directories(m_output);
        std::string const script = FAKE_SERVICE;
        std::vector<std::string> args = { script, version, "serve", "--root", m_root.string(), "--output-root",
            m_output.string(), "--socket", m_socket };
        // These pointers lead into the strings of `args`, so `args` must not grow or change once
        // they are taken. `posix_spawn` needs the null pointer at the end.
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t child = 0;
        VERIFY(::posix_spawn(&child, script.c_str(), nullptr, nullptr, argv.data(), environ) == 0);
        for (int i = 0; i < 200 && service::call(m_socket, method("status")).is_error(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return child;
    }

    // Declared first because the paths below are built from it, and members are initialised in the
    // order of their declaration.
    TempFolder m_temp { "lumora-launch" };
    std::filesystem::path const m_root = m_temp.path() / "ws";
    std::filesystem::path const m_output = m_temp.path() / "ws" / "exports";
    std::string const m_socket = (m_temp.path() / "s" / "service.sock").string();
};

TEST_F(Launcher, TwoLaunchersAtOnceLeaveOneService)
{
    // `std::launch::async` forces two threads. The default policy may put off each call until
    // `get`, and the launchers would then run one after the other.
    auto first = std::async(std::launch::async, [&] { return ensure(); });
    auto second = std::async(std::launch::async, [&] { return ensure(); });
    auto const a = first.get();
    auto const b = second.get();
    ASSERT_THAT(a, IsOk());
    ASSERT_THAT(b, IsOk());
    EXPECT_EQ(a.value()["version"], json::Value("0.29.0"));
    EXPECT_EQ(a.value()["workspace"], json::Value(m_root.string()));
    EXPECT_EQ(a.value()["outputRoot"], json::Value(m_output.string()));
    // One service: the log holds one start line, and a third launcher reuses it.
    std::ifstream log(m_temp.path() / "s" / "service.log");
    std::string const text(std::istreambuf_iterator<char>(log), {});
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    // A tool that does not exist cannot be started, so success means reuse. The trailing "."
    // spells the same workspace differently and must still match.
    EXPECT_THAT(service::ensure_daemon("/nonexistent/tool", m_temp.path() / "ws" / ".", m_output, m_socket), IsOk());
}

TEST_F(Launcher, ReplacesAnOlderServiceAndRefusesANewerOne)
{
    auto const old = start_fake("0.28.9");
    auto const replaced = ensure();
    ASSERT_THAT(replaced, IsOk());
    EXPECT_EQ(replaced.value()["version"], json::Value("0.29.0"));
    int status = 0;
    EXPECT_EQ(::waitpid(old, &status, 0), old);
    EXPECT_THAT(service::call(m_socket, method("shutdown")), IsOk());
    // The shutdown reply can come before the socket file is gone. Without this wait, up to 2 s of
    // pauses, the next fake could meet the outgoing service on the same path.
    for (int i = 0; i < 200 && std::filesystem::exists(m_socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    auto const newer = start_fake("0.30.0");
    EXPECT_THAT(
        ensure(), FailsWith("A newer lumora service (0.30.0) is running. Restart this app or MCP client to use it"));
    EXPECT_THAT(service::call(m_socket, method("shutdown")), IsOk());
    EXPECT_EQ(::waitpid(newer, &status, 0), newer);
}

TEST_F(Launcher, RefusesAServiceOfOtherRoots)
{
    auto const other = start_fake("0.29.0");
    // The versions agree, so only the workspace differs: the fake runs with `m_root`, and this
    // call passes its parent folder.
    EXPECT_THAT(service::ensure_daemon(LUMORA_TOOL, m_temp.path(), m_output, m_socket),
        FailsWith("Existing service belongs to another workspace"));
    (void)service::call(m_socket, method("shutdown"));
    int status = 0;
    ::waitpid(other, &status, 0);
}

TEST_F(Launcher, AnOlderServiceThatKeepsListeningIsReported)
{
    auto const stubborn = start_fake("stubborn");
    EXPECT_THAT(ensure(),
        FailsWith("An older lumora service (0.1.0) is still running and did not stop. Quit lumora, end the `lumora "
                  "serve` process in Activity Monitor, and reopen lumora"));
    ::kill(stubborn, SIGKILL);
    int status = 0;
    ::waitpid(stubborn, &status, 0);
}

TEST_F(Launcher, RefusesPrivateFilesThatAreNotPrivate)
{
    std::filesystem::create_directories(m_temp.path() / "s");
    std::filesystem::permissions(m_temp.path() / "s", std::filesystem::perms(0700));
    // The folder itself passes at 0700, so the refusal comes from the log being a symbolic link.
    std::filesystem::create_symlink(m_temp.path() / "elsewhere", m_temp.path() / "s" / "service.log");
    EXPECT_THAT(ensure(), FailsWith("Invalid private service file"));
    std::filesystem::remove(m_temp.path() / "s" / "service.log");
    m_temp.write("s/launcher.lock", "");
    std::filesystem::permissions(m_temp.path() / "s" / "launcher.lock", std::filesystem::perms(0640));
    EXPECT_THAT(ensure(), FailsWith("Invalid private service file"));
    // The lock file is still readable by the group, but the error is now about the folder, so the
    // folder is checked before the files in it.
    std::filesystem::permissions(m_temp.path() / "s", std::filesystem::perms(0750));
    EXPECT_THAT(ensure(), FailsWith("Service directory must be private and owned by you"));
}

TEST_F(Launcher, AToolThatExitsAtOnceIsReportedWithItsLog)
{
    // `/bin/false` does start but exits without listening. The missing tool below fails at the
    // start itself and brings the system's own error text.
    EXPECT_THAT(ensure("/bin/false"), FailsWith("Document service did not start. Check its log"));
    EXPECT_THAT(
        ensure(m_temp.path() / "no-such-tool"), FailsWith("Start bundled document service: No such file or directory"));
}

}
