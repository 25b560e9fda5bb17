#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

// Managed state: registered video sessions by token. Cleared on page load, update restart and termination.
class NativeVideoSessions {
public:
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_tokens.clear();
    }

private:
    std::mutex m_mutex; // guards m_tokens
    std::map<std::string, std::string> m_tokens; // token -> attachment id
};

// Managed state: the settings of the HTTP client that fetches encrypted video chunks. It shares the HTTP
// bridge's cookie jar, limits each request to 30 seconds in all, and never follows redirects.
struct NativeVideoHttpClient {
    std::chrono::seconds total_timeout{30};
    bool follow_redirects = false;
};
