/*
 * Turns the selection action into calls on the desktop host and the background capture, with
 * registration kept to the main thread.
 */
#include "modules/app/services.hpp"

#include <cstdio>

#include "modules/app/background.hpp"
#include "modules/capture/background_capture.hpp"

namespace services {

void register_action(shell::AppHandle& app, host::DesktopIntegration& desktop)
{
    if (!app.main_thread.is_main_thread()) {
        std::fprintf(stderr, "services: not on the main thread; New Note from Selection is unavailable\n");
        return;
    }
    desktop.register_services_provider();
}

void new_note(shell::AppHandle& app, host::DesktopIntegration& desktop)
{
    // This goes first because the hiding depends on how little time has passed since the start,
    // and reading the selection can take some of it.
    background::stay_in_menu_bar_if_launched_for_capture(app, desktop);
    // Without a clipboard nothing can be selected: the empty capture.
    if (!background::capture_selection(app, desktop, host::ClipboardAccess::Selection::primary, false))
        capture::capture_clip(app, rich_clip::Empty{});
}

} // namespace services
