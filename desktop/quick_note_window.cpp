/*
 * Builds a small borderless window around a web view, and later shows or retitles it from tasks
 * queued on the main loop. The window itself is not held here: build registers it in the shared
 * window table under one fixed label, and the later calls look it up there again, doing nothing to
 * it if it is gone. Focus changes go out as events addressed to that label, and a close request is
 * handed to a callback instead of destroying the window.
 */
#include "desktop/quick_note_window.hpp"

#include <memory>

#include "desktop/glib_main_thread.hpp"

namespace desktop {
namespace {

constexpr int width = 480;
constexpr int height = 230;

struct FocusWatch {
    std::string label;
    shell::EventSink* events;
};

void on_active_changed(GObject* window, GParamSpec*, gpointer data)
{
    const auto* watch = static_cast<const FocusWatch*>(data);
    const bool focused = gtk_window_is_active(GTK_WINDOW(window)) != FALSE;
    (void)watch->events->emit(shell::events::window_focus, focused, shell::EventTarget::window(watch->label));
}

// Centred in the work area of the monitor the window is on (the primary one before it is first shown).
void centre(GtkWindow* window)
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(display, surface)
                                             : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr)
        return;
    // The work area can start away from the origin, so its offset is added: an area of 1920 by
    // 1040 at (0, 27) puts a 480 by 230 window at (720, 432).
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int w = 0;
    int h = 0;
    gtk_window_get_size(window, &w, &h);
    gtk_window_move(window, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
}

void present(GtkWindow* window, std::uint32_t event_time)
{
    centre(window);
    gtk_window_deiconify(window);
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present_with_time(window, event_time == 0 ? GDK_CURRENT_TIME : event_time);
}

} // namespace

void watch_window_focus(GtkWindow* window, std::string label, shell::EventSink& events)
{
    // The handler owns this block: GLib deletes it when the handler is disconnected or the window
    // is finalised. The sink is only pointed to, so it must outlive the window.
    auto* watch = new FocusWatch{std::move(label), &events};
    g_signal_connect_data(
        window, "notify::is-active", G_CALLBACK(on_active_changed), watch,
        [](gpointer data, GClosure*) { delete static_cast<FocusWatch*>(data); }, GConnectFlags{});
}

GtkQuickNoteWindow::GtkQuickNoteWindow(GtkApplication* application, WebShell& web, Windows& windows,
    std::function<void(std::string_view label)> close_requested)
    : m_application(application)
    , m_web(web)
    , m_windows(windows)
    , m_close_requested(std::move(close_requested))
{
}

bool GtkQuickNoteWindow::exists()
{
    return m_windows.find(quick_note::window_label) != nullptr;
}

shell::Result<void> GtkQuickNoteWindow::build(const std::string& title, std::uint32_t event_time)
{
    const std::string label(quick_note::window_label);
    WebKitWebView* view = m_web.create_view(label);
    // The view is made first, so a label already in use fails before any window exists to be
    // undone.
    if (view == nullptr)
        return shell::fail("the window \"" + label + "\" has a web view already");
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    if (m_application != nullptr)
        gtk_window_set_application(window, m_application);
    gtk_window_set_title(window, title.c_str());
    gtk_window_set_default_size(window, width, height);
    // GTK sizes a window that is not resizable by what its content requests, not by the default
    // size, so the view has to ask for the full size itself.
    gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_stick(window);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    m_windows.add(label, window, std::nullopt);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    watch_window_focus(window, label, m_web.events());
    m_web.load_app_page(label, "index.html");
    gtk_widget_show_all(GTK_WIDGET(window));
    present(window, event_time);
    return {};
}

void GtkQuickNoteWindow::post_present(std::uint32_t event_time, std::function<void()> then)
{
    // The window is looked up when the task runs, not when it is posted, as it may have gone in
    // between; `then` is called either way.
    queue_on_main_loop([this, event_time, then = std::move(then)] {
        if (GtkWindow* window = m_windows.find(quick_note::window_label))
            present(window, event_time);
        then();
    });
}

void GtkQuickNoteWindow::post_title(std::string title)
{
    queue_on_main_loop([this, title = std::move(title)] {
        if (GtkWindow* window = m_windows.find(quick_note::window_label))
            gtk_window_set_title(window, title.c_str());
    });
}

gboolean GtkQuickNoteWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self)
{
    auto* window = static_cast<GtkQuickNoteWindow*>(self);
    if (window->m_close_requested)
        window->m_close_requested(quick_note::window_label);
    // TRUE stops GTK's default handler, which would destroy the window; what closing means is left
    // to the callback.
    return TRUE;
}

} // namespace desktop
