/*
 * Switches the window's tint and the web view's transparency as a pair, on the backing found in
 * the managed state.
 */
#include "src/app/vibrancy.hpp"

#include "src/app/privacy_overlay.hpp"

namespace vibrancy {

void set_workspace(shell::AppHandle& app, bool enabled)
{
    auto backing = app.state.try_get<Backing>();
    // The pointer inside a registered Backing may itself be null, so both are tested.
    if (!backing || !backing->window || privacy_overlay::SHUTTING_DOWN.load())
        return;
    WindowBacking& window = *backing->window;
    if (enabled) {
        window.clear_webview_background();
        window.set_window_backing(true);
        window.clear_webview_background();
    } else {
        window.set_window_backing(false);
        window.restore_webview_background();
    }
}

} // namespace vibrancy
