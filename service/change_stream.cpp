/*
 * Guards one counter with a mutex and lets watchers sleep until the cursor built from it differs
 * from the one they hold.
 */
#include "service/change_stream.h"

namespace service {

void ChangeStream::advance()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_counter;
    }
    m_moved.notify_all();
}

std::string ChangeStream::cursor() const
{
    std::lock_guard lock(m_mutex);
    return cursor_locked();
}

// The caller must already hold m_mutex: std::mutex is not recursive, so taking it here would
// deadlock wait().
std::string ChangeStream::cursor_locked() const
{
    return m_instance + ":" + std::to_string(m_counter);
}

ChangeStream::Watch ChangeStream::wait(std::string_view after, std::chrono::milliseconds timeout) const
{
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_mutex);
    m_moved.wait_until(lock, deadline, [&] { return cursor_locked() != after; });
    auto cursor = cursor_locked();
    bool const changed = cursor != after;
    return { changed, std::move(cursor) };
}

}
