#pragma once

#include <webkit2/webkit2.h>

#include "src/app/vibrancy.hpp"

namespace shell::gtk {

// The main window's backing for the workspace's sidebar: a tint painted by the (opaque) window behind a
// transparent web view.
class GtkWindowBacking final : public vibrancy::WindowBacking {
public:
    GtkWindowBacking(GtkWindow* window, WebKitWebView* view);
    ~GtkWindowBacking() override;
    GtkWindowBacking(const GtkWindowBacking&) = delete;
    GtkWindowBacking& operator=(const GtkWindowBacking&) = delete;

    void set_window_backing(bool transparent) override;
    void clear_webview_background() override;
    void restore_webview_background() override;

private:
    GtkWindow* m_window; // null once destroyed
    WebKitWebView* m_view; // null once destroyed
    GtkCssProvider* m_style;
};

} // namespace shell::gtk
