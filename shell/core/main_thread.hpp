#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace shell {

// Posts work to the thread that owns the event loop, windows and web views.
// A job posted from the main thread itself runs at once, before post returns; from any other thread it is queued.
class MainThread {
public:
    using Job = std::function<void()>;

    virtual ~MainThread() = default;
    virtual void post(Job job) = 0;
    [[nodiscard]] virtual bool is_main_thread() const = 0;
};

// The main thread of tests and of display-free runs: jobs from other threads wait in a queue until the owning
// thread pumps them.
class QueuedMainThread final : public MainThread {
public:
    // The constructing thread becomes the main thread.
    QueuedMainThread()
        : m_owner(std::this_thread::get_id())
    {
    }

    void post(Job job) override;
    [[nodiscard]] bool is_main_thread() const override { return std::this_thread::get_id() == m_owner; }

    // Runs the jobs queued so far (and any they queue) on the calling thread; returns how many ran.
    std::size_t run_pending();

    // Waits until at least one job is queued or the timeout passes, then runs the queue.
    std::size_t run_pending_for(std::chrono::milliseconds timeout);

private:
    std::thread::id m_owner;
    std::mutex m_mutex; // guards m_jobs
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
};

} // namespace shell
