#include "foundation/json_writer.h"
#include "service/client.h"
#include "service/server.h"
#include "service/wire.h"
#include "service_fixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

using namespace service_test;

Result<json::Value> status_only(json::Value const& request)
{
    if (request["method"].get_string() == "status")
        return json::Value::object({ { "version", json::Value("0.29.0") } });
    if (request["method"].get_string() == "set_selection")
        return json::Value::empty_object();
    if (request["method"].get_string() == "throw")
        throw std::runtime_error("broken");
    return Error("Unknown local service method");
}

TEST(Server, AnswersEveryLineOnceAndKeepsServingAfterBadOnes)
{
    InProcessService service(status_only);
    struct Case {
        std::string_view name;
        std::string bytes;
        std::string reply;
    };
    Case const cases[] = {
        { "status", "{\"method\":\"status\"}\n",
            R"({"ok":true,"result":{"version":"0.29.0"}})"
            "\n" },
        { "not JSON", "nope\n",
            R"({"error":"invalid value `nope` at line 1 column 1","ok":false})"
            "\n" },
        { "not UTF-8", "{\"method\":\"\xff\"}\n",
            R"({"error":"stream did not contain valid UTF-8","ok":false})"
            "\n" },
        { "empty line", "\n",
            R"({"error":"unexpected end of JSON input at line 2 column 1","ok":false})"
            "\n" },
        { "no line feed", "{\"method\":\"status\"}",
            R"({"error":"Oversized or incomplete service request","ok":false})"
            "\n" },
        { "empty connection", "",
            R"({"error":"Oversized or incomplete service request","ok":false})"
            "\n" },
        { "an array reaches the handler", "[1]\n",
            R"({"error":"Unknown local service method","ok":false})"
            "\n" },
        { "a method that throws", "{\"method\":\"throw\"}\n",
            R"({"error":"lumora could not complete throw because of an internal error. Check the document state before you retry","ok":false})"
            "\n" },
        { "a method that is not text", "{\"method\":7,\"x\":1}\n",
            R"({"error":"Unknown local service method","ok":false})"
            "\n" },
        { "only the first line counts", "{\"method\":\"status\"}\nnope\n",
            R"({"ok":true,"result":{"version":"0.29.0"}})"
            "\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(roundtrip(service.socket(), c.bytes), c.reply);
    }
    EXPECT_EQ(service::guarded(parse(R"({"method": 7})")).message(),
        "lumora could not complete the request because of an internal error. Check the document state before you "
        "retry");
}

// Sends `bytes` in two parts, the second after the service has had time to take the connection,
// so that the line is read by a connection thread rather than found whole on arrival.
std::string roundtrip_in_two(std::string const& path, std::string_view bytes, size_t first)
{
    int const socket = raw_connect(path);
    (void)::send(socket, bytes.data(), first, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)::send(socket, bytes.data() + first, bytes.size() - first, MSG_NOSIGNAL);
    ::shutdown(socket, SHUT_WR);
    auto reply = read_to_end(socket);
    ::close(socket);
    return reply;
}

// A line found whole when its connection arrives is answered by the worker directly; one still
// coming is read by a connection thread. Both give the same reply, and the same change cursor.
TEST(Server, AnswersALineAlikeWhetherItArrivesWholeOrInParts)
{
    InProcessService service(status_only);
    std::string_view const lines[] = {
        "{\"method\":\"status\"}\n",
        "{\"method\":\"set_selection\"}\n",
        "{\"method\":\"throw\"}\n",
        "{\"method\":\"unknown\"}\n",
        "[1]\n",
        "nope\n",
        "{\"method\":\"watch_changes\",\"after\":\"\"}\n",
        "{\"method\":\"shutdown\",\"standaloneOnly\":true}\n",
        "{\"method\":\"status\"}\nnope\n",
    };
    for (auto const line : lines) {
        SCOPED_TRACE(line);
        auto const whole = roundtrip(service.socket(), line);
        EXPECT_EQ(roundtrip_in_two(service.socket(), line, 3), whole);
        EXPECT_TRUE(whole.starts_with("{") && whole.ends_with("}\n")) << whole;
    }
    // Two "set_selection" requests, one taken each way, each moved the cursor.
    auto const cursor = service::call(service.socket(), method("watch_changes"));
    auto const text = std::string(cursor.value()["cursor"].as_string());
    EXPECT_EQ(text.substr(text.find(':') + 1), "2");
}

// A handler whose "status" reports how many changes it has seen and says that its reply comes
// again until the next request; "hold" waits until the test lets it go and then changes.
class Counting {
public:
    Result<json::Value> handle(json::Value const& request)
    {
        auto const name = request["method"].get_string();
        if (name == "status") {
            ++m_statuses;
            return json::Value::object({ { "changes", json::Value(m_changes.load()) } });
        }
        if (name == "hold") {
            m_held.set_value();
            std::unique_lock lock(m_gate_mutex);
            m_gate.wait(lock, [&] { return m_open; });
        }
        if (name == "change" || name == "hold") {
            ++m_changes;
            return json::Value::empty_object();
        }
        return Error("Unknown local service method");
    }
    static bool repeats(json::Value const& request) { return request["method"].get_string() == "status"; }

    // Waits until "hold" has reached the handler.
    void wait_held() { m_held_seen.wait(); }
    void let_go()
    {
        {
            std::lock_guard lock(m_gate_mutex);
            m_open = true;
        }
        m_gate.notify_all();
    }
    int statuses() const { return m_statuses.load(); }

private:
    std::atomic<int> m_changes { 0 };
    std::atomic<int> m_statuses { 0 };
    std::promise<void> m_held;
    std::future<void> m_held_seen = m_held.get_future();
    std::mutex m_gate_mutex;
    std::condition_variable m_gate;
    bool m_open { false };
};

std::string changes_reply(int changes)
{
    return R"({"ok":true,"result":{"changes":)" + std::to_string(changes) + "}}\n";
}

// A reply given again from the worker's last one is the reply the worker gives. Each line below
// follows a line the worker answered and kept the reply of, and is answered alike whole (from
// the kept reply when it reads as the kept request) and in parts (read by a connection thread and
// answered by the worker); a line that only looks like the kept one once its spaces go, or that
// does not read at all, is not given the kept reply. A change shows in the next "status".
TEST(Server, AnswersARepeatedRequestAsTheWorkerDoes)
{
    Counting counting;
    InProcessService service([&](json::Value const& request) { return counting.handle(request); }, Counting::repeats);
    struct Case {
        std::string_view name;
        std::string_view kept;
        std::string_view line;
        bool ok;
    };
    Case const cases[] = {
        { "the same line", "{\"method\":\"status\"}\n", "{\"method\":\"status\"}\n", true },
        { "spaces between the tokens", "{\"method\":\"status\"}\n", " { \"method\" :\t\"status\" }\r\n", true },
        { "the page's line", "{\"actor\":\"ui\",\"method\":\"status\"}\n", "{\"actor\":\"ui\",\"method\":\"status\"}\n",
            true },
        { "the keys in another order", "{\"actor\":\"ui\",\"method\":\"status\"}\n",
            "{\"method\":\"status\",\"actor\":\"ui\"}\n", true },
        { "another request", "{\"method\":\"status\"}\n", "{\"method\":\"status\",\"x\":1}\n", true },
        { "an escape", "{\"method\":\"status\"}\n", "{\"method\":\"\\u0073tatus\"}\n", true },
        { "a space within a text", "{\"method\":\"status\",\"x\":\"ab\"}\n", "{\"method\":\"status\",\"x\":\"a b\"}\n",
            true },
        { "what follows the line", "{\"method\":\"status\"}\n", "{\"method\":\"status\"}\nnope\n", true },
        { "a space within a number", "{\"method\":\"status\",\"n\":12}\n", "{\"method\":\"status\",\"n\":1 2}\n",
            false },
        { "a space after a minus", "{\"method\":\"status\",\"n\":-1}\n", "{\"method\":\"status\",\"n\":- 1}\n", false },
        { "a space within a literal", "{\"method\":\"status\",\"on\":true}\n", "{\"method\":\"status\",\"on\":tr ue}\n",
            false },
        { "a tab within a text", "{\"method\":\"status\",\"x\":\"ab\"}\n", "{\"method\":\"status\",\"x\":\"a\tb\"}\n",
            false },
        { "something after the request", "{\"method\":\"status\"}\n", "{\"method\":\"status\"} x\n", false },
        { "an unended request", "{\"method\":\"status\"}\n", "{\"method\":\"status\"\n", false },
        { "the request in an array", "{\"method\":\"status\"}\n", "[{\"method\":\"status\"}]\n", false },
    };
    int changes = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(roundtrip(service.socket(), c.kept), changes_reply(changes));
        auto const whole = roundtrip(service.socket(), c.line);
        EXPECT_EQ(whole, roundtrip_in_two(service.socket(), c.line, 3));
        EXPECT_EQ(whole.starts_with("{\"ok\":true"), c.ok) << whole;
        if (c.ok) {
            EXPECT_EQ(whole, changes_reply(changes));
        }
        EXPECT_EQ(roundtrip(service.socket(), "{\"method\":\"change\"}\n"), "{\"ok\":true,\"result\":{}}\n");
        ++changes;
        EXPECT_EQ(roundtrip(service.socket(), c.kept), changes_reply(changes));
    }
#ifdef NDEBUG
    // Repeated with nothing between, a line the worker kept the reply of does not reach the
    // handler again (a debug build asks it all the same, to compare the replies).
    std::string_view const line = "{\"actor\":\"ui\", \"method\":\"status\"}\n";
    EXPECT_EQ(roundtrip(service.socket(), line), changes_reply(changes));
    auto const asked = counting.statuses();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(roundtrip(service.socket(), line), changes_reply(changes));
    EXPECT_EQ(counting.statuses(), asked);
#endif
}

// A "status" that arrives while the worker is on another request waits for it and sees what it
// changed, and one after a failed request is answered by the worker again.
TEST(Server, ARepeatedStatusWaitsForTheRequestsBeforeIt)
{
    Counting counting;
    InProcessService service([&](json::Value const& request) { return counting.handle(request); }, Counting::repeats);
    std::string const status = "{\"method\":\"status\"}\n";
    EXPECT_EQ(roundtrip(service.socket(), status), changes_reply(0));
    EXPECT_EQ(roundtrip(service.socket(), status), changes_reply(0));
    auto held = std::async(std::launch::async, [&] { return roundtrip(service.socket(), "{\"method\":\"hold\"}\n"); });
    counting.wait_held();
    auto waiting = std::async(std::launch::async, [&] { return roundtrip(service.socket(), status); });
    // Time for the line to arrive while the worker holds; were it given the kept reply, it would
    // show no change.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    counting.let_go();
    EXPECT_EQ(held.get(), "{\"ok\":true,\"result\":{}}\n");
    EXPECT_EQ(waiting.get(), changes_reply(1));

    auto const asked = counting.statuses();
    EXPECT_THAT(service::call(service.socket(), method("unknown")), FailsWith("Unknown local service method"));
    EXPECT_EQ(roundtrip(service.socket(), status), changes_reply(1));
    EXPECT_GT(counting.statuses(), asked);
    // A handler that does not say its reply comes again is asked every time.
    InProcessService plain([&](json::Value const& request) { return counting.handle(request); });
    auto const before = counting.statuses();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(roundtrip(plain.socket(), status), changes_reply(1));
    EXPECT_EQ(counting.statuses(), before + 3);
}

// A reply larger than a socket's buffer reaches a client that reads it late, whole, and a client
// that never reads its reply holds neither the worker nor the other clients.
TEST(Server, WritesLargeRepliesWithoutHoldingTheWorker)
{
    std::string const large(8u << 20, 'x');
    InProcessService service([&](json::Value const& request) -> Result<json::Value> {
        if (request["method"].get_string() == "large")
            return json::Value(large);
        return status_only(request);
    });
    std::string const expected = "{\"ok\":true,\"result\":\"" + large + "\"}\n";
    std::string_view const line = "{\"method\":\"large\"}\n";

    int const idle = raw_connect(service.socket());
    (void)::send(idle, line.data(), line.size(), MSG_NOSIGNAL);
    for (int i = 0; i < 3; ++i)
        EXPECT_THAT(service::call(service.socket(), method("status")), IsOk());

    int const late = raw_connect(service.socket());
    (void)::send(late, line.data(), line.size(), MSG_NOSIGNAL);
    EXPECT_THAT(service::call(service.socket(), method("status")), IsOk());
    auto const reply = read_to_end(late);
    EXPECT_EQ(reply.size(), expected.size());
    EXPECT_TRUE(reply == expected);
    ::close(late);
    ::close(idle);
}

TEST(Server, TakesLinesUpToTheLimitIncludingTheLineFeed)
{
    std::atomic<size_t> seen { 0 };
    InProcessService service([&](json::Value const& request) -> Result<json::Value> {
        seen = request["pad"].as_string().size();
        return json::Value(true);
    });
    auto padded = [](size_t line_bytes) {
        std::string const head = R"({"method":"x","pad":")";
        std::string const tail = "\"}\n";
        return head + std::string(line_bytes - head.size() - tail.size(), 'a') + tail;
    };
    EXPECT_EQ(roundtrip(service.socket(), padded(service::MAX_REQUEST_BYTES)), "{\"ok\":true,\"result\":true}\n");
    EXPECT_EQ(roundtrip(service.socket(), padded(service::MAX_REQUEST_BYTES + 1)),
        "{\"error\":\"Oversized or incomplete service request\",\"ok\":false}\n");
    EXPECT_EQ(roundtrip(service.socket(), std::string(service::MAX_REQUEST_BYTES, 'a')),
        "{\"error\":\"Oversized or incomplete service request\",\"ok\":false}\n");
    EXPECT_EQ(seen.load(), service::MAX_REQUEST_BYTES - 24);
}

TEST(Server, WatchersSeeEverySuccessfulChangeAndOnlyThose)
{
    InProcessService service(status_only);
    auto const first = service::call(service.socket(), parse(R"({"method": "watch_changes"})"));
    ASSERT_THAT(first, IsOk());
    EXPECT_EQ(first.value()["changed"], json::Value(true));
    auto const cursor = std::string(first.value()["cursor"].as_string());
    EXPECT_TRUE(cursor.ends_with(":0")) << cursor;

    // A time-out answers the same cursor; a failed or non-changing request moves nothing.
    (void)service::call(service.socket(), method("status"));
    (void)service::call(service.socket(), method("undo"));
    auto const watch = json::Value::object({ { "method", json::Value("watch_changes") },
        { "after", json::Value(cursor) }, { "timeoutMs", json::Value(50) } });
    auto const quiet = service::call(service.socket(), watch);
    EXPECT_EQ(quiet.value(), parse(R"({"changed": false, "cursor": ")" + cursor + "\"}"));

    // A watcher waiting with a long time-out wakes at the change with the new cursor.
    auto const waiting = json::Value::object({ { "method", json::Value("watch_changes") },
        { "after", json::Value(cursor) }, { "timeoutMs", json::Value(25000) } });
    auto woken = std::async(std::launch::async, [&] { return service::call(service.socket(), waiting); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_THAT(service::call(service.socket(), method("set_selection")), IsOk());
    auto const next = cursor.substr(0, cursor.size() - 1) + "1";
    EXPECT_EQ(woken.get().value(), parse(R"({"changed": true, "cursor": ")" + next + "\"}"));

    // Two changes between polls fold into the later cursor.
    (void)service::call(service.socket(), method("set_selection"));
    (void)service::call(service.socket(), method("set_selection"));
    auto const after
        = json::Value::object({ { "method", json::Value("watch_changes") }, { "after", json::Value(next) } });
    EXPECT_EQ(service::call(service.socket(), after).value()["cursor"],
        json::Value(cursor.substr(0, cursor.size() - 1) + "3"));
}

TEST(Server, InProcessShutdownReturnsToTheHostAndRemovesTheSocket)
{
    InProcessService service(status_only);
    EXPECT_THAT(service::call(service.socket(), parse(R"({"method": "shutdown", "standaloneOnly": true})")),
        FailsWith("This document service runs inside lumora and stops when lumora quits"));
    EXPECT_THAT(service::call(service.socket(), method("status")), IsOk());
    EXPECT_EQ(service::call(service.socket(), method("shutdown")).value(), parse(R"({"stopping": true})"));
    EXPECT_THAT(service.join(), IsOk());
    EXPECT_FALSE(std::filesystem::exists(service.socket()));
    EXPECT_THAT(service::call(service.socket(), method("status")),
        FailsWith("No local document service at " + service.socket()
            + "; start serve or the desktop app: No such file or directory"));
}

// A save that writes its file in two steps, so that one cut short would show as a half file.
TEST(Server, ASaveQueuedAroundAShutdownCompletesOrNeverStarts)
{
    test_files::TempFolder files;
    std::mutex gate_mutex;
    std::condition_variable gate_open;
    bool open = false;
    std::atomic<int> saves_started { 0 };
    InProcessService service([&](json::Value const& request) -> Result<json::Value> {
        auto const name = request["method"].get_string();
        if (name == "hold") {
            std::unique_lock lock(gate_mutex);
            gate_open.wait(lock, [&] { return open; });
            return json::Value(true);
        }
        if (name == "save") {
            ++saves_started;
            auto const path = files.path() / std::string(request["file"].as_string());
            std::ofstream out(path);
            out << "first half,";
            out.flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            out << "second half";
            return json::Value(true);
        }
        return json::Value::empty_object();
    });
    auto send = [&](json::Value request) {
        return std::async(std::launch::async, [&, request] { return service::call(service.socket(), request); });
    };
    // The worker is held while a save, the shutdown and another save queue up in that order.
    auto held = send(method("hold"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto before = send(parse(R"({"method": "save", "file": "before"})"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto stop = send(method("shutdown"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto after = send(parse(R"({"method": "save", "file": "after"})"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard lock(gate_mutex);
        open = true;
    }
    gate_open.notify_all();

    EXPECT_THAT(held.get(), IsOk());
    EXPECT_THAT(before.get(), IsOk());
    EXPECT_EQ(stop.get().value(), parse(R"({"stopping": true})"));
    EXPECT_THAT(after.get(), FailsWith("Document service stopped"));
    EXPECT_THAT(service.join(), IsOk());
    EXPECT_EQ(saves_started.load(), 1);
    std::ifstream saved(files.path() / "before");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "first half,second half");
    EXPECT_FALSE(std::filesystem::exists(files.path() / "after"));
}

TEST(Server, RefusesConnectionsPastTheCap)
{
    InProcessService service(status_only);
    std::vector<int> idle;
    for (size_t i = 0; i < service::MAX_CONNECTIONS; ++i)
        idle.push_back(raw_connect(service.socket()));
    // The connections above are accepted in order; wait until the service holds all of them.
    std::string refused;
    for (int attempt = 0; attempt < 200 && refused.empty(); ++attempt) {
        int const extra = raw_connect(service.socket());
        ::shutdown(extra, SHUT_WR);
        auto const reply = read_to_end(extra);
        ::close(extra);
        if (reply.find("too many") != std::string::npos)
            refused = reply;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(refused,
        "{\"error\":\"The document service has too many open connections; try again shortly\",\"ok\":false}\n");
    for (int socket : idle)
        ::close(socket);
    // Once the idle connections are gone the service answers again.
    Result<json::Value> answered = Error("not yet");
    for (int attempt = 0; attempt < 200 && answered.is_error(); ++attempt) {
        answered = service::call(service.socket(), method("status"));
        if (answered.is_error())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_THAT(answered, IsOk());
}

size_t thread_count()
{
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

size_t resident_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::stoul(line.substr(6));
    }
    return 0;
}

// How much the service may grow under the load below. AddressSanitizer keeps freed memory in its
// quarantine (256 MiB) and gives every thread a larger stack, so its builds get that on top.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t k_growth_kib = 1024 * 1024;
#else
constexpr size_t k_growth_kib = 512 * 1024;
#endif

TEST(Server, UnderLoadEveryRequestGetsOneReplyAndTheCursorOnlyGrows)
{
    constexpr int k_clients = 64;
    constexpr int k_requests = 2000;
    constexpr int k_watchers = 200;
    InProcessService service(status_only);
    auto const resident_before = resident_kib();
    std::atomic<bool> done { false };
    std::atomic<int> replies { 0 };
    std::atomic<int> failures { 0 };
    std::atomic<int> regressions { 0 };
    std::atomic<size_t> most_threads { 0 };

    std::vector<std::thread> threads;
    for (int w = 0; w < k_watchers; ++w) {
        threads.emplace_back([&] {
            std::string cursor;
            uint64_t last = 0;
            while (!done) {
                auto request = json::Value::object({ { "method", json::Value("watch_changes") },
                    { "after", json::Value(cursor) }, { "timeoutMs", json::Value(100) } });
                auto const seen = service::call(service.socket(), request);
                if (seen.is_error()) {
                    ++failures;
                    continue;
                }
                cursor = std::string(seen.value()["cursor"].as_string());
                auto const counter = std::stoull(cursor.substr(cursor.find(':') + 1));
                if (counter < last)
                    ++regressions;
                last = counter;
            }
        });
    }
    for (int c = 0; c < k_clients; ++c) {
        threads.emplace_back([&, c] {
            for (int r = 0; r < k_requests; ++r) {
                // The first client changes something now and then, so the watchers have work.
                bool const change = c == 0 && r % 20 == 0;
                auto const reply = service::call(service.socket(), method(change ? "set_selection" : "status"));
                reply.is_ok() ? ++replies : ++failures;
                if (r % 200 == 0)
                    most_threads = std::max(most_threads.load(), thread_count());
            }
        });
    }
    for (int c = 0; c < k_clients; ++c)
        threads[k_watchers + c].join();
    done = true;
    for (int w = 0; w < k_watchers; ++w)
        threads[w].join();

    EXPECT_EQ(replies.load(), k_clients * k_requests);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(regressions.load(), 0);
    // The test's own threads, at most one service thread per live connection, the worker, and the
    // threads of connections just closed that are still on their way out: on a loaded machine a
    // client's last connection thread or two may not have ended when its next one starts.
    EXPECT_LE(most_threads.load(), 3 * size_t(k_clients + k_watchers) + service::MAX_CONNECTIONS + 8);
    EXPECT_LT(resident_kib(), resident_before + k_growth_kib);
    auto const cursor = service::call(service.socket(), method("watch_changes"));
    auto const text = std::string(cursor.value()["cursor"].as_string());
    EXPECT_EQ(text.substr(text.find(':') + 1), std::to_string(k_requests / 20));
    EXPECT_THAT(service::call(service.socket(), method("status")), IsOk());
}

}
