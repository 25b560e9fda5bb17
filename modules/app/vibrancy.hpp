#pragma once

#include <memory>

#include "shell/core/app_handle.hpp"

// The workspace's translucent sidebar. GTK 3 has no blur material: the desktop can show through only where the
// window has a visual with an alpha channel and a compositing manager blends it. There the window and the web view
// turn transparent and the page's own translucent sidebar tint lies over the desktop. Anywhere else a transparent
// web view is blended with black (or with whatever the window painted), so the view stays opaque and the page
// paints every colour itself.
namespace vibrancy {

// The main window's backing as the shell offers it. Called on the main thread.
class WindowBacking {
public:
    virtual ~WindowBacking() = default;
    // Whether the desktop can show through the window now: an alpha visual on a composited screen.
    [[nodiscard]] virtual bool can_show_through() const = 0;
    // Transparent: the window paints nothing of its own; opaque: the plain window background.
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

// The body of "vibrancy_set_workspace". True when the desktop now shows through the page's transparent parts;
// false when the window stays opaque (switched off, no see-through possible, no main window, or the process is
// ending, which changes nothing).
[[nodiscard]] bool set_workspace(shell::AppHandle& app, bool enabled);

} // namespace vibrancy
