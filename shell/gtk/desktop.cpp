#include "shell/gtk/desktop.hpp"

#include "shell/gtk/glib_main_thread.hpp"

namespace shell::gtk {
namespace {

// One message for a window to the event loop; the window may be gone by the time it runs.
Result<void> post_for_window(Windows& windows, std::string_view label, void (*action)(GtkWindow*))
{
    queue_on_main_loop([&windows, label = std::string(label), action] {
        if (GtkWindow* window = windows.find(label))
            action(window);
    });
    return {};
}

} // namespace

Result<void> GtkDesktop::apply_integration(const IntegrationPrefs&)
{
    return {};
}

Result<void> GtkDesktop::install_menu_bar()
{
    return {};
}

bool GtkDesktop::handle_tray_menu(std::string_view)
{
    return false;
}

bool GtkDesktop::window_exists(std::string_view label)
{
    return m_windows.find(label) != nullptr;
}

Result<void> GtkDesktop::post_hide(std::string_view label)
{
    return post_for_window(m_windows, label, [](GtkWindow* window) { gtk_widget_hide(GTK_WIDGET(window)); });
}

Result<void> GtkDesktop::post_show(std::string_view label)
{
    return post_for_window(m_windows, label, [](GtkWindow* window) { gtk_widget_show(GTK_WIDGET(window)); });
}

Result<void> GtkDesktop::post_unminimise(std::string_view label)
{
    return post_for_window(m_windows, label, [](GtkWindow* window) { gtk_window_deiconify(window); });
}

Result<void> GtkDesktop::post_focus(std::string_view label)
{
    return post_for_window(m_windows, label, [](GtkWindow* window) { gtk_window_present(window); });
}

} // namespace shell::gtk
