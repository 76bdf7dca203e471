/*
 * Takes window layouts from the shell and puts the newest one on disk from a single background
 * thread. Store::save and Store::flush push messages into a Channel; run_writer takes them out in
 * order, keeps just the latest snapshot as pending, and hands it to write_atomic when the channel
 * falls quiet, a flush arrives or the channel closes. The mutex in Channel guards the queue and
 * its two end flags, while the pending snapshot belongs to the writer thread alone and needs no
 * lock. A failed write keeps its snapshot pending, so a later attempt can still succeed.
 */
#include "desktop/session_store.h"

#include "foundation/fs.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <fmt/format.h>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <variant>

namespace session {

namespace {

// Numbers the temporary files of this process.
std::atomic<uint64_t> g_next_temporary { 0 };

// A flush's answer: nothing on success, else the error's text.
using FlushAnswer = std::optional<std::string>;

struct SaveMessage {
    Session snapshot;
};
// The message owns the promise, so a flush that has stopped waiting leaves the writer a live
// promise to set. Destroying the message unanswered breaks the promise, which flush() sees as a
// std::future_error.
struct FlushMessage {
    std::shared_ptr<std::promise<FlushAnswer>> reply;
};
using Message = std::variant<SaveMessage, FlushMessage>;

uint64_t nanoseconds_since_epoch()
{
    auto const ns
        = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
    return ns > 0 ? static_cast<uint64_t>(ns) : 0;
}

Result<void> create_folders(std::filesystem::path const& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // create_directories returns false for a folder that already exists, so the error code, not
    // the return value, tells failure.
    if (error)
        return Error(error.message());
    return {};
}

}

// The queue between the senders and the writer: first in, first out, unbounded; closed once no
// sender is left.
class Channel {
public:
    bool send(Message message)
    {
        std::lock_guard lock(m_mutex);
        if (m_finished)
            return false;
        m_queue.push_back(std::move(message));
        m_ready.notify_one();
        return true;
    }

    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_ready.notify_one();
    }

    enum class Outcome : uint8_t { Message, TimedOut, Closed };
    // The next message, waiting at most `limit` when one is given.
    Outcome receive(Message& out, std::optional<std::chrono::milliseconds> limit)
    {
        std::unique_lock lock(m_mutex);
        auto const ready = [&] { return !m_queue.empty() || m_closed; };
        if (limit) {
            if (!m_ready.wait_for(lock, *limit, ready))
                return Outcome::TimedOut;
        } else {
            m_ready.wait(lock, ready);
        }
        // Messages go before the closed flag: what was queued before close() is still handed out,
        // and Closed comes back only once the queue is empty.
        if (m_queue.empty())
            return Outcome::Closed;
        out = std::move(m_queue.front());
        m_queue.pop_front();
        return Outcome::Message;
    }

    // The writer has ended: later sends fail, and flushes still queued learn that no answer comes.
    void finish()
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_queue.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Message> m_queue;
    bool m_closed = false;
    bool m_finished = false;
};

// Ties the channel's life to the Store copies, which share one Sender. The writer holds the
// Channel but no Sender; if it held one, this destructor would not run and the writer would wait
// forever.
class Store::Sender {
public:
    explicit Sender(std::shared_ptr<Channel> channel)
        : m_channel(std::move(channel))
    {
    }
    ~Sender() { m_channel->close(); }
    Channel& channel() const { return *m_channel; }

private:
    std::shared_ptr<Channel> m_channel;
};

namespace {

// Clears `pending` only after the write succeeded; on an error TRY returns first and the snapshot
// stays for the next attempt.
Result<void> write_pending(std::filesystem::path const& path, std::optional<Session>& pending)
{
    if (!pending)
        return {};
    TRY(write_atomic(path, *pending));
    pending.reset();
    return {};
}

void run_writer(std::shared_ptr<Channel> channel, std::filesystem::path path)
{
    std::optional<Session> pending;
    while (true) {
        Message message;
        // The limit starts afresh with each message, so saves at 0, 200 and 400 ms lead to one
        // write at about 750 ms, of the last snapshot. With nothing pending there is no limit and
        // the thread sleeps until a message or the close.
        auto const limit = pending ? std::optional(QUIET_PERIOD) : std::nullopt;
        auto const outcome = channel->receive(message, limit);
        if (outcome == Channel::Outcome::Closed) {
            (void)write_pending(path, pending);
            break;
        }
        if (outcome == Channel::Outcome::TimedOut) {
            auto written = write_pending(path, pending);
            if (written.is_error()) {
                std::cerr << "Save window session: " << written.error().full_text() << "\n";
                std::this_thread::sleep_for(QUIET_PERIOD);
            }
            continue;
        }
        if (auto* save = std::get_if<SaveMessage>(&message)) {
            pending = std::move(save->snapshot);
            continue;
        }
        auto& flush = std::get<FlushMessage>(message);
        auto written = write_pending(path, pending);
        flush.reply->set_value(written.is_error() ? FlushAnswer(written.error().full_text()) : FlushAnswer {});
    }
    channel->finish();
}

}

Result<Store> Store::start(std::filesystem::path path)
{
    auto channel = std::make_shared<Channel>();
    try {
        std::thread(run_writer, channel, std::move(path)).detach();
    } catch (std::system_error const&) {
        return Error("failed to spawn thread");
    }
    return Store(std::make_shared<Sender>(std::move(channel)));
}

Result<void> Store::save(Session snapshot) const
{
    if (!m_sender->channel().send(SaveMessage { std::move(snapshot) }))
        return Error("sending on a closed channel");
    return {};
}

Result<void> Store::flush() const
{
    auto reply = std::make_shared<std::promise<FlushAnswer>>();
    auto answer = reply->get_future();
    if (!m_sender->channel().send(FlushMessage { std::move(reply) }))
        return Error("sending on a closed channel");
    if (answer.wait_for(FLUSH_WAIT) != std::future_status::ready)
        return Error("timed out waiting on channel");
    try {
        if (auto error = answer.get())
            return Error(*error);
    } catch (std::future_error const&) {
        // The writer dropped the request without answering.
        return Error("channel is empty and sending half is closed");
    }
    return {};
}

Result<void> write_atomic(std::filesystem::path const& path, Session const& snapshot)
{
    auto const folder = path.parent_path();
    if (folder.empty())
        return Error("Session folder is missing");
    TRY(create_folders(folder));
    // The process id, the counter and the clock make the name differ between processes and between
    // calls; O_EXCL below turns a remaining clash into an error instead of overwriting a file.
    auto const temporary = sibling_with_extension(
        path, fmt::format("{}-{}-{}.tmp", ::getpid(), g_next_temporary.fetch_add(1), nanoseconds_since_epoch()));
    auto file = TRY(fs::open(temporary.string(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    // The lambda gathers the early returns of TRY in one result, so that whichever step fails, the
    // temporary file is removed below.
    auto const replaced = [&]() -> Result<void> {
        TRY(fs::write_all(file, snapshot.to_text()));
        TRY(fs::fsync(file));
        TRY(fs::rename(temporary.string(), path.string()));
        auto directory = TRY(fs::open(folder.string(), O_RDONLY | O_DIRECTORY));
        TRY(fs::fsync(directory));
        return {};
    }();
    if (replaced.is_error()) {
        // After a successful rename the temporary name is gone and this fails harmlessly.
        (void)fs::unlink(temporary.string());
        return replaced;
    }
    return fs::close(file);
}

}
