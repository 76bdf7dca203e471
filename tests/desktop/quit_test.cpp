/*
 * Plays through the handshake that asks the windows for consent before the application quits.
 * begin_quit takes a token, sends it to the windows and starts a timer; the windows reply through
 * the "quit_ready" command with that token. The quit ends in an exit once all have agreed, in a
 * cancellation when one refuses, or in a pause when the timer fires first. A fake host records
 * events, focus requests and exits, and holds the timers until a test runs them, so no test waits
 * for real time.
 */
#include "desktop/quit.h"
#include "foundation/json_writer.h"
#include "service/service_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using service_test::parse;

// One event as sent. An empty label means it was not addressed to a particular window; the
// defaulted comparison lets tests compare whole lists.
struct Emitted {
    std::string event;
    std::string payload;
    std::optional<std::string> label;
    bool operator==(Emitted const&) const = default;
};

// The window system as the handshake sees it: the events sent, the focus requests, the exit and
// the timers, which a test fires by hand.
class FakeHost final : public desktop::Host {
public:
    bool has_window(std::string const& label) override
    {
        return std::find(windows.begin(), windows.end(), label) != windows.end();
    }
    Result<void> focus_window(std::string const& label) override
    {
        focused.push_back(label);
        return {};
    }
    std::vector<std::string> window_labels() override { return windows; }
    void emit(std::string const& event, json::Value const& payload, std::optional<std::string> const& label) override
    {
        // The payload is kept as compact JSON text, so a numeric token compares equal to
        // std::to_string and a string payload carries its quotes.
        emitted.push_back({ event, json::write_compact(payload), label });
    }
    void exit(int status) override { exits.push_back(status); }
    void after(std::chrono::seconds delay, std::function<void()> work) override
    {
        // Checks the length of the wait but only stores the work. Timers stay in the order they
        // were started, so index 0 belongs to the first quit of a test.
        EXPECT_EQ(delay, std::chrono::seconds(10));
        timers.push_back(std::move(work));
    }

    std::vector<std::string> windows { "main", "document-1" };
    std::vector<std::string> focused;
    std::vector<Emitted> emitted;
    std::vector<int> exits;
    std::vector<std::function<void()>> timers;
};

class Quit : public ::testing::Test {
protected:
    // Calls the handler directly, without check_arguments, so the JSON built here must already be
    // well formed; the argument check has a test of its own.
    Result<json::Value> answer(std::string const& label, uint64_t token, bool ready)
    {
        auto const* command = desktop::find_command("quit_ready");
        VERIFY(command != nullptr);
        desktop::CommandEnvironment env { m_connection, m_host };
        return command->handler(
            env, desktop::Call { label, parse(fmt::format(R"({{"token": {}, "ready": {}}})", token, ready)) });
    }
    uint64_t begin()
    {
        // Read before the call, because the quit takes the current sequence number as its token
        // and moves the sequence on.
        auto const token = m_connection.sequence.load();
        desktop::begin_quit(m_connection, m_host);
        return token;
    }

    desktop::Connection m_connection;
    FakeHost m_host;
};

TEST_F(Quit, WithoutWindowsExitsAtOnce)
{
    // With nobody to ask, no event is sent and no timer started: the exit with status 0 comes from
    // begin_quit itself.
    m_host.windows.clear();
    begin();
    EXPECT_EQ(m_host.exits, std::vector<int> { 0 });
    EXPECT_TRUE(m_host.emitted.empty());
    EXPECT_TRUE(m_host.timers.empty());
}

TEST_F(Quit, AsksEveryWindowAndExitsOnceAllAreReady)
{
    auto const token = begin();
    EXPECT_EQ(m_host.emitted,
        (std::vector<Emitted> { { "canvas-quit", std::to_string(token), "main" },
            { "canvas-quit", std::to_string(token), "document-1" } }));
    ASSERT_THAT(answer("main", token, true), IsOk());
    // A repeated answer, or one for another quit, completes nothing.
    ASSERT_THAT(answer("main", token, true), IsOk());
    // The token is off by seven, so this counts for no quit. Main has agreed and document-1 still
    // has not, hence no exit yet.
    ASSERT_THAT(answer("document-1", token + 7, true), IsOk());
    EXPECT_TRUE(m_host.exits.empty());
    ASSERT_THAT(answer("document-1", token, true), IsOk());
    EXPECT_EQ(m_host.exits, std::vector<int> { 0 });
    // The flag stays set after a completed quit, while the pending record is gone. A refusal
    // clears the flag as well.
    EXPECT_TRUE(m_connection.quitting.load());
    EXPECT_FALSE(m_connection.quit);
    // The stalled-quit timer of a finished quit does nothing.
    m_host.timers.at(0)();
    EXPECT_EQ(m_host.emitted.size(), 2u);
}

TEST_F(Quit, ARefusalCancelsTheWholeQuitAndFocusesTheRefusingWindow)
{
    auto const token = begin();
    ASSERT_THAT(answer("main", token, true), IsOk());
    ASSERT_THAT(answer("document-1", token, false), IsOk());
    EXPECT_EQ(m_host.focused, std::vector<std::string> { "document-1" });
    // The refusal ended this quit, so a later consent with the same token has nothing left to
    // complete, even though both windows have now said yes.
    ASSERT_THAT(answer("document-1", token, true), IsOk());
    EXPECT_TRUE(m_host.exits.empty());
    EXPECT_FALSE(m_connection.quitting.load());

    // The refused quit's timer leaves a newer quit alone.
    auto const next = begin();
    EXPECT_NE(next, token);
    m_host.timers.at(0)();
    ASSERT_TRUE(m_connection.quit);
    EXPECT_EQ(m_connection.quit->token, next);
}

TEST_F(Quit, ASecondQuitWhilePendingSendsNothingButUsesANumber)
{
    auto const token = begin();
    auto const before = m_host.emitted.size();
    begin();
    // The pending quit keeps its token and its single timer. The second call still uses up a
    // number: a start at n leaves the sequence at n + 2.
    EXPECT_EQ(m_host.emitted.size(), before);
    EXPECT_EQ(m_host.timers.size(), 1u);
    EXPECT_EQ(m_connection.quit->token, token);
    EXPECT_EQ(m_connection.sequence.load(), token + 2);
}

TEST_F(Quit, ASilentWindowPausesTheQuitAfterTheWait)
{
    auto const token = begin();
    ASSERT_THAT(answer("main", token, true), IsOk());
    // Main has agreed and document-1 is silent, so firing the timer drops the quit instead of
    // exiting. The error goes out without a label.
    m_host.timers.at(0)();
    EXPECT_FALSE(m_connection.quit);
    EXPECT_EQ(m_host.emitted.back(),
        (Emitted { "canvas-session-error", json::write_compact(json::Value(std::string(desktop::QUIT_PAUSED))),
            std::nullopt }));
    // A late answer is ignored.
    ASSERT_THAT(answer("document-1", token, true), IsOk());
    EXPECT_TRUE(m_host.exits.empty());
}

TEST_F(Quit, DecodesItsArguments)
{
    auto const* command = desktop::find_command("quit_ready");
    ASSERT_NE(command, nullptr);
    // A negative token, a text in place of a boolean and a missing key are each refused with the
    // name of the argument at fault. The missing key is reported inside the same "invalid args"
    // wording.
    EXPECT_THAT(desktop::check_arguments(*command, parse(R"({"token": -1, "ready": true})")),
        FailsWith("invalid args `token` for command `quit_ready`: expected u64"));
    EXPECT_THAT(desktop::check_arguments(*command, parse(R"({"token": 1, "ready": "yes"})")),
        FailsWith("invalid args `ready` for command `quit_ready`: expected a boolean"));
    EXPECT_THAT(desktop::check_arguments(*command, parse(R"({"token": 1})")),
        FailsWith("invalid args `ready` for command `quit_ready`: command quit_ready missing required key ready"));
}

}
