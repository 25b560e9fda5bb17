#pragma once

#include <webkit2/webkit2.h>

#include "modules/app/vibrancy.hpp"

namespace desktop {

// The main window's backing for the workspace's sidebar. On a composited screen the window is given the screen's
// alpha visual when it is made, so that a transparent window and web view let the desktop show through.
class GtkWindowBacking final : public vibrancy::WindowBacking {
public:
    // Call before the window is realised: the visual cannot change afterwards.
    GtkWindowBacking(GtkWindow* window, WebKitWebView* view);
    ~GtkWindowBacking() override;
    GtkWindowBacking(const GtkWindowBacking&) = delete;
    GtkWindowBacking& operator=(const GtkWindowBacking&) = delete;

    [[nodiscard]] bool can_show_through() const override;
    void set_window_backing(bool transparent) override;
    void clear_webview_background() override;
    void restore_webview_background() override;

private:
    GtkWindow* m_window; // null once destroyed
    WebKitWebView* m_view; // null once destroyed
    GtkCssProvider* m_style;
};

} // namespace desktop
