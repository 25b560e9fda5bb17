#pragma once

#include <mutex>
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
