#include "modules/app/quit.hpp"

#include <cstdio>

#include "modules/app/privacy_overlay.hpp"
#include "modules/vault/desktop_vault.hpp"
#include "modules/video/native_video.hpp"
#include "shell/core/event_sink.hpp"

namespace quit {

std::atomic<bool> REQUESTED{false};

void Flow::request()
{
    if (m_requested.exchange(true)) {
        // A second request while the first waits for the page (a second Ctrl+Q, a signal after a window close)
        // is the user insisting: end now without waiting for the save.
        std::fputs("[quit] quit requested again; ending the process\n", stderr);
        terminate_process();
        return;
    }
    if (auto sent = m_app.events.emit(shell::events::quit_requested, nullptr, shell::EventTarget::all_webviews());
        !sent) {
        std::fprintf(
            stderr, "[quit] no page can be asked to save (%s); ending the process\n", sent.error().message.c_str());
        terminate_process();
        return;
    }
    std::fputs("[quit] asked the page to save before quitting\n", stderr);
    m_process.start_fallback(fallback_delay, [this] {
        // On the fallback's own thread: the shutdown runs on the main thread, where the vault and the windows live.
        m_process.post_to_main([this] {
            std::fputs("[quit] the page did not confirm in time; ending the process\n", stderr);
            terminate_process();
        });
        // A main loop that hangs never runs it. Committed vault writes are on disk already (the journal is
        // written in full), so ending here loses nothing that was saved.
        m_process.wait(main_loop_grace);
        std::fputs("[quit] the main loop did not end the process; ending it from the fallback\n", stderr);
        m_process.exit_process(0);
    });
}

void Flow::app_quit_ready()
{
    std::fputs("[quit] the page is ready; ending the process\n", stderr);
    terminate_process();
}

void Flow::terminate_process()
{
    shut_down();
    m_process.exit_process(0);
}

void Flow::restart_process(const std::filesystem::path& launcher, const std::vector<std::string>& arguments)
{
    shut_down();
    m_process.restart_process(launcher, arguments);
}

void Flow::shut_down()
{
    privacy_overlay::SHUTTING_DOWN.store(true);
    if (auto sessions = m_app.state.try_get<native_video::NativeVideoSessions>())
        sessions->clear();
    if (auto vault = m_app.state.try_get<vault::DesktopVaultState>())
        vault->close();
    m_process.prepare_main_window_for_exit();
    std::fflush(stdout);
    std::fflush(stderr);
}

} // namespace quit
