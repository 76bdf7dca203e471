#include "desktop/workers.h"

#include <thread>

namespace desktop {

Workers::Workers()
    : m_shared(std::make_shared<Shared>())
{
}

Workers::~Workers()
{
    {
        std::lock_guard lock(m_shared->lock);
        m_shared->closing = true;
    }
    m_shared->wake.notify_all();
}

void Workers::run(std::function<void()> task)
{
    bool start = false;
    {
        std::lock_guard lock(m_shared->lock);
        m_shared->tasks.push_back(std::move(task));
        // Every queued task needs a free worker of its own, or it would wait for another task.
        if (m_shared->idle >= m_shared->tasks.size())
            m_shared->wake.notify_one();
        else
            start = true;
    }
    if (start)
        std::thread(work, m_shared).detach();
}

void Workers::work(std::shared_ptr<Shared> shared)
{
    std::unique_lock lock(shared->lock);
    while (true) {
        if (shared->tasks.empty()) {
            if (shared->closing)
                return;
            ++shared->idle;
            bool const woken
                = shared->wake.wait_for(lock, IDLE_LIMIT, [&] { return !shared->tasks.empty() || shared->closing; });
            --shared->idle;
            if (!woken)
                return;
            continue;
        }
        auto task = std::move(shared->tasks.front());
        shared->tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
}

}
