/*
 * Shows the capture feedback toast, as a GTK window on an X11 display and as a libnotify
 * notification on any other. The factory built in make_capture_toast picks the surface and hands
 * it the dismiss callback; the controller gets that factory along with a timer function. The GTK
 * surface builds its widgets once and, on each present, refills them, moves them to the rectangles
 * of the given layout and positions the window from freshly read screen geometry. The notification
 * surface keeps one notification object and updates it on later presents. Hiding either surface
 * keeps its objects, so it can be presented again.
 */
#include "desktop/capture_toast.hpp"

#include <cstdio>
#include <optional>
#include <string>

#include <libnotify/notify.h>

#include "desktop/glib_main_thread.hpp"
#include "desktop/gobject.hpp"
#include "desktop/notification_text.hpp"
#include "desktop/tray.hpp"

#include <gdk/gdkx.h>

namespace desktop {
namespace {

constexpr const char* toast_css = R"CSS(
.qm-capture-toast { background-color: @theme_bg_color; border: 1px solid alpha(@theme_fg_color, 0.15); border-radius: 14px; }
.qm-capture-toast-title { font-weight: bold; font-size: 13px; }
.qm-capture-toast-detail { font-size: 12.5px; }
.qm-capture-toast-close { padding: 0; min-width: 18px; min-height: 18px; }
)CSS";

capture_feedback::Rect rect_of(const GdkRectangle& r)
{
    return {r.x, r.y, r.width, r.height};
}

// Whether the window is on the workspace the user looks at (always so without a window manager that has them).
bool on_current_workspace(GdkWindow* window)
{
    // The gdk_x11 calls below are only valid on an X11 window, so this test has to come first.
    if (!GDK_IS_X11_WINDOW(window))
        return true;
    const guint32 desktop = gdk_x11_window_get_desktop(window);
    // 0xFFFFFFFF is the window manager convention for a window shown on all workspaces. Without
    // workspace support GDK reports 0 for both numbers, so they compare equal and the window
    // counts as current.
    return desktop == 0xFFFFFFFF || desktop == gdk_x11_screen_get_current_desktop(gdk_window_get_screen(window));
}

// The child must already be in the layout. GtkFixed gives a child its minimum size, so the size
// request is what makes the rectangle's width and height take effect.
void place(GtkFixed* layout, GtkWidget* child, const capture_feedback::Rect& rect)
{
    gtk_fixed_move(layout, child, rect.x, rect.y);
    gtk_widget_set_size_request(child, rect.width, rect.height);
}

} // namespace

capture_feedback::Geometry read_toast_geometry(GtkWindow* main_window)
{
    capture_feedback::Geometry geometry;
    GdkDisplay* display = gdk_display_get_default();
    // Without a display the result has no main window, no pointer and an empty monitor list.
    if (display == nullptr)
        return geometry;
    if (main_window != nullptr && gtk_widget_get_visible(GTK_WIDGET(main_window))) {
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(main_window));
        // A widget can be flagged visible before it has a GdkWindow, hence the null check ahead of
        // the state query.
        if (window != nullptr && (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED) == 0 &&
            on_current_workspace(window)) {
            GdkRectangle frame;
            // The frame extents include the window manager's decorations and are in root
            // coordinates, like the pointer and the monitor rectangles.
            gdk_window_get_frame_extents(window, &frame);
            geometry.main_window = rect_of(frame);
        }
    }
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
            int x = 0;
            int y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            geometry.pointer = std::pair{x, y};
        }
    }
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle frame;
        GdkRectangle work_area;
        gdk_monitor_get_geometry(monitor, &frame);
        gdk_monitor_get_workarea(monitor, &work_area);
        // Taken before the push, the size is the index this monitor is about to get: if the second
        // monitor is the primary one, the list holds one entry and the index is 1. When GDK names
        // no primary, the first monitor stands in.
        if (monitor == primary || (primary == nullptr && i == 0))
            geometry.primary = geometry.monitors.size();
        geometry.monitors.push_back({rect_of(frame), rect_of(work_area)});
    }
    return geometry;
}

GtkToastSurface::GtkToastSurface(std::function<GtkWindow*()> main_window, std::function<void()> dismiss)
    : m_main_window(std::move(main_window))
    , m_dismiss(std::move(dismiss))
{
    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(m_window, "");
    gtk_window_set_decorated(m_window, FALSE);
    gtk_window_set_resizable(m_window, FALSE);
    gtk_window_set_type_hint(m_window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_accept_focus(m_window, FALSE);
    gtk_window_set_focus_on_map(m_window, FALSE);
    gtk_window_set_keep_above(m_window, TRUE);
    gtk_window_stick(m_window);
    gtk_window_set_skip_taskbar_hint(m_window, TRUE);
    gtk_window_set_skip_pager_hint(m_window, TRUE);
    // Rounded corners show where the screen is composited; elsewhere the window stays a plain rectangle.
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(m_window));
    // The visual has to be set before the window is realized. App-paintable stops GTK from drawing
    // the window's own background, which would otherwise fill the corners outside the rounded
    // layout.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen); visual != nullptr && gdk_screen_is_composited(screen)) {
        gtk_widget_set_visual(GTK_WIDGET(m_window), visual);
        gtk_widget_set_app_paintable(GTK_WIDGET(m_window), TRUE);
    }
    g_autoptr(GtkCssProvider) css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, toast_css, -1, nullptr);

    // A provider added to a style context applies to that widget alone and not to its children, so
    // each styled widget is given it separately. The contexts hold their own references, which
    // lets the local one go at the end of the constructor.
    auto style = [&css](GtkWidget* widget, const char* style_class) {
        GtkStyleContext* context = gtk_widget_get_style_context(widget);
        gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        gtk_style_context_add_class(context, style_class);
    };

    m_layout = GTK_FIXED(gtk_fixed_new());
    style(GTK_WIDGET(m_layout), "qm-capture-toast");
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_layout));

    g_autoptr(GdkPixbuf) icon = application_icon(40);
    // An empty image takes the place of a missing icon, so present can place m_icon without a
    // check.
    m_icon = GTK_IMAGE(icon != nullptr ? gtk_image_new_from_pixbuf(icon) : gtk_image_new());
    m_title = GTK_LABEL(gtk_label_new(""));
    style(GTK_WIDGET(m_title), "qm-capture-toast-title");
    gtk_label_set_use_markup(m_title, FALSE);
    gtk_label_set_ellipsize(m_title, PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(m_title, 0);
    m_detail = GTK_LABEL(gtk_label_new(""));
    style(GTK_WIDGET(m_detail), "qm-capture-toast-detail");
    gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(m_detail)), "dim-label");
    gtk_label_set_use_markup(m_detail, FALSE);
    gtk_label_set_line_wrap(m_detail, TRUE);
    gtk_label_set_line_wrap_mode(m_detail, PANGO_WRAP_WORD_CHAR);
    // The two-line limit works only together with wrapping and ellipsizing, both set on this
    // label.
    gtk_label_set_lines(m_detail, 2);
    gtk_label_set_ellipsize(m_detail, PANGO_ELLIPSIZE_END);
    // Keeps a long text from asking for its own width; the rectangle set in place decides it.
    gtk_label_set_max_width_chars(m_detail, 1);
    gtk_label_set_xalign(m_detail, 0);
    gtk_label_set_yalign(m_detail, 0);
    m_close = GTK_BUTTON(gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_MENU));
    style(GTK_WIDGET(m_close), "qm-capture-toast-close");
    gtk_button_set_relief(m_close, GTK_RELIEF_NONE);
    gtk_widget_set_can_focus(GTK_WIDGET(m_close), FALSE);
    g_signal_connect(m_close, "clicked", G_CALLBACK(on_close_clicked), this);

    // The position here is provisional, since present moves the children before the window is
    // first shown.
    for (GtkWidget* child : {GTK_WIDGET(m_icon), GTK_WIDGET(m_title), GTK_WIDGET(m_detail), GTK_WIDGET(m_close)})
        gtk_fixed_put(m_layout, child, 0, 0);
}

GtkToastSurface::~GtkToastSurface()
{
    // The handler holds a raw pointer to this object, so it is cut before the window and its
    // children are destroyed.
    g_signal_handlers_disconnect_by_data(m_close, this);
    gtk_widget_destroy(GTK_WIDGET(m_window));
}

void GtkToastSurface::on_close_clicked(GtkButton*, gpointer self)
{
    static_cast<GtkToastSurface*>(self)->m_dismiss();
}

void GtkToastSurface::present(const capture_feedback::ToastContent& content)
{
    const capture_feedback::Layout& layout = content.layout;
    // The button shows only an icon, so its text goes to the tooltip and to the accessible name
    // for screen readers.
    gtk_widget_set_tooltip_text(GTK_WIDGET(m_close), content.close_text.c_str());
    atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(m_close)), content.close_text.c_str());
    gtk_label_set_text(m_title, content.title.c_str());
    gtk_label_set_text(m_detail, content.detail ? content.detail->c_str() : "");

    gtk_widget_set_size_request(GTK_WIDGET(m_layout), layout.width, layout.height);
    place(m_layout, GTK_WIDGET(m_close), layout.close);
    place(m_layout, GTK_WIDGET(m_icon), layout.icon);
    place(m_layout, GTK_WIDGET(m_title), layout.title);
    if (layout.detail)
        place(m_layout, GTK_WIDGET(m_detail), *layout.detail);

    // Geometry is read anew on each present, because the main window, pointer or monitors may have
    // changed. A null main window is accepted.
    const auto [x, y] = capture_feedback::origin(read_toast_geometry(m_main_window()), layout.width, layout.height);
    gtk_window_move(m_window, x, y);
    gtk_window_resize(m_window, layout.width, layout.height);
    // Undoes whatever opacity an earlier set_opacity call left behind.
    gtk_widget_set_opacity(GTK_WIDGET(m_window), 1.0);
    gtk_widget_show_all(GTK_WIDGET(m_window));
    // Must follow show_all, which also shows the detail label; a toast without a detail rectangle
    // hides it again here.
    gtk_widget_set_visible(GTK_WIDGET(m_detail), layout.detail.has_value());
    // Raised, never presented: presenting would ask the window manager for focus.
    if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(m_window)))
        gdk_window_raise(window);
}

void GtkToastSurface::set_opacity(double opacity)
{
    gtk_widget_set_opacity(GTK_WIDGET(m_window), opacity);
}

void GtkToastSurface::hide()
{
    gtk_widget_hide(GTK_WIDGET(m_window));
}

NotificationToastSurface::NotificationToastSurface(std::string application_name)
{
    // libnotify's initialisation is process-wide, so a name registered earlier stays in force.
    if (!notify_is_initted())
        (void)notify_init(application_name.c_str());
}

NotificationToastSurface::~NotificationToastSurface()
{
    if (m_notification != nullptr)
        g_object_unref(m_notification);
}

void NotificationToastSurface::present(const capture_feedback::ToastContent& content)
{
    // Kept in a local because body_text points into it until the notification has been created or
    // updated.
    const std::optional<std::string> body =
        content.detail ? std::optional<std::string>(notification_body(*content.detail)) : std::nullopt;
    const char* body_text = body ? body->c_str() : nullptr;
    // Updating the same object lets the next show replace the notification on screen instead of
    // adding another.
    if (m_notification == nullptr)
        m_notification = notify_notification_new(content.title.c_str(), body_text, nullptr);
    else
        (void)notify_notification_update(m_notification, content.title.c_str(), body_text, nullptr);
    notify_notification_set_timeout(m_notification, 5000);
    notify_notification_set_urgency(m_notification, NOTIFY_URGENCY_LOW);
    // A failed show is only logged, and the caller is not told. The error can be null even on
    // failure, hence the fallback text.
    if (GError* error = nullptr; !notify_notification_show(m_notification, &error)) {
        std::fprintf(stderr, "[capture_feedback] show: %s\n", error != nullptr ? error->message : "failed");
        g_clear_error(&error);
    }
}

void NotificationToastSurface::hide()
{
    // Does nothing before the first present. The object is kept for reuse, and a failure to close
    // is ignored.
    if (m_notification != nullptr)
        (void)notify_notification_close(m_notification, nullptr);
}

std::shared_ptr<capture_feedback::ToastController> make_capture_toast(
    shell::AppHandle& app, Windows& windows, std::string application_name)
{
    // The factory and the X11 surface's window finder hold windows by reference, so it must
    // outlive both. The name is moved into the factory and copied into each notification surface,
    // so the factory can run more than once.
    auto make_surface = [&windows, application_name = std::move(application_name)](
                            std::function<void()> dismiss) -> std::unique_ptr<capture_feedback::ToastSurface> {
        // The display is examined when the factory runs, not when the controller is made.
        GdkDisplay* display = gdk_display_get_default();
        if (display != nullptr && GDK_IS_X11_DISPLAY(display))
            return std::make_unique<GtkToastSurface>([&windows] { return windows.find("main"); }, std::move(dismiss));
        return std::make_unique<NotificationToastSurface>(application_name);
    };
    return std::make_shared<capture_feedback::ToastController>(app, std::move(make_surface),
        [](std::chrono::milliseconds delay, std::function<void()> job) { run_after(delay, std::move(job)); });
}

} // namespace desktop
