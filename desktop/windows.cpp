/*
 * Keeps a map from label to GTK window with its size limits, and builds windows from their
 * definitions. A window from create_window has no limits yet; add registers it and applies the
 * first ones, and the two setters change them later. The destroy signal takes the entry out again,
 * so find returns no window that has been destroyed.
 */
#include "desktop/windows.hpp"

namespace desktop {

Windows::~Windows()
{
    // Windows may outlive this object; a destroy signal left connected would then call on_destroy
    // with a dangling pointer.
    for (const auto& [label, entry] : m_entries)
        g_signal_handlers_disconnect_by_data(entry.window, this);
}

void Windows::add(std::string label, GtkWindow* window, std::optional<LogicalSize> min_size)
{
    // The signal handler receives only the widget, so the window carries its own copy of the
    // label, which g_free releases along with the window.
    g_object_set_data_full(G_OBJECT(window), "qm-window-label", g_strdup(label.c_str()), g_free);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    Entry& entry = m_entries[std::move(label)];
    // No maximum is set until set_max_size is called.
    entry = Entry{window, min_size, std::nullopt};
    apply_limits(entry);
}

GtkWindow* Windows::find(std::string_view label) const
{
    const auto found = m_entries.find(label);
    return found == m_entries.end() ? nullptr : found->second.window;
}

void Windows::set_min_size(std::string_view label, std::optional<LogicalSize> size)
{
    if (auto found = m_entries.find(label); found != m_entries.end()) {
        found->second.min_size = size;
        apply_limits(found->second);
    }
}

void Windows::set_max_size(std::string_view label, std::optional<LogicalSize> size)
{
    if (auto found = m_entries.find(label); found != m_entries.end()) {
        found->second.max_size = size;
        apply_limits(found->second);
    }
}

void Windows::on_destroy(GtkWidget* widget, gpointer self)
{
    const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "qm-window-label"));
    auto& entries = static_cast<Windows*>(self)->m_entries;
    // A widget without a label, or whose label has no entry, is passed over.
    if (auto found = label != nullptr ? entries.find(std::string_view(label)) : entries.end(); found != entries.end())
        entries.erase(found);
}

// GTK 3 takes both limits in one call, so each change sets the pair again.
void Windows::apply_limits(const Entry& entry)
{
    // GTK reads only the fields whose hint bit is set. With a minimum of 800 by 600 and no
    // maximum, only GDK_HINT_MIN_SIZE is passed and the zero maximum is ignored; with neither
    // limit, the hints are 0 and earlier limits are lifted.
    GdkGeometry geometry{};
    int hints = 0;
    if (entry.min_size) {
        geometry.min_width = entry.min_size->width;
        geometry.min_height = entry.min_size->height;
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (entry.max_size) {
        geometry.max_width = entry.max_size->width;
        geometry.max_height = entry.max_size->height;
        hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(entry.window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

GtkWindow* create_window(const shell::WindowDefinition& definition, GtkApplication* application)
{
    // An application window is tied to the application, which keeps running while it has such
    // windows; a plain toplevel has no such tie.
    GtkWidget* widget =
        application != nullptr ? gtk_application_window_new(application) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    const std::string title(definition.title);
    gtk_window_set_title(window, title.c_str());
    gtk_window_set_default_size(window, definition.width, definition.height);
    gtk_window_set_resizable(window, definition.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(window, definition.decorations ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(window, definition.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_keep_above(window, definition.always_on_top ? TRUE : FALSE);
    gtk_window_set_accept_focus(window, definition.focusable ? TRUE : FALSE);
    if (definition.center)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // GTK remembers maximised and fullscreen requests made before the window is shown and applies
    // them when it appears.
    if (definition.maximized)
        gtk_window_maximize(window);
    if (definition.fullscreen)
        gtk_window_fullscreen(window);
    return window;
}

} // namespace desktop
