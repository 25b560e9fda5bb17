#pragma once

#include <memory>

#include "shell/core/app_handle.hpp"

// The workspace's translucent sidebar. GTK 3 has no blur material and a see-through window needs a compositor, so
// the window stays opaque: switched on, the window paints the sidebar tint of the current appearance and the web
// view turns transparent so that the page's transparent parts show the tint; switched off, both are restored.
namespace vibrancy {

// The main window's backing as the shell offers it. Called on the main thread.
class WindowBacking {
public:
    virtual ~WindowBacking() = default;
    // Transparent: the window paints the sidebar tint; opaque: the plain window background.
    virtual void set_window_backing(bool transparent) = 0;
    // Makes the main window's web view transparent.
    virtual void clear_webview_background() = 0;
    // Gives the web view its opaque background back.
    virtual void restore_webview_background() = 0;
};

// Managed state: the main window's backing.
struct Backing {
    std::shared_ptr<WindowBacking> window;
};

// The body of "vibrancy_set_workspace": nothing (and no failure) without a main window or once the process is
// ending.
void set_workspace(shell::AppHandle& app, bool enabled);

} // namespace vibrancy
