/*
 * Switches the main window between see-through and opaque and returns which of the two it chose.
 */
#include "modules/app/vibrancy.hpp"

#include "modules/app/privacy_overlay.hpp"

namespace vibrancy {

bool set_workspace(shell::AppHandle& app, bool enabled)
{
    auto backing = app.state.try_get<Backing>();
    if (!backing || !backing->window || privacy_overlay::SHUTTING_DOWN.load())
        return false;
    WindowBacking& window = *backing->window;
    if (enabled && window.can_show_through()) {
        window.clear_webview_background();
        window.set_window_backing(true);
        window.clear_webview_background();
        return true;
    }
    // Also reached with enabled true when the screen cannot blend, so a window made transparent
    // earlier turns opaque again.
    window.set_window_backing(false);
    window.restore_webview_background();
    return false;
}

} // namespace vibrancy
