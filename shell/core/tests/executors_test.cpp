/*
 * Checks on which thread and when handed-over work runs, first for a queue bound to one thread,
 * then for a pool that adds and drops threads. Jobs report back through flags, counters, promises
 * or captured stderr.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "shell/core/main_thread.hpp"
#include "shell/core/task_pool.hpp"

namespace shell {
namespace {

TEST(QueuedMainThread, RunsInlineOnTheMainThreadAndQueuesFromOthers)
{
    QueuedMainThread main_thread;
    bool ran = false;
    main_thread.post([&] { ran = true; });
    EXPECT_TRUE(ran) << "a post from the main thread runs before post returns";

    std::atomic<bool> queued_ran{false};
    // join() returns only after the other thread's post has returned, so the false flag below
    // means the job was queued and not merely late.
    std::thread([&] { main_thread.post([&] { queued_ran = true; }); }).join();
    EXPECT_FALSE(queued_ran.load()) << "a post from another thread waits for the event loop";
    // One and not two, because the first post ran inline and left nothing queued.
    EXPECT_EQ(main_thread.run_pending(), 1u);
    EXPECT_TRUE(queued_ran.load());
}

TEST(TaskPool, GrowsSoThatBlockedJobsDoNotStarveOthers)
{
    TaskPool pool({0, 8, std::chrono::milliseconds(50)});
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> waiting{0};
    for (int i = 0; i < 3; ++i)
        pool.spawn([&, released] {
            ++waiting;
            released.wait();
        });
    std::promise<void> quick_done;
    pool.spawn([&] { quick_done.set_value(); });
    // The promise behind the three waiting jobs is still unset, so a pool that kept to one thread
    // would sit in the first job and time out here.
    EXPECT_EQ(quick_done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    release.set_value();
}

TEST(TaskPool, SurvivesAThrowingJobAndFinishesQueuedWorkOnDestruction)
{
    std::atomic<int> done{0};
    ::testing::internal::CaptureStderr();
    {
        TaskPool pool({2, 2, std::chrono::milliseconds(0)});
        pool.spawn([] { throw std::runtime_error("boom"); });
        // An int carries no what() text, hence "unknown exception" in the log.
        pool.spawn([] { throw 7; });
        for (int i = 0; i < 100; ++i)
            pool.spawn([&] { ++done; });
    }
    // Read only after the inner scope has closed, when the pool's destructor has finished the
    // queued jobs.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(done.load(), 100);
    EXPECT_NE(log.find("[task_pool] a job threw: boom\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[task_pool] a job threw: unknown exception\n"), std::string::npos) << log;
}

TEST(TaskPool, ShrinksWhenIdle)
{
    TaskPool pool({0, 4, std::chrono::milliseconds(20)});
    std::promise<void> ran;
    pool.spawn([&] { ran.set_value(); });
    ran.get_future().wait();
    // Polls for about a second at most, 100 times 10 ms, against the pool's 20 ms.
    for (int i = 0; i < 100 && pool.thread_count() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(pool.thread_count(), 0u);
    std::promise<void> again;
    // No thread is left at this point, so the spawn has to start one.
    pool.spawn([&] { again.set_value(); });
    EXPECT_EQ(again.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

} // namespace
} // namespace shell
