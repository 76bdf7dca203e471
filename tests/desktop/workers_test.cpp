/*
 * Checks that tasks run on threads other than the caller's and that a waiting task does not block
 * the rest; each task reports back through a promise shared with the test.
 */
#include "desktop/workers.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

TEST(Workers, RunsEveryTaskOffTheCallersThread)
{
    desktop::Workers workers;
    std::vector<std::future<std::thread::id>> ran;
    for (int i = 0; i < 20; ++i) {
        auto done = std::make_shared<std::promise<std::thread::id>>();
        ran.push_back(done->get_future());
        workers.run([done] { done->set_value(std::this_thread::get_id()); });
    }
    for (auto& id : ran)
        EXPECT_NE(id.get(), std::this_thread::get_id());
}

TEST(Workers, ATaskThatWaitsNeverHoldsUpAnother)
{
    // Each task waits for the one queued after it, so they finish only if all run at once.
    desktop::Workers workers;
    constexpr int count = 8;
    std::vector<std::promise<void>> released(count);
    std::vector<std::future<void>> finished;
    for (int i = 0; i < count; ++i) {
        auto done = std::make_shared<std::promise<void>>();
        finished.push_back(done->get_future());
        workers.run([&released, i, done] {
            if (i + 1 < count)
                released[i + 1].get_future().wait();
            released[i].set_value();
            // Signalled last, after this task's final use of `released`, which is held by
            // reference: once the test has waited for all of these, the vector may go.
            done->set_value();
        });
    }
    for (auto& f : finished)
        f.wait();
}

}
