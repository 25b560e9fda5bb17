/*
 * Runs libcurl transfers on one thread of its own. Other threads hand over work as jobs; each
 * round of the loop runs the waiting jobs, lets libcurl move data, reports finished transfers to
 * their owners and sleeps until there is more to do. The mutex covers only the job queue and the
 * stop flag.
 */
#include "http-bridge/engine.hpp"

#include <cstdio>
#include <vector>

namespace http_bridge {
namespace {

// The longest a poll sleeps; libcurl's own timers (connect time-outs) shorten it.
constexpr int poll_timeout_ms = 1000;

} // namespace

Engine::Engine()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The multi handle must exist before the thread starts, since run uses it at once.
    m_multi = curl_multi_init();
    m_thread = std::thread([this] { run(); });
}

Engine::~Engine()
{
    stop();
    curl_multi_cleanup(m_multi);
    curl_global_cleanup();
}

void Engine::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back(std::move(job));
    }
    // libcurl remembers a wakeup sent while no poll is running, so a job posted just before the
    // poll does not wait out the time-out.
    curl_multi_wakeup(m_multi);
}

void Engine::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_stopping = true;
    }
    curl_multi_wakeup(m_multi);
    if (m_thread.joinable())
        m_thread.join();
    // The thread is gone, so this thread now owns the multi handle.
    for (auto& [easy, owner] : m_active)
        curl_multi_remove_handle(m_multi, easy);
    m_active.clear();
    std::lock_guard lock(m_mutex);
    m_jobs.clear();
}

bool Engine::add(CURL* easy, std::shared_ptr<TransferOwner> owner)
{
    if (curl_multi_add_handle(m_multi, easy) != CURLM_OK)
        return false;
    m_active[easy] = std::move(owner);
    return true;
}

void Engine::remove(CURL* easy)
{
    auto it = m_active.find(easy);
    if (it == m_active.end())
        return;
    curl_multi_remove_handle(m_multi, easy);
    // The owner may be the last reference; let it go only after the map no longer refers to it.
    std::shared_ptr<TransferOwner> owner = std::move(it->second);
    m_active.erase(it);
}

void Engine::run()
{
    for (;;) {
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            // Taking the whole queue lets jobs run without the lock, so a job may itself call
            // post.
            jobs.swap(m_jobs);
        }
        for (auto& job : jobs)
            job();

        int running = 0;
        if (const CURLMcode code = curl_multi_perform(m_multi, &running); code != CURLM_OK)
            std::fprintf(stderr, "[http_bridge] network loop: %s\n", curl_multi_strerror(code));

        // Results are copied out first because removing a handle invalidates its message, and
        // transfer_done may add or remove handles.
        std::vector<std::pair<CURL*, CURLcode>> finished;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &left))
            if (message->msg == CURLMSG_DONE)
                finished.emplace_back(message->easy_handle, message->data.result);
        for (auto [easy, result] : finished) {
            auto it = m_active.find(easy);
            if (it == m_active.end())
                continue;
            // This reference keeps the owner alive through the callback once remove has dropped
            // the engine's own.
            std::shared_ptr<TransferOwner> owner = it->second;
            remove(easy);
            owner->transfer_done(easy, result);
        }

        curl_multi_poll(m_multi, nullptr, 0, poll_timeout_ms, nullptr);
    }
}

} // namespace http_bridge
