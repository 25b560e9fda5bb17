#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "modules/host/host.hpp"
#include "shell/core/app_handle.hpp"

// The quit flow. Every way of quitting (the menu, closing the main window, a signal, the session ending) asks the
// page to save the open note first, gives it a bounded time, and then ends the process in a fixed order.
namespace quit {

// Set by the first quit request and never reset: a second request ends the process at once.
extern std::atomic<bool> REQUESTED;

// How long the page has to answer "quit-requested" with app_quit_ready before the process ends anyway. The page
// gives its save function at most 2000 ms, so this leaves it room to answer.
inline constexpr std::chrono::milliseconds fallback_delay{2500};

// How long the fallback then gives the main loop to run the shutdown before it ends the process itself: a main
// loop that hangs must not keep a quit (or SIGTERM) from ending the process.
inline constexpr std::chrono::milliseconds main_loop_grace{2500};

// What ending the process needs from the platform.
class ProcessControl {
public:
    virtual ~ProcessControl() = default;
    // Runs the job on a thread of its own once the delay has passed, so that it runs even when the main loop hangs.
    // A thread that cannot be started is a fatal error.
    virtual void start_fallback(std::chrono::milliseconds delay, std::function<void()> job) = 0;
    // Queues the job on the main loop; callable from any thread.
    virtual void post_to_main(std::function<void()> job) = 0;
    // Waits on the calling thread (the fallback's).
    virtual void wait(std::chrono::milliseconds delay) = 0;
    // Readies the main window for the end of the process.
    virtual void prepare_main_window_for_exit() = 0;
    // Ends the process with the status; callable from any thread. The real one never returns.
    virtual void exit_process(int status) = 0;
    // Starts `launcher` detached with `arguments`, then ends the process: status 0, or non-zero when it could not
    // be started. The real one never returns.
    virtual void restart_process(const std::filesystem::path& launcher, const std::vector<std::string>& arguments) = 0;
};

// The quit flow of one process. It lives until the process ends, so the fallback it schedules may refer to it.
class Flow final : public host::QuitFlow {
public:
    // `requested` is REQUESTED except in tests, which each need a fresh flag.
    Flow(shell::AppHandle& app, ProcessControl& process, std::atomic<bool>& requested = REQUESTED)
        : m_app(app)
        , m_process(process)
        , m_requested(requested)
    {
    }
    Flow(const Flow&) = delete;
    Flow& operator=(const Flow&) = delete;

    // Sends "quit-requested" to every page and arms the fallback; a second request, or an event that cannot be
    // sent, ends the process at once. Called on the main thread.
    void request() override;
    // The page has saved; the process ends now.
    void app_quit_ready() override;
    // Shuts the native state down in order (the privacy cover stands still, video sessions are cleared, the vault
    // is closed, the main window is readied) and exits with status 0.
    void terminate_process() override;
    // The same shutdown steps in the same order, then a new instance in place of the exit.
    void restart_process(const std::filesystem::path& launcher, const std::vector<std::string>& arguments) override;

private:
    void shut_down();

    shell::AppHandle& m_app;
    ProcessControl& m_process;
    std::atomic<bool>& m_requested;
};

} // namespace quit
