#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace shell {

struct TaskPoolOptions {
    std::size_t min_threads; // threads kept alive while idle
    std::size_t max_threads; // the pool never grows beyond this
    std::chrono::milliseconds idle_timeout; // an idle thread above min_threads ends after this
};

// A pool of threads running queued jobs. The worker pool is fixed (min == max); the blocking pool grows on
// demand so that a job waiting on a disk, a keyring or a socket never starves the others, and shrinks when idle.
// There are no detached threads: the destructor lets queued jobs finish and joins every thread.
class TaskPool {
public:
    using Job = std::function<void()>;

    explicit TaskPool(TaskPoolOptions options);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues a job. Exceptions thrown by a job are the job's own bug: the pool catches them so the thread
    // survives, and callers that need to map a failure wrap their job (the dispatcher does).
    void spawn(Job job);

    [[nodiscard]] std::size_t thread_count() const;

private:
    void start_thread_locked();
    void worker_loop();

    TaskPoolOptions m_options;
    mutable std::mutex m_mutex; // guards every member below
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::vector<std::thread> m_threads;
    std::vector<std::thread::id> m_finished; // threads that ended on idle and wait to be joined
    std::size_t m_idle = 0;
    std::size_t m_live = 0;
    bool m_stopping = false;
};

// The two pools of the async runtime.
struct Executors {
    TaskPool workers{{4, 4, std::chrono::milliseconds(0)}};
    TaskPool blocking{{0, 64, std::chrono::seconds(10)}};
};

} // namespace shell
