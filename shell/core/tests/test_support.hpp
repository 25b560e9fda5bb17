#pragma once

#include <filesystem>
#include <mutex>
#include <stdlib.h>
#include <string>
#include <vector>

#include "shell/core/app_handle.hpp"

namespace shell::testing {

// Records every event instead of delivering it.
class RecordingEventSink final : public EventSink {
public:
    struct Sent {
        std::string event;
        nlohmann::json payload;
        std::optional<std::string> window_label;
    };

    Result<void> emit(std::string_view event, const nlohmann::json& payload, const EventTarget& target) override
    {
        std::lock_guard lock(m_mutex);
        if (fail_next) {
            fail_next = false;
            return fail("no web view to receive the event");
        }
        sent.push_back({std::string(event), payload, target.window_label});
        return {};
    }

    bool fail_next = false;
    std::vector<Sent> sent;

private:
    std::mutex m_mutex;
};

// A fresh directory under /tmp, removed with everything in it when the test ends.
class TempDir {
public:
    TempDir()
    {
        char name[] = "/tmp/qm-test-XXXXXX";
        m_path = ::mkdtemp(name);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The application directories laid out under one test directory (data and local data share a folder).
inline AppPaths paths_under(const std::filesystem::path& dir)
{
    return {dir / "data", dir / "data", dir / "config", dir / "cache"};
}

// The services an AppHandle refers to, owned together for one test.
struct TestApp {
    StateRegistry state;
    RecordingEventSink events;
    QueuedMainThread main_thread;
    Executors executors;
    Result<AppPaths> paths = fail("no directories in this test");
    AppHandle handle{state, events, main_thread, executors, paths};
};

} // namespace shell::testing
