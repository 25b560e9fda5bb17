#include "desktop/file_drops.hpp"

#include <memory>
#include <optional>
#include <vector>

#include "desktop/web_policy.hpp"

namespace desktop {
namespace {

constexpr const char* drop_state_key = "qm-file-drops";

// One drag over one view, from its first motion to its drop or leave. Owned by the view (object data).
struct DropState {
    std::string label;
    shell::EventSink* events = nullptr; // the shell's; null once the shell has gone
    std::shared_ptr<shell::PathGrants> grants;
    bool inside = false; // a drag is over the view
    bool entered_sent = false;
    bool dropped = false;
    std::vector<std::string> paths;
    nlohmann::json position = {{"x", 0}, {"y", 0}};

    void reset()
    {
        inside = false;
        entered_sent = false;
        dropped = false;
        paths.clear();
    }

    void send(std::string_view event, nlohmann::json payload) const
    {
        if (events != nullptr)
            (void)events->emit(event, payload, shell::EventTarget::window(label));
    }
};

nlohmann::json physical_position(GtkWidget* widget, gint x, gint y)
{
    const int scale = gtk_widget_get_scale_factor(widget);
    return {{"x", to_physical_pixels(x, scale)}, {"y", to_physical_pixels(y, scale)}};
}

// WebKit asks for the drag's data as soon as a drag enters (it builds the page's dataTransfer from it), so the
// URI list passes here before the drop; "drag-enter" waits for it to carry the paths.
void on_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer user)
{
    auto* state = static_cast<DropState*>(user);
    g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
    if (uris == nullptr || !state->inside)
        return;
    std::vector<std::string> list;
    for (gchar** uri = uris; *uri != nullptr; ++uri)
        list.emplace_back(*uri);
    state->paths = shell::local_paths_of(list);
    if (!state->entered_sent) {
        state->entered_sent = true;
        state->send("drag-enter", {{"paths", state->paths}, {"position", state->position}});
    }
}

gboolean on_motion(GtkWidget* widget, GdkDragContext*, gint x, gint y, guint, gpointer user)
{
    auto* state = static_cast<DropState*>(user);
    state->position = physical_position(widget, x, y);
    if (!state->inside) {
        state->inside = true;
    } else if (state->entered_sent) {
        state->send("drag-over", {{"position", state->position}});
    }
    return FALSE; // WebKit handles the drag as well
}

// GTK 3 sends "drag-leave" just before "drag-drop" too, so a leave is only reported when no drop followed it.
void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer)
{
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* view = static_cast<GtkWidget*>(data);
            if (auto* state = static_cast<DropState*>(g_object_get_data(G_OBJECT(view), drop_state_key));
                state != nullptr && state->inside && !state->dropped) {
                if (state->entered_sent)
                    state->send("drag-leave", nullptr);
                state->reset();
            }
            return G_SOURCE_REMOVE;
        },
        g_object_ref(widget), g_object_unref);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext*, gint x, gint y, guint, gpointer user)
{
    auto* state = static_cast<DropState*>(user);
    state->dropped = true;
    state->position = physical_position(widget, x, y);
    // Dropped files are the user's choice: this window's page may capture them (a drag that only passed over
    // grants nothing).
    if (state->events != nullptr && !state->paths.empty())
        state->grants->grant(state->label, state->paths);
    state->send("drag-drop", {{"paths", state->paths}, {"position", state->position}});
    state->reset();
    return FALSE;
}

} // namespace

void stop_watching_file_drops(WebKitWebView* view)
{
    if (auto* state = static_cast<DropState*>(g_object_get_data(G_OBJECT(view), drop_state_key))) {
        g_signal_handlers_disconnect_by_data(view, state);
        state->events = nullptr; // a leave still queued must not reach the sink
    }
}

void watch_file_drops(
    WebKitWebView* view, std::string label, shell::EventSink& events, std::shared_ptr<shell::PathGrants> grants)
{
    auto owned = std::make_unique<DropState>();
    owned->label = std::move(label);
    owned->events = &events;
    owned->grants = std::move(grants);
    DropState* state = owned.get();
    g_object_set_data_full(G_OBJECT(view), drop_state_key, owned.release(),
        [](gpointer data) { std::unique_ptr<DropState>(static_cast<DropState*>(data)); });
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), state);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
}

} // namespace desktop
