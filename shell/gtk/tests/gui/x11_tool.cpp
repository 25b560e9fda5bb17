// What the end-to-end tests do on the X display around the application: press keys through XTest, as a user's
// keyboard would (the keys pass through the window's accelerators, unlike WebDriver's), and take a picture of the
// whole screen (menus included, which a web view's screenshot leaves out).
//
//   qm_x11_tool keys "<Control>s" F10 Right ...   each a GTK accelerator, pressed and released in turn
//   qm_x11_tool screenshot out.png

#include <cstdio>
#include <string>
#include <vector>

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

namespace {

std::vector<KeySym> modifier_keys(GdkModifierType modifiers)
{
    std::vector<KeySym> keys;
    if (modifiers & GDK_CONTROL_MASK)
        keys.push_back(XK_Control_L);
    if (modifiers & GDK_SHIFT_MASK)
        keys.push_back(XK_Shift_L);
    if (modifiers & GDK_MOD1_MASK)
        keys.push_back(XK_Alt_L);
    if (modifiers & (GDK_SUPER_MASK | GDK_MOD4_MASK))
        keys.push_back(XK_Super_L);
    return keys;
}

bool press(Display* display, const char* accelerator)
{
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(accelerator, &key, &modifiers);
    if (key == 0) {
        std::fprintf(stderr, "cannot read the key %s\n", accelerator);
        return false;
    }
    const auto held = modifier_keys(modifiers);
    for (KeySym sym : held)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), True, CurrentTime);
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, *it), False, CurrentTime);
    XSync(display, False);
    usleep(150 * 1000); // let the application handle one key before the next
    return true;
}

int screenshot(const char* file)
{
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* picture =
        gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    GError* error = nullptr;
    if (picture == nullptr || !gdk_pixbuf_save(picture, file, "png", &error, nullptr)) {
        std::fprintf(stderr, "cannot save %s: %s\n", file, error != nullptr ? error->message : "no picture");
        return 1;
    }
    g_object_unref(picture);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: qm_x11_tool keys <accelerator>... | screenshot <file.png>\n");
        return 2;
    }
    const std::string command = argv[1];
    if (command == "screenshot")
        return screenshot(argv[2]);
    if (command == "keys") {
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        for (int i = 2; i < argc; ++i)
            if (!press(display, argv[i]))
                return 1;
        return 0;
    }
    std::fprintf(stderr, "unknown command %s\n", argv[1]);
    return 2;
}
