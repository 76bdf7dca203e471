#include "service/server.h"

#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/utf.h"
#include "service/change_stream.h"
#include "service/request_line.h"
#include "service/wire.h"
#include "workspace/methods.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace service {

namespace {

using Outcome = Result<json::Value>;

constexpr std::string_view k_stopped = "Document service stopped";

// The reply when memory runs out while a connection is served; written as it stands, since
// building a reply may need memory that is not there.
constexpr std::string_view k_out_of_memory_line
    = "{\"error\":\"The document service ran out of memory for this request; try again shortly\",\"ok\":false}\n";

// How long a request line may take: up to its first byte, and from its first byte to its end.
constexpr LineDeadlines k_line_deadlines { std::chrono::seconds(15), std::chrono::seconds(15) };
// How long a reply waits each time the client's buffer is full.
constexpr std::chrono::milliseconds k_write_limit = std::chrono::seconds(30);
// The most of a new connection's bytes the accept loop looks at for a whole request line.
constexpr size_t k_arrived_bytes = 8192;

// The bounds of a watch: a time-out below the first is raised to it, one above the second lowered.
constexpr uint64_t k_watch_min_ms = 100;
constexpr uint64_t k_watch_max_ms = 25'000;
constexpr uint64_t k_watch_default_ms = 20'000;

// A reply line as the worker built it, whether it ends the service (a successful "shutdown") and
// whether the handler says the same request gets it again (RequestHandler::repeats).
struct Reply {
    std::string line;
    bool stops { false };
    bool repeats { false };
};

using Line = std::shared_ptr<std::string const>;

// A reply the accept loop may give again: the request it answered, that request's compact text
// and the reply line as written.
struct Kept {
    json::Value request;
    std::string text;
    Line line;
};

// A request for the worker. When `direct` is open the worker writes the reply to that connection
// itself and closes it; otherwise it hands the reply to the connection thread that waits on
// `reply`. In a debug build, `given` is the kept reply the accept loop already gave to this
// request, which the worker's own must equal; the entry has no one to answer.
struct Entry {
    json::Value request;
    std::promise<Reply> reply;
    fs::Fd direct;
    std::shared_ptr<Kept const> given;
};

bool is_json_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

bool is_structural(char c)
{
    return c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',';
}

// Whether a request line (its line feed included) reads as the request whose compact text is
// `compact`: the same bytes once the JSON whitespace beside structural characters and at the ends
// is left out. A line with any other whitespace, a backslash or a byte outside printable ASCII is
// not compared (false), so that no line that fails to read, or reads as another request, can
// match: a match is a line of the same tokens as the compact text.
bool reads_as(std::string_view line, std::string_view compact)
{
    if (line.empty() || line.back() != '\n')
        return false;
    line.remove_suffix(1);
    size_t matched = 0;
    bool in_text = false;
    char last = '\0';
    for (size_t at = 0; at < line.size(); ++at) {
        char const c = line[at];
        if (c == '\\' || static_cast<unsigned char>(c) > 0x7e)
            return false;
        if (!in_text && is_json_space(c)) {
            size_t next = at;
            while (next < line.size() && is_json_space(line[next]))
                ++next;
            if (last != '\0' && next < line.size() && !is_structural(last) && !is_structural(line[next]))
                return false;
            at = next - 1;
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
        if (c == '"')
            in_text = !in_text;
        if (matched == compact.size() || compact[matched] != c)
            return false;
        ++matched;
        last = c;
    }
    return !in_text && matched == compact.size();
}

enum class Queued : uint8_t { Yes, Full, Stopped };

// The bounded queue between the connection threads and the worker. Senders are the accept loop
// and each connection thread until it has queued its request; the worker ends when none is left
// and the queue is empty, or at once when the queue is stopped.
class WorkQueue {
public:
    void add_sender()
    {
        std::lock_guard lock(m_mutex);
        ++m_senders;
    }
    void drop_sender()
    {
        {
            std::lock_guard lock(m_mutex);
            --m_senders;
        }
        m_not_empty.notify_all();
    }

    // Queues a request, waiting while the queue is full; nothing once the worker has stopped.
    std::optional<std::future<Reply>> put(json::Value request)
    {
        std::unique_lock lock(m_mutex);
        m_not_full.wait(lock, [&] { return m_stopped || m_entries.size() < WORK_QUEUE_ENTRIES; });
        if (m_stopped)
            return std::nullopt;
        auto& entry = m_entries.emplace_back(Entry { std::move(request), {}, {}, {} });
        auto future = entry.reply.get_future();
        lock.unlock();
        m_not_empty.notify_one();
        return future;
    }

    // Queues a request whose reply the worker writes to `connection` itself, without waiting: both
    // are taken only when the answer is Yes.
    Queued put_direct(json::Value& request, fs::Fd& connection)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped)
                return Queued::Stopped;
            if (m_entries.size() >= WORK_QUEUE_ENTRIES)
                return Queued::Full;
            m_entries.emplace_back(std::move(request), std::promise<Reply>(), std::move(connection), nullptr);
        }
        m_not_empty.notify_one();
        return Queued::Yes;
    }

    // The worker's next entry; nothing when the queue is stopped, or empty with no sender left.
    // `again` is the reply to the request the worker has just finished when the same request may
    // have it again (else null), given by reply_again until the worker takes its next entry.
    std::optional<Entry> take(std::shared_ptr<Kept const> again)
    {
        std::unique_lock lock(m_mutex);
        m_working = false;
        m_again = std::move(again);
        m_not_empty.wait(lock, [&] { return m_stopped || !m_entries.empty() || m_senders == 0; });
        if (m_stopped || m_entries.empty())
            return std::nullopt;
        auto entry = std::move(m_entries.front());
        m_entries.pop_front();
        m_working = true;
        auto dropped = std::move(m_again);
        lock.unlock();
        m_not_full.notify_one();
        return entry;
    }

    // The reply line the worker would give the request `line` now: the kept one, when the line
    // reads as the kept request and the worker is idle with nothing queued and has not stopped;
    // else null, and the line takes the full path. All of it is judged under the one lock the
    // worker takes each entry under, so no request can come between the judgement and the reply
    // given. A debug build queues the request with the reply given, for the worker to check
    // against its own.
    Line reply_again(std::string_view line)
    {
        std::unique_lock lock(m_mutex);
        if (m_stopped || m_working || !m_entries.empty() || !m_again || !reads_as(line, m_again->text))
            return nullptr;
        auto again = m_again;
#ifndef NDEBUG
        VERIFY(json::read_strict(line).value() == again->request);
        m_entries.emplace_back(again->request, std::promise<Reply>(), fs::Fd(), again);
        lock.unlock();
        m_not_empty.notify_one();
#endif
        return again->line;
    }

    // Takes no more entries; the ones still waiting are handed back unstarted.
    std::deque<Entry> stop()
    {
        std::deque<Entry> left;
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
            left.swap(m_entries);
        }
        m_not_full.notify_all();
        m_not_empty.notify_all();
        return left;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_not_full;
    std::condition_variable m_not_empty;
    std::deque<Entry> m_entries;
    size_t m_senders { 0 };
    bool m_stopped { false };
    // Whether the worker holds an entry it has not finished.
    bool m_working { false };
    std::shared_ptr<Kept const> m_again;
};

// A connection waiting for a connection thread, with its request when the accept loop has already
// read it, or else the bytes of its line the accept loop has read, and when it was accepted.
struct Pending {
    fs::Fd connection;
    std::optional<json::Value> request;
    std::string arrived;
    std::chrono::steady_clock::time_point accepted;
};

// What the accept loop, the worker and every connection thread share. Connection threads are
// not waited for, so they hold it by reference count and it outlives serve when they must.
struct Shared {
    Shared(std::string path, std::string instance, ServeMode serve_mode, fs::Fd wake_fd)
        : owner(::geteuid())
        , socket_path(std::move(path))
        , stream(std::move(instance))
        , mode(serve_mode)
        , wake(std::move(wake_fd))
    {
    }

    // The user whose connections are served.
    uid_t const owner;
    // The reply written when memory runs out for a reply the worker answers directly.
    Line const out_of_memory = std::make_shared<std::string const>(k_out_of_memory_line);
    std::string const socket_path;
    ChangeStream stream;
    ServeMode const mode;
    WorkQueue queue;
    std::atomic<size_t> connections { 0 };
    // The room of the request lines being read or answered beyond their own allowance.
    LineBudget lines { REQUEST_LINES_BUDGET_BYTES };
    // Written once to end the accept loop of a service in process.
    fs::Fd const wake;

    std::mutex worker_mutex;
    std::condition_variable worker_finished;
    bool worker_done { false };

    // Connection threads are kept for the next connection once they have answered one (up to
    // k_idle_threads of them), so a round trip does not pay for a new thread.
    std::mutex pool_mutex;
    std::condition_variable pool_ready;
    std::deque<Pending> pending;
    size_t idle { 0 };
    bool stopping { false };
};

constexpr size_t k_idle_threads = 32;

// The memory arenas of a standalone service, shared by all its threads.
constexpr int k_malloc_arenas = 8;

Result<std::string> instance_id()
{
    timespec now {};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return Error::from_errno(errno);
    if (now.tv_sec < 0)
        return Error("The system clock is set before 1970");
    auto const nanoseconds
        = static_cast<unsigned __int128>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
    // Nanoseconds since 1970 pass 2^64 in 2554; the text keeps every digit.
    std::string digits;
    auto rest = nanoseconds;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(rest % 10)));
        rest /= 10;
    } while (rest != 0);
    return digits;
}

Outcome handle_guarded(RequestHandler& handler, json::Value const& request)
{
    try {
        return handler.handle(request);
    } catch (...) {
        return guarded(request);
    }
}

// Writes the reply of a request the worker answers directly and closes its connection. What the
// client's buffer cannot take at once is written by a thread of its own, so that a client that
// does not read never holds the worker.
void reply_directly(std::shared_ptr<Shared> const& shared, fs::Fd connection, Line line)
{
    auto const rest = send_now(connection, *line);
    if (rest.is_ok() && !rest->empty()) {
        auto const written = line->size() - rest->size();
        try {
            std::thread([shared, connection = std::move(connection), line = std::move(line), written] {
                (void)send_within(connection, std::string_view(*line).substr(written), k_write_limit);
                shared->connections.fetch_sub(1);
            }).detach();
            return;
        } catch (...) {
            // No thread can take it: the reply is dropped, as one the client did not read.
        }
    }
    shared->connections.fetch_sub(1);
}

// Delivers the worker's reply to its entry; for one the worker writes to its connection, the line
// as written.
Line deliver(std::shared_ptr<Shared> const& shared, Entry& entry, Reply reply)
{
    if (!entry.direct.is_open()) {
        entry.reply.set_value(std::move(reply));
        return nullptr;
    }
    Line line;
    try {
        line = std::make_shared<std::string const>(std::move(reply.line));
    } catch (...) {
        line = shared->out_of_memory;
    }
    reply_directly(shared, std::move(entry.direct), line);
    return line;
}

// The reply to `request` kept for the same request to have again; none when memory runs out.
std::shared_ptr<Kept const> keep(json::Value const& request, Line line)
{
    try {
        return std::make_shared<Kept const>(Kept { request, json::write_compact(request), std::move(line) });
    } catch (...) {
        return nullptr;
    }
}

// The worker's answer to one request. A successful changing request advances the change stream
// here, before its reply is written.
Reply work(std::shared_ptr<Shared> const& shared, RequestHandler& handler, json::Value const& request)
{
    try {
        auto const method = request["method"].get_string();
        if (method != "shutdown") {
            auto const outcome = handle_guarded(handler, request);
            if (outcome.is_ok() && method && workspace::is_change_method(*method))
                shared->stream.advance();
            bool const repeats = outcome.is_ok() && handler.repeats(request);
            return { handler.reply(outcome), false, repeats };
        }
        if (shared->mode == ServeMode::InProcess && request["standaloneOnly"].get_bool() == true)
            return { reply_line(Error("This document service runs inside lumora and stops when lumora quits")),
                false };
        for (auto& left : shared->queue.stop()) {
            if (!left.given)
                deliver(shared, left, { reply_line(Error(std::string(k_stopped))), false });
        }
        return { reply_line(json::Value::object({ { "stopping", json::Value(true) } })), true };
    } catch (...) {
        return { std::string(k_out_of_memory_line), false };
    }
}

void run_worker(std::shared_ptr<Shared> shared, std::unique_ptr<RequestHandler> handler)
{
    std::shared_ptr<Kept const> again;
    while (auto entry = shared->queue.take(std::move(again))) {
        auto reply = work(shared, *handler, entry->request);
        if (entry->given) {
            // A request the accept loop answered with the kept reply (a debug build only).
            VERIFY(reply.repeats && reply.line == *entry->given->line);
            again = std::move(entry->given);
            continue;
        }
        bool const stops = reply.stops;
        bool const repeats = reply.repeats;
        auto const line = deliver(shared, *entry, std::move(reply));
        handler->after_reply();
        // Only a reply the worker wrote itself is kept: it is one whole line, as the client got it.
        if (repeats && line && line != shared->out_of_memory)
            again = keep(entry->request, line);
        if (stops)
            break;
    }
    // The documents close here, on the thread that owned them, before a standalone service exits.
    handler.reset();
    {
        std::lock_guard lock(shared->worker_mutex);
        shared->worker_done = true;
    }
    shared->worker_finished.notify_all();
}

json::Value watch(ChangeStream const& stream, json::Value const& request)
{
    auto const after = request["after"].get_string().value_or("");
    auto const& requested = request["timeoutMs"];
    auto const timeout = requested.is_unsigned() ? std::clamp(requested.as_unsigned(), k_watch_min_ms, k_watch_max_ms)
                                                 : k_watch_default_ms;
    auto const seen = stream.wait(after, std::chrono::milliseconds(timeout));
    return json::Value::object({ { "changed", json::Value(seen.changed) }, { "cursor", json::Value(seen.cursor) } });
}

// Holds the connection's place among the live connections and, until the request is queued, its
// sending end of the work queue.
class ConnectionSlot {
public:
    explicit ConnectionSlot(Shared& shared)
        : m_shared(shared)
    {
    }
    ~ConnectionSlot()
    {
        drop_sender();
        m_shared.connections.fetch_sub(1);
    }
    ConnectionSlot(ConnectionSlot const&) = delete;
    ConnectionSlot& operator=(ConnectionSlot const&) = delete;

    void drop_sender()
    {
        if (std::exchange(m_sender, false))
            m_shared.queue.drop_sender();
    }

private:
    Shared& m_shared;
    bool m_sender { true };
};

enum class After : uint8_t { Close, Stop };

// Reads the request line of a connection (the read time-outs are the line's deadlines), beginning
// with the bytes the accept loop has read of it, and the request in it; an error when there is
// none to queue.
Result<json::Value> read_request(
    fs::Fd const& connection, LineRoom& room, std::string_view arrived, std::chrono::steady_clock::time_point accepted)
{
    // The wait for a first byte counts from the accept, however long the accept loop watched it.
    auto deadlines = k_line_deadlines;
    deadlines.first_byte -= std::min(deadlines.first_byte,
        std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - accepted));
    auto line = TRY(read_request_line(connection, MAX_REQUEST_BYTES + 1, deadlines, room, arrived));
    if (!utf::is_valid(line))
        return Error(std::string(k_invalid_utf8));
    if (line.empty() || line.size() > MAX_REQUEST_BYTES || line.back() != '\n')
        return Error("Oversized or incomplete service request");
    return json::read_strict(line);
}

// Reads (unless the accept loop already has), answers and closes one connection; Stop when it
// carried a successful "shutdown".
After answer(Shared& shared, ConnectionSlot& slot, Pending& pending)
{
    auto const& connection = pending.connection;
    // Held until the reply is written: the request read from the line takes about as much.
    LineRoom room(shared.lines);
    auto const reply = [&]() -> Reply {
        auto request = pending.request ? Result<json::Value>(std::move(*pending.request))
                                       : read_request(connection, room, pending.arrived, pending.accepted);
        if (request.is_error())
            return { reply_line(request.release_error()), false };
        if (request->operator[]("method").get_string() == "watch_changes") {
            slot.drop_sender();
            return { reply_line(watch(shared.stream, *request)), false };
        }
        auto queued = shared.queue.put(request.release_value());
        slot.drop_sender();
        if (!queued)
            return { reply_line(Error(std::string(k_stopped))), false };
        return queued->get();
    }();
    (void)send_within(connection, reply.line, k_write_limit);
    return reply.stops ? After::Stop : After::Close;
}

// answer, where running out of memory (or any other failure thrown on the way) costs only this
// connection, which is told so when it has not had its reply.
After answer_guarded(Shared& shared, ConnectionSlot& slot, Pending& pending)
{
    try {
        return answer(shared, slot, pending);
    } catch (...) {
        (void)send_within(pending.connection, k_out_of_memory_line, k_write_limit);
        return After::Close;
    }
}

void run_connection(std::shared_ptr<Shared> shared, Pending pending)
{
    ConnectionSlot slot(*shared);
    auto const& connection = pending.connection;
    if (answer_guarded(*shared, slot, pending) == After::Close)
        return;
    ::shutdown(connection.get(), SHUT_RDWR);
    (void)fs::unlink(shared->socket_path);
    if (shared->mode == ServeMode::Standalone) {
        std::unique_lock lock(shared->worker_mutex);
        shared->worker_finished.wait(lock, [&] { return shared->worker_done; });
        std::fflush(nullptr);
        ::_exit(0);
    }
    {
        std::lock_guard lock(shared->pool_mutex);
        shared->stopping = true;
    }
    shared->pool_ready.notify_all();
    uint64_t const one = 1;
    (void)!::write(shared->wake.get(), &one, sizeof(one));
}

// A connection thread: answers the connections handed to it until too many threads are idle or
// the service stops.
void run_connections(std::shared_ptr<Shared> shared)
{
    for (;;) {
        Pending connection;
        {
            std::unique_lock lock(shared->pool_mutex);
            ++shared->idle;
            shared->pool_ready.wait(lock, [&] { return !shared->pending.empty() || shared->stopping; });
            --shared->idle;
            if (shared->pending.empty())
                return;
            connection = std::move(shared->pending.front());
            shared->pending.pop_front();
        }
        run_connection(shared, std::move(connection));
        std::lock_guard lock(shared->pool_mutex);
        if (shared->idle >= k_idle_threads || shared->stopping)
            return;
    }
}

// One error line to a connection that is not served, without waiting on the client.
void refuse(fs::Fd const& connection, std::string_view message)
{
    auto const line = reply_line(Error(std::string(message)));
    (void)::send(connection.get(), line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool from_this_user(Shared const& shared, fs::Fd const& connection)
{
    ucred peer {};
    socklen_t size = sizeof(peer);
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == shared.owner;
}

// What one read of a new connection found: its bytes up to the end of its request line when that
// line arrived whole within the first k_arrived_bytes, else whatever arrived. Nothing has arrived
// when the client has not written yet; a connection whose stream ended or failed is left to a
// connection thread, whose read finds that again.
struct Arrival {
    std::string bytes;
    bool whole { false };
    bool nothing_yet { false };
};

Arrival read_arrived(fs::Fd const& connection)
{
    std::array<char, k_arrived_bytes> buffer;
    ssize_t seen = 0;
    do
        seen = ::recv(connection.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    while (seen < 0 && errno == EINTR);
    if (seen < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return { {}, false, true };
    if (seen <= 0)
        return {};
    std::string_view bytes(buffer.data(), static_cast<size_t>(seen));
    auto const end = bytes.find('\n');
    if (end == std::string_view::npos)
        return { std::string(bytes), false, false };
    return { std::string(bytes.substr(0, end + 1)), true, false };
}

// The request of a line that arrived whole, when it reads as JSON; nothing when anything about it
// needs a connection thread to answer (its error, for one).
std::optional<json::Value> read_arrived_request(std::string_view line)
{
    if (!utf::is_valid(line))
        return std::nullopt;
    auto request = json::read_strict(line);
    if (request.is_error())
        return std::nullopt;
    return request.release_value();
}

enum class Early : uint8_t { Queued, Answered, ForThread };

// Hands a connection whose request has already arrived straight to the worker, which writes its
// reply; "watch_changes" and "shutdown" are answered by a connection thread, as is a request that
// finds the queue full. A stopped worker is answered at once.
Early queue_arrived(Shared& shared, json::Value& request, fs::Fd& connection)
{
    auto const method = request["method"].get_string();
    if (method == "watch_changes" || method == "shutdown")
        return Early::ForThread;
    switch (shared.queue.put_direct(request, connection)) {
    case Queued::Yes:
        return Early::Queued;
    case Queued::Full:
        return Early::ForThread;
    case Queued::Stopped:
        break;
    }
    auto const line = reply_line(Error(std::string(k_stopped)));
    (void)::send(connection.get(), line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return Early::Answered;
}

using Clock = std::chrono::steady_clock;

// A new connection whose request line had not arrived when it was accepted (on one core the
// accept loop often runs between a client's connect and its write). The accept loop watches it
// for a short while, so that a line coming at once is answered as one that had arrived; then, or
// when too many wait, a connection thread takes it.
struct Waiting {
    fs::Fd connection;
    Clock::time_point accepted;
};

constexpr size_t k_waiting_connections = 64;
constexpr std::chrono::milliseconds k_waiting_time { 10 };

// Hands a connection to a connection thread, with its request or the bytes of its line already
// read; `accepted` is when it was accepted, from which its wait for a first byte counts.
void hand_to_thread(std::shared_ptr<Shared> const& shared, fs::Fd connection, std::optional<json::Value> request,
    std::string arrived, Clock::time_point accepted)
{
    shared->queue.add_sender();
    Pending entry { std::move(connection), std::move(request), std::move(arrived), accepted };
    std::unique_lock lock(shared->pool_mutex);
    try {
        // The queue's room is found before the entry moves in, so a failure leaves it here to answer.
        shared->pending.push_back(std::move(entry));
    } catch (std::bad_alloc const&) {
        lock.unlock();
        shared->queue.drop_sender();
        shared->connections.fetch_sub(1);
        (void)::send(entry.connection.get(), k_out_of_memory_line.data(), k_out_of_memory_line.size(),
            MSG_NOSIGNAL | MSG_DONTWAIT);
        return;
    }
    if (shared->idle >= shared->pending.size()) {
        lock.unlock();
        shared->pool_ready.notify_one();
        return;
    }
    try {
        std::thread(run_connections, shared).detach();
    } catch (std::exception const&) {
        // No thread can take it (the system refused one, or memory ran out): give its place back
        // and tell the client.
        auto refused = std::move(shared->pending.back().connection);
        shared->pending.pop_back();
        lock.unlock();
        shared->queue.drop_sender();
        shared->connections.fetch_sub(1);
        refuse(refused, "The document service cannot take another connection now; try again shortly");
    }
}

// Serves a connection counted among the live ones from what one read of it finds: a request the
// worker's last reply may answer again from that reply, a whole line through the queue with the connection
// itself, anything else on a connection thread. A connection whose line has not arrived yet is
// handed back when `wait` allows waiting for it.
std::optional<fs::Fd> serve_arrival(
    std::shared_ptr<Shared> const& shared, fs::Fd connection, Clock::time_point accepted, bool wait)
{
    Arrival arrival;
    std::optional<json::Value> arrived;
    try {
        arrival = read_arrived(connection);
        if (arrival.nothing_yet && wait)
            return connection;
        if (arrival.whole) {
            if (auto again = shared->queue.reply_again(arrival.bytes)) {
                reply_directly(shared, std::move(connection), std::move(again));
                return std::nullopt;
            }
        }
        if (arrival.whole)
            arrived = read_arrived_request(arrival.bytes);
        if (arrived) {
            auto const early = queue_arrived(*shared, *arrived, connection);
            if (early != Early::ForThread) {
                if (early == Early::Answered)
                    shared->connections.fetch_sub(1);
                return std::nullopt;
            }
            arrival.bytes.clear();
        }
    } catch (...) {
        shared->connections.fetch_sub(1);
        (void)::send(
            connection.get(), k_out_of_memory_line.data(), k_out_of_memory_line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return std::nullopt;
    }
    hand_to_thread(shared, std::move(connection), std::move(arrived), std::move(arrival.bytes), accepted);
    return std::nullopt;
}

// Accepts one connection; one to serve (counted among the live ones) unless it was refused.
Result<std::optional<fs::Fd>> accept_one(Shared& shared, fs::Fd const& listening)
{
    fs::Fd connection(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.is_open()) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN)
            return std::optional<fs::Fd>();
        return Error::from_errno(errno);
    }
    if (!from_this_user(shared, connection)) {
        refuse(connection, "The document service accepts connections only from its own user");
        return std::optional<fs::Fd>();
    }
    if (shared.connections.load() >= MAX_CONNECTIONS) {
        refuse(connection, "The document service has too many open connections; try again shortly");
        return std::optional<fs::Fd>();
    }
    shared.connections.fetch_add(1);
    return std::optional<fs::Fd>(std::move(connection));
}

Result<void> accept_loop(std::shared_ptr<Shared> const& shared, fs::Fd const& listening)
{
    std::vector<Waiting> waiting;
    std::vector<pollfd> watched;
    waiting.reserve(k_waiting_connections);
    watched.reserve(k_waiting_connections + 2);
    for (;;) {
        watched.assign({ { listening.get(), POLLIN, 0 }, { shared->wake.get(), POLLIN, 0 } });
        for (auto const& connection : waiting)
            watched.push_back({ connection.connection.get(), POLLIN, 0 });
        int timeout = -1;
        if (!waiting.empty()) {
            auto const left = std::chrono::ceil<std::chrono::milliseconds>(
                waiting.front().accepted + k_waiting_time - Clock::now());
            timeout = static_cast<int>(std::max<int64_t>(left.count(), 0));
        }
        if (::poll(watched.data(), watched.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            return Error::from_errno(errno);
        }
        if (watched[1].revents != 0) {
            // Connections still waiting are answered as any accepted connection is after a stop.
            for (auto& connection : waiting)
                hand_to_thread(shared, std::move(connection.connection), std::nullopt, {}, connection.accepted);
            return {};
        }
        // The connections watched, oldest first: those whose line came or whose time is up are
        // served now, with what they sent by then.
        auto const now = Clock::now();
        size_t kept = 0;
        for (size_t i = 0; i < waiting.size(); ++i) {
            if (watched[i + 2].revents != 0 || now >= waiting[i].accepted + k_waiting_time)
                (void)serve_arrival(shared, std::move(waiting[i].connection), waiting[i].accepted, false);
            else if (kept != i)
                waiting[kept++] = std::move(waiting[i]);
            else
                ++kept;
        }
        waiting.resize(kept);
        if (watched[0].revents == 0)
            continue;
        auto accepted = TRY(accept_one(*shared, listening));
        if (!accepted)
            continue;
        auto const at = Clock::now();
        if (auto unread = serve_arrival(shared, std::move(*accepted), at, waiting.size() < k_waiting_connections))
            waiting.push_back(Waiting { std::move(*unread), at });
    }
}

class WorkspaceHandler final : public RequestHandler {
public:
    explicit WorkspaceHandler(workspace::Workspace workspace)
        : m_workspace(std::move(workspace))
    {
    }
    Result<json::Value> handle(json::Value const& request) override { return m_workspace.handle(request); }
    std::string reply(Result<json::Value> const& outcome) override
    {
        return reply_line(outcome, m_workspace.kept_texts());
    }
    // A "status" that names no document (a named one is stamped) answers alike until the next
    // request, unless an open document imports component libraries: the pre-step of every request
    // looks at their files again, and a document's summary shows what it finds.
    bool repeats(json::Value const& request) override
    {
        if (request["method"].get_string() != "status" || request.contains("documentId"))
            return false;
        return std::none_of(m_workspace.sessions().begin(), m_workspace.sessions().end(),
            [](auto const& open) { return open.second.document.value().contains("imports"); });
    }
    void after_reply() override { m_workspace.release_replaced(); }

private:
    workspace::Workspace m_workspace;
};

}

std::string RequestHandler::reply(Result<json::Value> const& outcome)
{
    return reply_line(outcome);
}

bool RequestHandler::repeats(json::Value const&)
{
    return false;
}

Error guarded(json::Value const& request)
{
    auto const method = request["method"].get_string();
    return Error("lumora could not complete " + (method ? std::string(*method) : std::string("the request"))
        + " because of an internal error. Check the document state before you retry");
}

Result<void> serve(LocalListener listener, std::unique_ptr<RequestHandler> handler, ServeMode mode)
{
    if (mode == ServeMode::Standalone) {
        std::signal(SIGPIPE, SIG_IGN);
        // Each thread that allocates may get a memory arena of its own, and each arena reserves
        // 64 MiB or more of address space: with hundreds of connection threads the reservations
        // alone would use up a limited address space while most of it holds nothing. A few arenas
        // serve threads that mostly wait on their clients. A setting from the environment stands.
        if (std::getenv("MALLOC_ARENA_MAX") == nullptr)
            ::mallopt(M_ARENA_MAX, k_malloc_arenas);
    }
    fs::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.is_open())
        return Error::from_errno(errno);
    auto const instance = TRY(instance_id());
    auto const shared = std::make_shared<Shared>(listener.path(), instance, mode, std::move(wake));
    // The accept loop's own sending end, dropped when it stops accepting.
    shared->queue.add_sender();
    std::thread worker;
    try {
        worker = std::thread(run_worker, shared, std::move(handler));
    } catch (std::system_error const& error) {
        return Error(error.what()).with_context("Cannot start the document service worker");
    }
    auto const served = accept_loop(shared, listener.socket());
    shared->queue.drop_sender();
    worker.join();
    return served;
}

Result<void> serve(LocalListener listener, workspace::Workspace workspace, ServeMode mode)
{
    return serve(std::move(listener), std::make_unique<WorkspaceHandler>(std::move(workspace)), mode);
}

}
