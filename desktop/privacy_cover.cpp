#include "desktop/privacy_cover.hpp"

#include <cstdio>
#include <string>

namespace desktop {
namespace {

std::string css_of(privacy_overlay::Colour colour)
{
    const auto byte = [](double value) { return static_cast<int>(value * 255.0 + 0.5); };
    char text[96];
    std::snprintf(text, sizeof text, "* { background-color: rgb(%d, %d, %d); }", byte(colour.red), byte(colour.green),
        byte(colour.blue));
    return text;
}

bool ends_with_dark(const char* name)
{
    if (name == nullptr)
        return false;
    const std::string text(name);
    return text.ends_with("-dark") || text.ends_with(":dark") || text.ends_with("-Dark");
}

// How often the focus is looked at again while this application holds the pointer (see settle).
constexpr guint own_grab_recheck_ms = 250;

// Whether this application holds the pointer or the keyboard: its own drag and drop (a row of the note tree
// dragged in the page) or one of its menus.
bool own_grab_held()
{
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    if (seat == nullptr)
        return false;
    for (GdkDevice* device : {gdk_seat_get_pointer(seat), gdk_seat_get_keyboard(seat)})
        if (device != nullptr && gdk_display_device_is_grabbed(display, device))
            return true;
    return false;
}

} // namespace

GtkPrivacyCover::GtkPrivacyCover(GtkWindow* main_window)
    : m_main(main_window)
    , m_cover(gtk_event_box_new())
    , m_style(gtk_css_provider_new())
{
    GtkWidget* overlay = gtk_overlay_new();
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(main_window));
    if (content != nullptr) {
        g_object_ref(content);
        gtk_container_remove(GTK_CONTAINER(main_window), content);
        gtk_container_add(GTK_CONTAINER(overlay), content);
        g_object_unref(content);
    }
    gtk_style_context_add_provider(
        gtk_widget_get_style_context(m_cover), GTK_STYLE_PROVIDER(m_style), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_widget_set_app_paintable(m_cover, FALSE);
    gtk_event_box_set_above_child(GTK_EVENT_BOX(m_cover), TRUE);
    gtk_widget_set_no_show_all(m_cover, TRUE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), m_cover);
    gtk_container_add(GTK_CONTAINER(main_window), overlay);
    gtk_widget_show(overlay);
    g_object_add_weak_pointer(G_OBJECT(m_main), reinterpret_cast<gpointer*>(&m_main));
    g_object_add_weak_pointer(G_OBJECT(m_cover), reinterpret_cast<gpointer*>(&m_cover));
}

GtkPrivacyCover::~GtkPrivacyCover()
{
    if (m_settle_source != 0)
        g_source_remove(m_settle_source);
    if (m_application != nullptr)
        g_signal_handlers_disconnect_by_data(m_application, this);
    if (m_main != nullptr) {
        g_object_remove_weak_pointer(G_OBJECT(m_main), reinterpret_cast<gpointer*>(&m_main));
        g_signal_handlers_disconnect_by_data(m_main, this);
    }
    if (m_cover != nullptr) {
        g_object_remove_weak_pointer(G_OBJECT(m_cover), reinterpret_cast<gpointer*>(&m_cover));
        g_signal_handlers_disconnect_by_data(m_cover, this);
    }
    if (m_drop_target != nullptr)
        g_object_remove_weak_pointer(G_OBJECT(m_drop_target), reinterpret_cast<gpointer*>(&m_drop_target));
    if (m_drag_source != nullptr) {
        g_object_remove_weak_pointer(G_OBJECT(m_drag_source), reinterpret_cast<gpointer*>(&m_drag_source));
        g_signal_handlers_disconnect_by_data(m_drag_source, this);
    }
    g_object_unref(m_style);
}

// GTK hands a drag to the topmost drop site under the pointer and never looks beneath it: without a site of its
// own, the shown cover would refuse every drop. As a site it takes the drag's messages and passes them on
// unchanged, with the same drag context, so the web view asks for the data and answers the source itself, and the
// host's watch on the view sees the drag exactly as without the cover.
void GtkPrivacyCover::forward_drops_to(GtkWidget* target)
{
    if (m_drop_target != nullptr || target == nullptr || m_cover == nullptr)
        return;
    m_drop_target = target;
    g_object_add_weak_pointer(G_OBJECT(m_drop_target), reinterpret_cast<gpointer*>(&m_drop_target));
    gtk_drag_dest_set(m_cover, static_cast<GtkDestDefaults>(0), nullptr, 0,
        static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK | GDK_ACTION_PRIVATE));
    gtk_drag_dest_set_target_list(m_cover, gtk_drag_dest_get_target_list(target));
    g_signal_connect(m_cover, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(m_cover, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(m_cover, "drag-drop", G_CALLBACK(on_drag_drop), this);
}

// Passes a positioned drag message ("drag-motion", "drag-drop") on to the drop site at the same point. Declining
// a point where the cover lies over something else (the menu bar) makes GTK send the cover a leave, which reaches
// the view as well.
gboolean GtkPrivacyCover::forward_at(const char* signal, GdkDragContext* context, gint x, gint y, guint time)
{
    gint target_x = 0, target_y = 0;
    if (m_drop_target == nullptr || !gtk_widget_get_mapped(m_drop_target) ||
        !gtk_widget_translate_coordinates(m_cover, m_drop_target, x, y, &target_x, &target_y))
        return FALSE;
    if (target_x < 0 || target_y < 0 || target_x >= gtk_widget_get_allocated_width(m_drop_target) ||
        target_y >= gtk_widget_get_allocated_height(m_drop_target))
        return FALSE;
    gboolean taken = FALSE;
    g_signal_emit_by_name(m_drop_target, signal, context, target_x, target_y, time, &taken);
    return taken;
}

gboolean GtkPrivacyCover::on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self)
{
    return static_cast<GtkPrivacyCover*>(self)->forward_at("drag-motion", context, x, y, time);
}

void GtkPrivacyCover::on_drag_leave(GtkWidget*, GdkDragContext* context, guint time, gpointer self)
{
    auto* cover = static_cast<GtkPrivacyCover*>(self);
    if (cover->m_drop_target != nullptr)
        g_signal_emit_by_name(cover->m_drop_target, "drag-leave", context, time);
}

gboolean GtkPrivacyCover::on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self)
{
    return static_cast<GtkPrivacyCover*>(self)->forward_at("drag-drop", context, x, y, time);
}

void GtkPrivacyCover::watch(GtkApplication* application)
{
    m_application = application;
    m_main_active = main_is_active();
    m_application_active = application_is_active();
    if (application != nullptr) {
        g_signal_connect(application, "window-added", G_CALLBACK(on_window_added), this);
        for (GList* item = gtk_application_get_windows(application); item != nullptr; item = item->next)
            on_window_added(application, GTK_WINDOW(item->data), this);
    } else if (m_main != nullptr) {
        on_window_added(nullptr, m_main, this);
    }
}

void GtkPrivacyCover::follow_drags_from(GtkWidget* source)
{
    if (m_drag_source != nullptr || source == nullptr)
        return;
    m_drag_source = source;
    g_object_add_weak_pointer(G_OBJECT(m_drag_source), reinterpret_cast<gpointer*>(&m_drag_source));
    g_signal_connect(source, "drag-begin", G_CALLBACK(on_own_drag_begin), this);
    g_signal_connect(source, "drag-end", G_CALLBACK(on_own_drag_end), this);
}

void GtkPrivacyCover::on_own_drag_begin(GtkWidget*, GdkDragContext*, gpointer self)
{
    static_cast<GtkPrivacyCover*>(self)->m_own_drag = true;
}

// The focus may have moved on meanwhile (the drop went to another program): the rules look again.
void GtkPrivacyCover::on_own_drag_end(GtkWidget*, GdkDragContext*, gpointer self)
{
    static_cast<GtkPrivacyCover*>(self)->m_own_drag = false;
    on_focus_changed(nullptr, nullptr, self);
}

void GtkPrivacyCover::on_window_added(GtkApplication*, GtkWindow* window, gpointer self)
{
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_focus_changed), self);
}

// Focus moves in two steps (one window loses it, the next gains it): the rules see where it settled.
void GtkPrivacyCover::on_focus_changed(GObject*, GParamSpec*, gpointer self)
{
    auto* cover = static_cast<GtkPrivacyCover*>(self);
    if (cover->m_settle_source == 0)
        cover->m_settle_source = g_idle_add(settle, self);
}

gboolean GtkPrivacyCover::settle(gpointer self)
{
    auto* cover = static_cast<GtkPrivacyCover*>(self);
    cover->m_settle_source = 0;
    const bool main_active = cover->main_is_active();
    const bool application_active = cover->application_is_active();
    // While this application holds the pointer and keyboard (its own drag, its menus), X reports the focus as gone
    // from its windows, yet no other program has it: covering the notes then would hide the rows being dragged and
    // take the drop. The focus is looked at again until the grab ends.
    if ((!main_active || !application_active) && own_grab_held()) {
        cover->m_settle_source = g_timeout_add(own_grab_recheck_ms, settle, self);
        return G_SOURCE_REMOVE;
    }
    if (application_active != cover->m_application_active) {
        cover->m_application_active = application_active;
        if (application_active)
            privacy_overlay::on_application_active(*cover);
        else
            privacy_overlay::on_application_inactive(*cover);
    }
    if (main_active != cover->m_main_active) {
        cover->m_main_active = main_active;
        if (main_active)
            privacy_overlay::on_main_active(*cover);
        else
            privacy_overlay::on_main_inactive(*cover);
    }
    return G_SOURCE_REMOVE;
}

bool GtkPrivacyCover::main_shown()
{
    return m_main != nullptr && gtk_widget_get_visible(GTK_WIDGET(m_main));
}

bool GtkPrivacyCover::main_is_active()
{
    return m_main != nullptr && (m_own_drag || gtk_window_is_active(m_main));
}

bool GtkPrivacyCover::application_is_active()
{
    if (m_application == nullptr || m_own_drag)
        return main_is_active();
    for (GList* item = gtk_application_get_windows(m_application); item != nullptr; item = item->next)
        if (gtk_window_is_active(GTK_WINDOW(item->data)))
            return true;
    return false;
}

bool GtkPrivacyCover::dark()
{
    return prefers_dark_appearance();
}

bool prefers_dark_appearance()
{
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr)
        return false;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    const bool dark = prefer_dark || ends_with_dark(theme) || ends_with_dark(g_getenv("GTK_THEME"));
    g_free(theme);
    return dark;
}

void GtkPrivacyCover::show_cover(privacy_overlay::Colour colour)
{
    if (m_cover == nullptr)
        return;
    gtk_css_provider_load_from_data(m_style, css_of(colour).c_str(), -1, nullptr);
    gtk_widget_show(m_cover);
}

void GtkPrivacyCover::hide_cover()
{
    if (m_cover != nullptr)
        gtk_widget_hide(m_cover);
}

void GtkPrivacyCover::hide_main_window()
{
    if (m_main != nullptr)
        gtk_widget_hide(GTK_WIDGET(m_main));
}

} // namespace desktop
