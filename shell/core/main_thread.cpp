/*
 * Jobs posted from other threads collect in one locked queue and run, oldest first, on whichever
 * thread pumps it.
 */
#include "shell/core/main_thread.hpp"

#include <condition_variable>

namespace shell {

void QueuedMainThread::post(Job job)
{
    if (is_main_thread()) {
        job();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_all();
}

std::size_t QueuedMainThread::run_pending()
{
    std::size_t ran = 0;
    for (;;) {
        Job job;
        {
            std::lock_guard lock(m_mutex);
            if (m_jobs.empty())
                return ran;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Run without the lock, which is not recursive: other threads can post meanwhile, and a
        // job may itself pump the queue.
        job();
        ++ran;
    }
}

std::size_t QueuedMainThread::run_pending_for(std::chrono::milliseconds timeout)
{
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, timeout, [this] { return !m_jobs.empty(); });
    }
    return run_pending();
}

} // namespace shell
