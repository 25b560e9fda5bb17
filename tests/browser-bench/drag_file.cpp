// Drags files from a window of its own onto a point of the screen, as a user drags them out of a file manager: a
// GTK drag source offering "text/uri-list", and the pointer moved through XTest. Used by the browser bench's
// editor test to drop a picture on the editor through the host's drop path, and by the end-to-end tests to drop
// files on the main window.
//
//   qm_bench_drag_file <file>... <x> <y>   (screen coordinates of the point where the files are let go)
//
// Exits 0 once the drag ended after the target asked for the data, 1 otherwise.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtk/gtk.h>

// Last: Xlib's macros collide with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

struct Drag {
    std::vector<std::string> uris;
    bool began = false;
    bool ended = false;
    int data_requests = 0;
};

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user)
{
    auto* drag = static_cast<Drag*>(user);
    std::vector<gchar*> uris;
    for (std::string& uri : drag->uris)
        uris.push_back(uri.data());
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(data, uris.data());
    ++drag->data_requests;
}

// Runs the main loop for a while, so the drag's messages to and from the target are handled.
void pump(std::chrono::milliseconds span)
{
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        if (g_main_context_iteration(nullptr, FALSE) == FALSE)
            g_usleep(1000);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || !gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "usage: qm_bench_drag_file <file>... <x> <y> (with a display)\n");
        return 2;
    }
    Drag drag;
    for (int i = 1; i < argc - 2; ++i) {
        g_autofree gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
        if (uri == nullptr)
            return 2;
        drag.uris.emplace_back(uri);
    }
    const int target_x = std::atoi(argv[argc - 2]);
    const int target_y = std::atoi(argv[argc - 1]);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
    gtk_window_move(GTK_WINDOW(window), 1100, 40);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    static GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-begin",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer d) { static_cast<Drag*>(d)->began = true; }), &drag);
    g_signal_connect(box, "drag-end",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer d) { static_cast<Drag*>(d)->ended = true; }), &drag);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), &drag);
    gtk_widget_show_all(window);
    pump(std::chrono::milliseconds(300));

    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(box), &origin_x, &origin_y);
    const auto move_to = [&](int x, int y) {
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XFlush(display);
    };
    const auto button = [&](bool pressed) {
        XTestFakeButtonEvent(display, 1, pressed ? True : False, CurrentTime);
        XFlush(display);
    };

    move_to(origin_x + 30, origin_y + 30);
    pump(std::chrono::milliseconds(50));
    button(true);
    move_to(origin_x + 60, origin_y + 60);
    for (int i = 0; i < 100 && !drag.began; ++i)
        pump(std::chrono::milliseconds(20));
    // The source sends a new position only once the target answered the last one, and XTest does not keep moving
    // as a hand does: the pointer goes in steps, nudged to and fro by a pixel at the end.
    for (int step = 10; step >= 0; --step) {
        move_to(target_x - 20 * step, target_y - 5 * step);
        pump(std::chrono::milliseconds(60));
    }
    for (int nudge = 0; nudge < 24; ++nudge) {
        move_to(target_x + nudge % 2, target_y);
        pump(std::chrono::milliseconds(60));
    }
    move_to(target_x, target_y);
    pump(std::chrono::milliseconds(100));
    button(false);
    for (int i = 0; i < 100 && !drag.ended; ++i)
        pump(std::chrono::milliseconds(20));
    gtk_widget_destroy(window);
    std::printf("began %d, data requests %d, ended %d\n", drag.began, drag.data_requests, drag.ended);
    return drag.began && drag.ended && drag.data_requests > 0 ? 0 : 1;
}
