// The threads that do the asynchronous commands' waiting (service calls, dialogs, the session
// flush). Workers stay after their task and wait for the next one, so a command is handed to a
// thread that is already running: a thread made for each command first waits for the scheduler,
// and on a busy machine that wait is longer than a whole service call. A task never waits for
// another: a new worker starts whenever none is free, and a worker that has had nothing to do for
// a minute ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace desktop {

class Workers {
public:
    Workers();
    // Workers still waiting end on their own; a task still running keeps what it needs.
    ~Workers();
    Workers(Workers const&) = delete;
    Workers& operator=(Workers const&) = delete;

    // Runs `task` on a worker thread: a free one when there is one, else a new one.
    void run(std::function<void()> task);

    // How long a worker with nothing to do waits for a task before it ends.
    static constexpr std::chrono::seconds IDLE_LIMIT { 60 };

private:
    struct Shared {
        std::mutex lock;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;
        size_t idle = 0;
        bool closing = false;
    };
    static void work(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> m_shared;
};

}
