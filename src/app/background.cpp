/*
 * Requests to the window are posted and their results dropped, so the page event goes out whether
 * or not the main window exists.
 */
#include "src/app/background.hpp"

namespace background {

void hide_main_window(shell::AppHandle& app, DesktopIntegration& desktop)
{
    if (desktop.window_exists(main_window))
        (void)desktop.post_hide(main_window);
    (void)app.events.emit(shell::events::window_hidden, nullptr, shell::EventTarget::all_webviews());
}

void show_main_window(shell::AppHandle& app, DesktopIntegration& desktop)
{
    // Focus is posted last, once the window has been asked to unminimise and show.
    if (desktop.window_exists(main_window)) {
        (void)desktop.post_unminimise(main_window);
        (void)desktop.post_show(main_window);
        (void)desktop.post_focus(main_window);
    }
    (void)app.events.emit(shell::events::window_shown, nullptr, shell::EventTarget::all_webviews());
}

} // namespace background
