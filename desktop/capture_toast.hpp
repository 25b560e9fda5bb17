#pragma once

#include <functional>
#include <memory>

#include <gtk/gtk.h>

#include "desktop/windows.hpp"
#include "modules/capture/capture_feedback.hpp"
#include "shell/core/app_handle.hpp"

typedef struct _NotifyNotification NotifyNotification;

namespace desktop {

// What the toast is placed against on this display: the main window while it is visible, not minimised and on the
// current workspace; the pointer; the monitors with their work areas.
[[nodiscard]] capture_feedback::Geometry read_toast_geometry(GtkWindow* main_window);

// The toast on X11: an undecorated window with the notification type hint that never accepts focus (not when it is
// mapped either), kept above, on every workspace, off the task bar and pager. Texts are set as plain text, never as
// markup: they may come from a page.
class GtkToastSurface final : public capture_feedback::ToastSurface {
public:
    // `main_window` finds the main window when the toast is placed; `dismiss` is the close button's action.
    GtkToastSurface(std::function<GtkWindow*()> main_window, std::function<void()> dismiss);
    ~GtkToastSurface() override;
    GtkToastSurface(const GtkToastSurface&) = delete;
    GtkToastSurface& operator=(const GtkToastSurface&) = delete;

    void present(const capture_feedback::ToastContent& content) override;
    void set_opacity(double opacity) override;
    void hide() override;

    // For tests.
    [[nodiscard]] GtkWindow* window() const { return m_window; }
    [[nodiscard]] GtkLabel* title() const { return m_title; }
    [[nodiscard]] GtkLabel* detail() const { return m_detail; }
    [[nodiscard]] GtkButton* close_button() const { return m_close; }

private:
    static void on_close_clicked(GtkButton* button, gpointer self);

    std::function<GtkWindow*()> m_main_window;
    std::function<void()> m_dismiss;
    GtkWindow* m_window = nullptr; // owned: destroyed with the surface
    GtkFixed* m_layout = nullptr;
    GtkImage* m_icon = nullptr;
    GtkLabel* m_title = nullptr;
    GtkLabel* m_detail = nullptr;
    GtkButton* m_close = nullptr;
};

// The toast where windows cannot be placed or kept from focus (Wayland): a desktop notification, each replacing the
// one before, shown for five seconds.
class NotificationToastSurface final : public capture_feedback::ToastSurface {
public:
    explicit NotificationToastSurface(std::string application_name);
    ~NotificationToastSurface() override;
    NotificationToastSurface(const NotificationToastSurface&) = delete;
    NotificationToastSurface& operator=(const NotificationToastSurface&) = delete;

    void present(const capture_feedback::ToastContent& content) override;
    void set_opacity(double) override { }
    void hide() override;

private:
    NotifyNotification* m_notification = nullptr;
};

// The process's toast for the capture feedback: the X11 window, or the notification elsewhere; its timers run on the
// main loop. Register the result as the managed state capture_feedback::Toast.
[[nodiscard]] std::shared_ptr<capture_feedback::ToastController> make_capture_toast(
    shell::AppHandle& app, Windows& windows, std::string application_name);

} // namespace desktop
