// Puts a picture on the clipboard as another program would (a red 40 x 30 image offered by GTK) and keeps it there
// until ended, or for 30 seconds. Prints "ready" once the clipboard holds it. Used by the browser bench's editor
// test to paste a picture copied outside the application.
#include <cstdio>

#include <gtk/gtk.h>

int main(int argc, char** argv)
{
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "qm_bench_copy_picture needs a display\n");
        return 2;
    }
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 40, 30);
    gdk_pixbuf_fill(picture, 0xdc2626ff);
    gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), picture);
    g_object_unref(picture);
    std::printf("ready\n");
    std::fflush(stdout);
    g_timeout_add_seconds(
        30,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    return 0;
}
