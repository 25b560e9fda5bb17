#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <curl/curl.h>

namespace http_bridge {

struct CurlEasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlSlistCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistCleanup>;

// What the engine tells a transfer's owner when libcurl has finished with it.
class TransferOwner {
public:
    virtual ~TransferOwner() = default;
    // Called on the network thread after the easy handle has left the engine.
    virtual void transfer_done(CURL* easy, CURLcode result) = 0;
};

// The network thread: one libcurl multi handle that drives every transfer of the bridge. Paused transfers
// (a body nobody reads yet) cost nothing here, so an unread response never holds a thread.
//
// Easy handles are added, paused, resumed and removed only on the network thread; other threads reach it
// through `post`, which wakes the thread from its poll.
class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Runs `job` on the network thread, after the jobs posted before it. After `stop`, jobs are dropped.
    void post(std::function<void()> job);

    // Ends the network thread; transfers still running are dropped without a `transfer_done`.
    void stop();

    // Network thread only. The engine keeps the owner alive while the handle is in the multi handle.
    [[nodiscard]] bool add(CURL* easy, std::shared_ptr<TransferOwner> owner);
    // Network thread only; a handle the engine does not hold is ignored.
    void remove(CURL* easy);

private:
    void run();

    CURLM* m_multi;
    std::mutex m_mutex; // guards m_jobs and m_stopping
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::map<CURL*, std::shared_ptr<TransferOwner>> m_active; // network thread only
    std::thread m_thread;
};

} // namespace http_bridge
