#pragma once

#include <chrono>
#include <thread>

#include "shell/core/main_thread.hpp"

namespace desktop {

// The main thread of the running application: the thread that runs the GLib main loop. A job posted from another
// thread becomes an idle source of the default main context; one posted from the main thread runs at once.
class GlibMainThread final : public shell::MainThread {
public:
    // The constructing thread becomes the main thread.
    GlibMainThread()
        : m_owner(std::this_thread::get_id())
    {
    }

    void post(Job job) override;
    [[nodiscard]] bool is_main_thread() const override { return std::this_thread::get_id() == m_owner; }

private:
    std::thread::id m_owner;
};

// Queues a job on the default main context, to run on the main thread after the delay.
void run_after(std::chrono::milliseconds delay, shell::MainThread::Job job);

} // namespace desktop

namespace desktop {

// Queues a job on the default main context even when called on the main thread: a message to the event loop
// that runs after the current event has been handled.
void queue_on_main_loop(shell::MainThread::Job job);

} // namespace desktop
