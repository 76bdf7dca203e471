/*
 * Runs `read_request_line` over a real socket pair and checks where a line ends, how bytes read
 * earlier are joined on, when a slow line is cut off and how lines share memory. `Pair` writes
 * from its own thread while the test thread reads, so a line larger than the socket's buffer
 * cannot block the test. A `LineRoom` takes what a line needs beyond its allowance from a
 * `LineBudget` and gives it back when destroyed, so the budget must outlive its rooms.
 */
#include "service/request_line.h"
#include "support/matchers.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using service::LineBudget;
using service::LineRoom;

// The first value limits the wait for a byte, the second the whole line. At 10 s each, neither
// should decide a test that uses this.
constexpr service::LineDeadlines k_patient { 10s, 10s };
// Linux's text for EAGAIN, expected from both kinds of time-out.
constexpr std::string_view k_timed_out = "Resource temporarily unavailable";

// A connected pair: the test writes to `client` on a thread of its own, the reader reads `server`.
struct Pair {
    Pair()
    {
        int ends[2];
        VERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
        server = fs::Fd(ends[0]);
        client = fs::Fd(ends[1]);
    }
    ~Pair()
    {
        // Closing the reader's end first makes a writer that is blocked or still trickling fail
        // and end. Joining first could wait forever on a full socket buffer.
        server = fs::Fd();
        if (writer.joinable())
            writer.join();
    }

    // Writes all of `bytes`, then ends the stream.
    void send(std::string bytes)
    {
        writer = std::thread([this, bytes = std::move(bytes)] {
            std::string_view rest = bytes;
            while (!rest.empty()) {
                // A stream send may take only part of the bytes, hence the loop. `MSG_NOSIGNAL`
                // turns a closed reader into an error instead of a SIGPIPE that would kill the
                // test.
                auto const sent = ::send(client.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
                if (sent <= 0)
                    break;
                rest.remove_prefix(static_cast<size_t>(sent));
            }
            ::shutdown(client.get(), SHUT_WR);
        });
    }

    // Sends one byte every 10 ms, at most `bytes` of them, until the reader hangs up.
    void trickle(int bytes)
    {
        writer = std::thread([this, bytes] {
            for (int i = 0; i < bytes; ++i) {
                if (::send(client.get(), " ", 1, MSG_NOSIGNAL) != 1)
                    return;
                ++trickled;
                std::this_thread::sleep_for(10ms);
            }
        });
    }

    fs::Fd server;
    fs::Fd client;
    // Started at most once per pair: assigning over a thread that is still joinable ends the
    // program.
    std::thread writer;
    std::atomic<int> trickled { 0 };
};

TEST(RequestLine, ReadsUpToTheFirstLineFeedWithinTheLimit)
{
    struct Case {
        std::string_view name;
        std::string bytes;
        size_t limit;
        std::string line;
    };
    std::string const large = std::string(200'000, 'a') + "\n";
    Case const cases[] = {
        { "one line", "{\"method\":\"status\"}\n", 100, "{\"method\":\"status\"}\n" },
        { "what follows the line feed is not kept", "ab\ncd\n", 100, "ab\n" },
        { "the stream ends without a line feed", "abc", 100, "abc" },
        { "an empty stream", "", 100, "" },
        { "the limit ends the line", "abcdef\n", 4, "abcd" },
        { "a line larger than the allowance", large, large.size() + 1, large },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        LineBudget budget(1 << 20);
        Pair pair;
        pair.send(c.bytes);
        LineRoom room(budget);
        auto const line = service::read_request_line(pair.server, c.limit, k_patient, room);
        ASSERT_TRUE(line.is_ok()) << line.error().full_text();
        // A cut line is not an error: "abcdef\n" with a limit of 4 comes back as "abcd", so only
        // the line feed tells a caller that the line is complete.
        EXPECT_EQ(*line, c.line);
    }
}

// The accept loop hands on what it has read of a line; the line goes on from those bytes as it
// would from a first read that returned them.
TEST(RequestLine, GoesOnFromTheBytesAlreadyArrived)
{
    struct Case {
        std::string_view name;
        std::string_view arrived;
        std::string bytes;
        size_t limit;
        std::string line;
    };
    Case const cases[] = {
        { "the line arrived whole", "{\"method\":\"status\"}\nab", "cd\n", 100, "{\"method\":\"status\"}\n" },
        { "the rest follows", "{\"meth", "od\":1}\nnope\n", 100, "{\"method\":1}\n" },
        { "the stream ends without a line feed", "ab", "c", 100, "abc" },
        { "the stream ends with the bytes arrived", "ab", "", 100, "ab" },
        { "the limit ends the line within them", "abcdef\n", "", 4, "abcd" },
        { "the limit ends the line after them", "ab", "cdef\n", 4, "abcd" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        LineBudget budget(1 << 20);
        Pair pair;
        pair.send(c.bytes);
        LineRoom room(budget);
        // Arrived bytes count against the limit: after "ab" with a limit of 4, only "cd" of
        // "cdef\n" is added.
        auto const line = service::read_request_line(pair.server, c.limit, k_patient, room, c.arrived);
        ASSERT_TRUE(line.is_ok()) << line.error().full_text();
        EXPECT_EQ(*line, c.line);
    }
}

TEST(RequestLine, HasOneDeadlineFromItsFirstByte)
{
    // The trickler sends a byte far more often than the wait for one allows, for far longer than
    // the line may take; the line's deadline cuts it off all the same.
    LineBudget budget(1 << 20);
    Pair pair;
    pair.trickle(1000);
    LineRoom room(budget);
    // 1000 bytes sent 10 ms apart take about 10 s, against 200 ms for the line. The size limit is
    // too high to end it.
    auto const line = service::read_request_line(pair.server, 100'000, { 10s, 200ms }, room);
    EXPECT_THAT(line, FailsWith(k_timed_out));
    // The trickler's next send now fails, so the join returns early and the count is final before
    // it is checked.
    pair.server = fs::Fd();
    pair.writer.join();
    EXPECT_LT(pair.trickled.load(), 1000);
}

TEST(RequestLine, WaitsForTheFirstByteOnlySoLong)
{
    LineBudget budget(1 << 20);
    Pair pair;
    LineRoom room(budget);
    // Nothing is sent and `client` stays open, so there is neither a byte nor an end of stream.
    // Only the 50 ms wait can finish the read.
    EXPECT_THAT(service::read_request_line(pair.server, 100, { 50ms, 10s }, room), FailsWith(k_timed_out));
}

TEST(RequestLine, TakesRoomBeyondTheAllowanceFromTheSharedBudget)
{
    // Exactly the allowance, line feed included. The string below is three allowances and one
    // byte, so it needs more than two from the budget: one is too little, four are enough.
    std::string const within = std::string(service::LINE_ALLOWANCE_BYTES - 1, 'a') + "\n";
    std::string const beyond = std::string(3 * service::LINE_ALLOWANCE_BYTES, 'a') + "\n";
    struct Case {
        std::string_view name;
        std::string const& bytes;
        size_t budget;
        bool read;
    };
    Case const cases[] = {
        { "a line within the allowance needs no budget", within, 0, true },
        { "a line beyond it with no budget left", beyond, 0, false },
        { "a line beyond it with too little budget", beyond, service::LINE_ALLOWANCE_BYTES, false },
        { "a line beyond it that the budget covers", beyond, 4 * service::LINE_ALLOWANCE_BYTES, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        LineBudget budget(c.budget);
        {
            Pair pair;
            pair.send(c.bytes);
            LineRoom room(budget);
            auto const line = service::read_request_line(pair.server, c.bytes.size() + 1, k_patient, room);
            if (c.read)
                EXPECT_TRUE(line.is_ok() && *line == c.bytes);
            else
                EXPECT_THAT(line, FailsWith(service::k_lines_budget_taken));
        }
        // The room is given back whole once the line's request is done.
        EXPECT_EQ(budget.left(), c.budget);
    }
}

TEST(RequestLine, RoomHeldByOneLineIsNotThereForAnother)
{
    LineBudget budget(4 * service::LINE_ALLOWANCE_BYTES);
    std::string const beyond = std::string(3 * service::LINE_ALLOWANCE_BYTES, 'a') + "\n";
    // Declared outside the block so that it keeps its room after its connection closes. It holds
    // more than two of the budget's four allowances, so fewer than two are left for `second`,
    // which also needs more than two.
    LineRoom first(budget);
    {
        Pair pair;
        pair.send(beyond);
        ASSERT_TRUE(service::read_request_line(pair.server, beyond.size() + 1, k_patient, first).is_ok());
    }
    LineRoom second(budget);
    {
        Pair pair;
        pair.send(beyond);
        EXPECT_THAT(service::read_request_line(pair.server, beyond.size() + 1, k_patient, second),
            FailsWith(service::k_lines_budget_taken));
    }
    // A small line still passes within its own allowance.
    LineRoom third(budget);
    Pair pair;
    pair.send("{\"method\":\"status\"}\n");
    EXPECT_TRUE(service::read_request_line(pair.server, 100, k_patient, third).is_ok());
}

}
