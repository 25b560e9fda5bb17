// Drags files from a window of its own onto a point of the screen, as a user drags them out of a file manager: a
// GTK drag source offering "text/uri-list", and the pointer moved through XTest. Used by the browser bench's
// editor test to drop a picture on the editor through the host's drop path, and by the end-to-end tests to drop
// files or text on the main window.
//
//   qm_bench_drag_file [--text <text>] [--probe <px> <py>] [--picture <file.png>] <file>... <x> <y>
//
// <x> <y> are the screen coordinates of the point where the files are let go. --text drags the text (as text/plain)
// in place of files. Just before letting go, --probe prints "probe <r> <g> <b>": the colour the screen shows at
// <px> <py>; --picture saves a picture of the screen. Exits 0 once the drag ended after the target asked for the
// data, 1 otherwise.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

// Last: Xlib's macros collide with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

struct Drag {
    std::vector<std::string> uris;
    std::optional<std::string> text;
    bool began = false;
    bool ended = false;
    int data_requests = 0;
};

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user)
{
    auto* drag = static_cast<Drag*>(user);
    ++drag->data_requests;
    if (drag->text) {
        gtk_selection_data_set_text(data, drag->text->c_str(), -1);
        return;
    }
    std::vector<gchar*> uris;
    for (std::string& uri : drag->uris)
        uris.push_back(uri.data());
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(data, uris.data());
}

// The colour the screen shows at a point, as "probe r g b".
void print_probe(int x, int y)
{
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
    if (picture == nullptr) {
        std::printf("probe none\n");
        return;
    }
    const guchar* rgb = gdk_pixbuf_get_pixels(picture);
    std::printf("probe %d %d %d\n", rgb[0], rgb[1], rgb[2]);
    g_object_unref(picture);
}

bool save_screen(const char* file)
{
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* picture =
        gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    const bool saved = picture != nullptr && gdk_pixbuf_save(picture, file, "png", nullptr, nullptr);
    if (picture != nullptr)
        g_object_unref(picture);
    return saved;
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
    const auto usage = [] {
        std::fprintf(stderr,
            "usage: qm_bench_drag_file [--text <text>] [--probe <x> <y>] [--picture <file.png>] "
            "<file>... <x> <y> (with a display)\n");
        return 2;
    };
    if (!gtk_init_check(&argc, &argv))
        return usage();
    Drag drag;
    std::optional<std::pair<int, int>> probe;
    const char* picture = nullptr;
    int first = 1;
    for (;;) {
        const std::string option = first < argc ? argv[first] : "";
        if (option == "--text" && first + 1 < argc) {
            drag.text = argv[first + 1];
            first += 2;
        } else if (option == "--probe" && first + 2 < argc) {
            probe = std::pair{std::atoi(argv[first + 1]), std::atoi(argv[first + 2])};
            first += 3;
        } else if (option == "--picture" && first + 1 < argc) {
            picture = argv[first + 1];
            first += 2;
        } else {
            break;
        }
    }
    if (argc - first < (drag.text ? 2 : 3))
        return usage();
    for (int i = first; i < argc - 2; ++i) {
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
    if (drag.text) {
        GtkTargetList* text_targets = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_text_targets(text_targets, 0);
        gtk_drag_source_set_target_list(box, text_targets);
        gtk_target_list_unref(text_targets);
    }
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
    if (probe)
        print_probe(probe->first, probe->second);
    if (picture != nullptr && !save_screen(picture))
        std::fprintf(stderr, "cannot save %s\n", picture);
    button(false);
    for (int i = 0; i < 100 && !drag.ended; ++i)
        pump(std::chrono::milliseconds(20));
    gtk_widget_destroy(window);
    std::printf("began %d, data requests %d, ended %d\n", drag.began, drag.data_requests, drag.ended);
    return drag.began && drag.ended && drag.data_requests > 0 ? 0 : 1;
}
