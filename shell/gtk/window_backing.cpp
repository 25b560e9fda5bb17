#include "shell/gtk/window_backing.hpp"

#include "shell/gtk/privacy_cover.hpp"

namespace shell::gtk {
namespace {

// The sidebar tint of the light and dark appearance.
constexpr const char* light_tint = "window { background-color: rgb(232, 228, 219); }";
constexpr const char* dark_tint = "window { background-color: rgb(30, 34, 30); }";

void set_view_background(WebKitWebView* view, double alpha)
{
    if (view == nullptr)
        return;
    const GdkRGBA colour{1.0, 1.0, 1.0, alpha};
    webkit_web_view_set_background_color(view, &colour);
}

} // namespace

GtkWindowBacking::GtkWindowBacking(GtkWindow* window, WebKitWebView* view)
    : m_window(window)
    , m_view(view)
    , m_style(gtk_css_provider_new())
{
    g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(m_style),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GtkWindowBacking::~GtkWindowBacking()
{
    if (m_window != nullptr)
        g_object_remove_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    if (m_view != nullptr)
        g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    g_object_unref(m_style);
}

void GtkWindowBacking::set_window_backing(bool transparent)
{
    const char* css = transparent ? (prefers_dark_appearance() ? dark_tint : light_tint) : "";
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

} // namespace shell::gtk
