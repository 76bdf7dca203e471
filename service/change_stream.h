// The change stream of one serving run: a counter that grows by one after every successful
// changing request, read by watchers as the cursor "{instance id}:{counter}". The instance id
// (nanoseconds since 1970 when the run began) makes every cursor of one run differ from every
// cursor of another, so a watcher holding an old run's cursor is answered at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace service {

class ChangeStream {
public:
    explicit ChangeStream(std::string instance_id)
        : m_instance(std::move(instance_id))
    {
    }

    // Adds one to the counter and wakes every waiter.
    void advance();

    std::string cursor() const;

    struct Watch {
        bool changed;
        std::string cursor;
    };
    // Answers at once when `after` is not the current cursor; otherwise waits until the cursor
    // moves or `timeout` has passed since the call began (a wake-up that finds it unchanged waits
    // on for the rest of the time).
    Watch wait(std::string_view after, std::chrono::milliseconds timeout) const;

private:
    std::string cursor_locked() const;

    std::string const m_instance;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_moved;
    uint64_t m_counter { 0 };
};

}
