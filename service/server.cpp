#include "service/server.h"

#include "foundation/json_reader.h"
#include "foundation/utf.h"
#include "service/change_stream.h"
#include "service/request_line.h"
#include "service/wire.h"
#include "workspace/methods.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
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

// A reply line as the worker built it, and whether it ends the service (a successful "shutdown").
struct Reply {
    std::string line;
    bool stops { false };
};

// A request for the worker. When `direct` is open the worker writes the reply to that connection
// itself and closes it; otherwise it hands the reply to the connection thread that waits on
// `reply`.
struct Entry {
    json::Value request;
    std::promise<Reply> reply;
    fs::Fd direct;
};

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
        auto& entry = m_entries.emplace_back(Entry { std::move(request), {}, {} });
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
            m_entries.emplace_back(std::move(request), std::promise<Reply>(), std::move(connection));
        }
        m_not_empty.notify_one();
        return Queued::Yes;
    }

    // The next entry; nothing when the queue is stopped, or empty with no sender left.
    std::optional<Entry> take()
    {
        std::unique_lock lock(m_mutex);
        m_not_empty.wait(lock, [&] { return m_stopped || !m_entries.empty() || m_senders == 0; });
        if (m_stopped || m_entries.empty())
            return std::nullopt;
        auto entry = std::move(m_entries.front());
        m_entries.pop_front();
        lock.unlock();
        m_not_full.notify_one();
        return entry;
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
};

// A connection waiting for a connection thread, with its request when the accept loop has already
// read it.
struct Pending {
    fs::Fd connection;
    std::optional<json::Value> request;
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
void reply_directly(std::shared_ptr<Shared> const& shared, fs::Fd connection, std::string line)
{
    auto const rest = send_now(connection, line);
    if (rest.is_ok() && !rest->empty()) {
        auto const written = line.size() - rest->size();
        try {
            std::thread([shared, connection = std::move(connection), line = std::move(line), written] {
                (void)send_within(connection, std::string_view(line).substr(written), k_write_limit);
                shared->connections.fetch_sub(1);
            }).detach();
            return;
        } catch (...) {
            // No thread can take it: the reply is dropped, as one the client did not read.
        }
    }
    shared->connections.fetch_sub(1);
}

void deliver(std::shared_ptr<Shared> const& shared, Entry& entry, Reply reply)
{
    if (entry.direct.is_open())
        reply_directly(shared, std::move(entry.direct), std::move(reply.line));
    else
        entry.reply.set_value(std::move(reply));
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
            return { handler.reply(outcome), false };
        }
        if (shared->mode == ServeMode::InProcess && request["standaloneOnly"].get_bool() == true)
            return { reply_line(Error("This document service runs inside lumora and stops when lumora quits")),
                false };
        for (auto& left : shared->queue.stop())
            deliver(shared, left, { reply_line(Error(std::string(k_stopped))), false });
        return { reply_line(json::Value::object({ { "stopping", json::Value(true) } })), true };
    } catch (...) {
        return { std::string(k_out_of_memory_line), false };
    }
}

void run_worker(std::shared_ptr<Shared> shared, std::unique_ptr<RequestHandler> handler)
{
    while (auto entry = shared->queue.take()) {
        auto reply = work(shared, *handler, entry->request);
        bool const stops = reply.stops;
        deliver(shared, *entry, std::move(reply));
        handler->after_reply();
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

// Reads the request line of a connection (the read time-outs are the line's deadlines) and the
// request in it; an error when there is none to queue.
Result<json::Value> read_request(fs::Fd const& connection, LineRoom& room)
{
    auto line = TRY(read_request_line(connection, MAX_REQUEST_BYTES + 1, k_line_deadlines, room));
    if (!utf::is_valid(line))
        return Error(std::string(k_invalid_utf8));
    if (line.empty() || line.size() > MAX_REQUEST_BYTES || line.back() != '\n')
        return Error("Oversized or incomplete service request");
    return json::read_strict(line);
}

// Reads (unless the accept loop already has), answers and closes one connection; Stop when it
// carried a successful "shutdown".
After answer(Shared& shared, ConnectionSlot& slot, fs::Fd const& connection, std::optional<json::Value> arrived)
{
    // Held until the reply is written: the request read from the line takes about as much.
    LineRoom room(shared.lines);
    auto const reply = [&]() -> Reply {
        auto request = arrived ? Result<json::Value>(std::move(*arrived)) : read_request(connection, room);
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
After answer_guarded(Shared& shared, ConnectionSlot& slot, fs::Fd const& connection, std::optional<json::Value> arrived)
{
    try {
        return answer(shared, slot, connection, std::move(arrived));
    } catch (...) {
        (void)send_within(connection, k_out_of_memory_line, k_write_limit);
        return After::Close;
    }
}

void run_connection(std::shared_ptr<Shared> shared, Pending pending)
{
    ConnectionSlot slot(*shared);
    auto const& connection = pending.connection;
    if (answer_guarded(*shared, slot, connection, std::move(pending.request)) == After::Close)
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

// The request of a new connection whose line has already arrived whole within its first
// k_arrived_bytes and reads as JSON, taken off the connection; nothing, with nothing taken, when
// the line is still coming or anything about it needs a connection thread to answer (its
// error, for one).
std::optional<json::Value> take_arrived(fs::Fd const& connection)
{
    std::array<char, k_arrived_bytes> buffer;
    auto const seen = ::recv(connection.get(), buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
    if (seen <= 0)
        return std::nullopt;
    std::string_view const bytes(buffer.data(), static_cast<size_t>(seen));
    auto const end = bytes.find('\n');
    if (end == std::string_view::npos)
        return std::nullopt;
    auto const line = bytes.substr(0, end + 1);
    if (!utf::is_valid(line))
        return std::nullopt;
    auto request = json::read_strict(line);
    if (request.is_error())
        return std::nullopt;
    // Only this thread reads the connection, so the bytes looked at are still there to take.
    ssize_t taken = 0;
    do
        taken = ::recv(connection.get(), buffer.data(), line.size(), MSG_DONTWAIT);
    while (taken < 0 && errno == EINTR);
    VERIFY(taken == static_cast<ssize_t>(line.size()));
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

enum class Ready : uint8_t { Connection, Stop };

Result<Ready> wait_for_connection(Shared const& shared, fs::Fd const& listening)
{
    pollfd watched[2] = { { listening.get(), POLLIN, 0 }, { shared.wake.get(), POLLIN, 0 } };
    for (;;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return Error::from_errno(errno);
        }
        if (watched[1].revents != 0)
            return Ready::Stop;
        return Ready::Connection;
    }
}

Result<void> accept_loop(std::shared_ptr<Shared> const& shared, fs::Fd const& listening)
{
    for (;;) {
        if (TRY(wait_for_connection(*shared, listening)) == Ready::Stop)
            return {};
        fs::Fd connection(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.is_open()) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN)
                continue;
            return Error::from_errno(errno);
        }
        if (!from_this_user(*shared, connection)) {
            refuse(connection, "The document service accepts connections only from its own user");
            continue;
        }
        if (shared->connections.load() >= MAX_CONNECTIONS) {
            refuse(connection, "The document service has too many open connections; try again shortly");
            continue;
        }
        shared->connections.fetch_add(1);
        std::optional<json::Value> arrived;
        try {
            arrived = take_arrived(connection);
            if (arrived) {
                auto const early = queue_arrived(*shared, *arrived, connection);
                if (early != Early::ForThread) {
                    if (early == Early::Answered)
                        shared->connections.fetch_sub(1);
                    continue;
                }
            }
        } catch (...) {
            shared->connections.fetch_sub(1);
            (void)::send(connection.get(), k_out_of_memory_line.data(), k_out_of_memory_line.size(),
                MSG_NOSIGNAL | MSG_DONTWAIT);
            continue;
        }
        shared->queue.add_sender();
        std::unique_lock lock(shared->pool_mutex);
        try {
            shared->pending.push_back(Pending { std::move(connection), std::move(arrived) });
        } catch (std::bad_alloc const&) {
            lock.unlock();
            shared->queue.drop_sender();
            shared->connections.fetch_sub(1);
            (void)::send(connection.get(), k_out_of_memory_line.data(), k_out_of_memory_line.size(),
                MSG_NOSIGNAL | MSG_DONTWAIT);
            continue;
        }
        if (shared->idle >= shared->pending.size()) {
            lock.unlock();
            shared->pool_ready.notify_one();
            continue;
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
    void after_reply() override { m_workspace.release_replaced(); }

private:
    workspace::Workspace m_workspace;
};

}

std::string RequestHandler::reply(Result<json::Value> const& outcome)
{
    return reply_line(outcome);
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
