/*
 * Switches a GTK window and its web view between opaque and see-through. The constructor prepares
 * the window's visual and a CSS provider, can_show_through tells whether transparency would work
 * now, and the setters change the window's and the view's backgrounds separately. Both backgrounds
 * must be clear before the desktop shows through.
 */
#include "desktop/window_backing.hpp"

namespace desktop {
namespace {

void set_view_background(WebKitWebView* view, double alpha)
{
    if (view == nullptr)
        return;
    // White with the given alpha: 0.0 leaves the view clear, 1.0 makes it plain white.
    const GdkRGBA colour{1.0, 1.0, 1.0, alpha};
    webkit_web_view_set_background_color(view, &colour);
}

} // namespace

GtkWindowBacking::GtkWindowBacking(GtkWindow* window, WebKitWebView* view)
    : m_window(window)
    , m_view(view)
    , m_style(gtk_css_provider_new())
{
    // GObject sets both pointers to null when the objects go, and the other methods test for that.
    g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(m_style),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    GdkVisual* alpha_visual = gdk_screen_get_rgba_visual(screen);
    if (alpha_visual != nullptr && gdk_screen_is_composited(screen) && !gtk_widget_get_realized(GTK_WIDGET(window)))
        gtk_widget_set_visual(GTK_WIDGET(window), alpha_visual);
}

GtkWindowBacking::~GtkWindowBacking()
{
    // A pointer still registered must be withdrawn, or GObject would later write null into freed
    // memory.
    if (m_window != nullptr)
        g_object_remove_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    if (m_view != nullptr)
        g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    g_object_unref(m_style);
}

bool GtkWindowBacking::can_show_through() const
{
    if (m_window == nullptr || m_view == nullptr)
        return false;
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(m_window));
    GdkVisual* alpha_visual = gdk_screen_get_rgba_visual(screen);
    // A compositing manager that went away since leaves an alpha window blended with black.
    return alpha_visual != nullptr && gtk_widget_get_visual(GTK_WIDGET(m_window)) == alpha_visual &&
        gdk_screen_is_composited(screen);
}

void GtkWindowBacking::set_window_backing(bool transparent)
{
    const char* css = transparent ? "window { background-color: transparent; }" : "";
    // Each load replaces the provider's previous rule, so repeated switching does not pile rules
    // up; -1 means the text ends at its null byte.
    gtk_css_provider_load_from_data(m_style, css, -1, nullptr);
}

void GtkWindowBacking::clear_webview_background()
{
    set_view_background(m_view, 0.0);
}

void GtkWindowBacking::restore_webview_background()
{
    set_view_background(m_view, 1.0);
}

} // namespace desktop
