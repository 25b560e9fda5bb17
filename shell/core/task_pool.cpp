#include "shell/core/task_pool.hpp"

#include <algorithm>
#include <cstdio>

#include "shell/core/exception_text.hpp"

namespace shell {

TaskPool::TaskPool(TaskPoolOptions options)
    : m_options(options)
{
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < m_options.min_threads; ++i)
        start_thread_locked();
}

TaskPool::~TaskPool()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        threads = std::move(m_threads);
    }
    m_wake.notify_all();
    for (auto& thread : threads)
        thread.join();
}

void TaskPool::spawn(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_idle < m_jobs.size() && m_live < m_options.max_threads)
            start_thread_locked();
    }
    m_wake.notify_one();
}

std::size_t TaskPool::thread_count() const
{
    std::lock_guard lock(m_mutex);
    return m_live;
}

void TaskPool::start_thread_locked()
{
    // Join threads that ended on idle before adding one, so the vector does not grow without bound.
    for (auto id : m_finished) {
        auto it =
            std::find_if(m_threads.begin(), m_threads.end(), [id](const std::thread& t) { return t.get_id() == id; });
        if (it != m_threads.end()) {
            it->join();
            m_threads.erase(it);
        }
    }
    m_finished.clear();
    ++m_live;
    m_threads.emplace_back([this] { worker_loop(); });
}

void TaskPool::worker_loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        bool woke = true;
        if (m_options.idle_timeout.count() > 0 && m_live > m_options.min_threads) {
            woke = m_wake.wait_for(lock, m_options.idle_timeout, [this] { return m_stopping || !m_jobs.empty(); });
        } else {
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        }
        --m_idle;
        if (m_jobs.empty() && (m_stopping || !woke)) {
            --m_live;
            // A thread ending on idle cannot join itself; the next start (or the destructor) joins it.
            if (!m_stopping)
                m_finished.push_back(std::this_thread::get_id());
            return;
        }
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // The pool's thread outlives any job: the throw ends the job alone, and its cause goes to the log.
            std::fprintf(stderr, "[task_pool] a job threw: %s\n", current_exception_text().c_str());
        }
        lock.lock();
    }
}

} // namespace shell
