// Work handed to the run-loop thread, the one thread that may touch windows, web views and the
// clipboard. Work is always queued as a source of the default main context, never run on the
// calling thread: a worker that found the context free between two iterations of the loop would
// otherwise run window code itself.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace desktop {

// Whether the caller is the run-loop thread (it owns the default main context).
bool on_run_loop_thread();

// Queues `work` on the run loop; it runs there once the loop comes round to it.
void on_run_loop(std::function<void()> work);

// Runs `work` on the run-loop thread and waits for its value; at once when already there.
template<typename Work> auto on_run_loop_wait(Work work) -> decltype(work())
{
    if (on_run_loop_thread())
        return work();
    using Value = decltype(work());
    auto promise = std::make_shared<std::promise<Value>>();
    auto future = promise->get_future();
    on_run_loop([promise, work = std::move(work)]() mutable {
        if constexpr (std::is_void_v<Value>) {
            work();
            promise->set_value();
        } else {
            promise->set_value(work());
        }
    });
    return future.get();
}

}
