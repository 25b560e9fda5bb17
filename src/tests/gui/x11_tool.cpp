// What the end-to-end tests do on the X display around the application: press keys through XTest, as a user's
// keyboard would (the keys pass through the window's accelerators, unlike WebDriver's), and take a picture of the
// whole screen (menus included, which a web view's screenshot leaves out).
//
//   qm_x11_tool keys "<Control>s" F10 Right ...   each a GTK accelerator, pressed and released in turn
//   qm_x11_tool pointer <title>                   the pointer onto the middle of the window with that title, and
//                                                 the keyboard's focus to it
//   qm_x11_tool screenshot out.png [<title>]      the whole screen, or the window with that title
//   qm_x11_tool viewable <title>                  prints "yes" when a window with that title is on screen, else "no"
//   qm_x11_tool select <text>                     owns the PRIMARY selection with the text (as text a user selected
//                                                 in another program), prints "ready", and keeps it until ended
//   qm_x11_tool copy <text> <html>                owns the CLIPBOARD with the text and the HTML beside it (as a
//                                                 browser's copy does), prints "ready", and keeps it until ended
//   qm_x11_tool pixel <title> <x> <y>             prints "r g b" of the screen at that point of the window; a
//                                                 negative y counts up from the bottom edge (a page below a menu
//                                                 bar shares the window's bottom edge)
//   qm_x11_tool drag <title> x1 y1 x2 y2          the primary button pressed at (x1, y1) of that window, moved
//                                                 in small steps to (x2, y2) and released there, as a hand would
//   qm_x11_tool where <title>                     prints "x y width height" of the window with that title, on
//                                                 the screen
//   qm_x11_tool hold <title>                      the pointer step by step, one command a line on standard input,
//                                                 each answered "ok" (or "error") once done, so a test can look
//                                                 at the page between steps with the button held:
//                                                   move <x> <y>        the pointer to that point of the window
//                                                   press | release     the primary button
//                                                   screenshot <file>   a picture of the window
//                                                 The button is released when the input ends.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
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

struct Area {
    Window window = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The viewable top-level window with this title (WM_NAME), searched below the root; without a window manager the
// application's windows are the root's children.
std::optional<Area> find_window(Display* display, Window parent, const std::string& title)
{
    Window root_return = 0;
    Window parent_return = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count))
        return std::nullopt;
    std::optional<Area> found;
    for (unsigned i = count; i-- > 0 && !found;) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name != nullptr && title == name) {
            Window child = 0;
            Area area{children[i], 0, 0, attributes.width, attributes.height};
            XTranslateCoordinates(display, children[i], DefaultRootWindow(display), 0, 0, &area.x, &area.y, &child);
            found = area;
        }
        if (name != nullptr)
            XFree(name);
        if (!found)
            found = find_window(display, children[i], title);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

int pointer(const char* title)
{
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    auto area = find_window(display, DefaultRootWindow(display), title);
    if (!area) {
        std::fprintf(stderr, "no window titled %s\n", title);
        return 1;
    }
    XTestFakeMotionEvent(display, -1, area->x + area->width / 2, area->y + area->height / 2, CurrentTime);
    XSetInputFocus(display, area->window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    usleep(150 * 1000);
    return 0;
}

// A drag with the real pointer, so the toolkit starts its own drag and drop (WebDriver's pointer actions never do).
int drag(const char* title, int from_x, int from_y, int to_x, int to_y)
{
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    auto area = find_window(display, DefaultRootWindow(display), title);
    if (!area) {
        std::fprintf(stderr, "no window titled %s\n", title);
        return 1;
    }
    constexpr int steps = 20;
    constexpr useconds_t step_pause_us = 30 * 1000;
    XTestFakeMotionEvent(display, -1, area->x + from_x, area->y + from_y, CurrentTime);
    XSync(display, False);
    usleep(step_pause_us);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    for (int i = 1; i <= steps; ++i) {
        usleep(step_pause_us);
        XTestFakeMotionEvent(display, -1, area->x + from_x + (to_x - from_x) * i / steps,
            area->y + from_y + (to_y - from_y) * i / steps, CurrentTime);
        XSync(display, False);
    }
    usleep(5 * step_pause_us);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    usleep(5 * step_pause_us);
    return 0;
}

int screenshot(const char* file, const char* title);

// The pointer driven a step at a time: a drag whose every stage the caller checks on the page before the next.
int hold(const char* title)
{
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    auto area = find_window(display, DefaultRootWindow(display), title);
    if (!area) {
        std::fprintf(stderr, "no window titled %s\n", title);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    bool held = false;
    char line[4096];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        int x = 0;
        int y = 0;
        char file[4000] = {};
        bool done = true;
        if (std::sscanf(line, "move %d %d", &x, &y) == 2) {
            XTestFakeMotionEvent(display, -1, area->x + x, area->y + y, CurrentTime);
        } else if (std::strncmp(line, "press", 5) == 0) {
            XTestFakeButtonEvent(display, 1, True, CurrentTime);
            held = true;
        } else if (std::strncmp(line, "release", 7) == 0) {
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
            held = false;
        } else if (std::sscanf(line, "screenshot %3999s", file) == 1) {
            done = screenshot(file, title) == 0;
        } else {
            done = false;
        }
        XSync(display, False);
        std::printf("%s\n", done ? "ok" : "error");
        std::fflush(stdout);
    }
    if (held) {
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
    }
    return 0;
}

int where(const char* title)
{
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    auto area = find_window(display, DefaultRootWindow(display), title);
    if (!area) {
        std::fprintf(stderr, "no window titled %s\n", title);
        return 1;
    }
    std::printf("%d %d %d %d\n", area->x, area->y, area->width, area->height);
    return 0;
}

int screenshot(const char* file, const char* title)
{
    GdkWindow* root = gdk_get_default_root_window();
    Area area{0, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root)};
    if (title != nullptr) {
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        auto found = find_window(display, DefaultRootWindow(display), title);
        if (!found) {
            std::fprintf(stderr, "no window titled %s\n", title);
            return 1;
        }
        area = *found;
    }
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, area.x, area.y, area.width, area.height);
    GError* error = nullptr;
    if (picture == nullptr || !gdk_pixbuf_save(picture, file, "png", &error, nullptr)) {
        std::fprintf(stderr, "cannot save %s: %s\n", file, error != nullptr ? error->message : "no picture");
        return 1;
    }
    g_object_unref(picture);
    return 0;
}

// Offers the text as the PRIMARY selection until the process is ended.
int select_text(const char* text)
{
    GtkClipboard* primary = gtk_clipboard_get(GDK_SELECTION_PRIMARY);
    gtk_clipboard_set_text(primary, text, -1);
    std::printf("ready\n");
    std::fflush(stdout);
    gtk_main();
    return 0;
}

// What `copy` offers: the text under GTK's text targets, the HTML as "text/html".
struct CopiedClip {
    std::string text;
    std::string html;
};

// Offers the text and the HTML as the CLIPBOARD until the process is ended.
int copy_clip(const char* text, const char* html)
{
    static CopiedClip clip{text, html};
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add(list, gdk_atom_intern_static_string("text/html"), 0, 1);
    gtk_target_list_add_text_targets(list, 0);
    int count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    const auto give = [](GtkClipboard*, GtkSelectionData* data, guint, gpointer user_data) {
        const auto* offered = static_cast<const CopiedClip*>(user_data);
        const GdkAtom target = gtk_selection_data_get_target(data);
        if (target == gdk_atom_intern_static_string("text/html")) {
            gtk_selection_data_set(data, target, 8, reinterpret_cast<const guchar*>(offered->html.data()),
                static_cast<gint>(offered->html.size()));
        } else {
            gtk_selection_data_set_text(data, offered->text.c_str(), static_cast<gint>(offered->text.size()));
        }
    };
    const bool owned = gtk_clipboard_set_with_data(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets, static_cast<guint>(count), give,
        [](GtkClipboard*, gpointer) {}, &clip);
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
    if (!owned) {
        std::fprintf(stderr, "cannot own the clipboard\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    gtk_main();
    return 0;
}

int pixel(const char* title, int x, int y)
{
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    auto area = find_window(display, DefaultRootWindow(display), title);
    if (!area) {
        std::fprintf(stderr, "no window titled %s\n", title);
        return 1;
    }
    if (y < 0)
        y += area->height;
    if (x < 0 || y < 0 || x >= area->width || y >= area->height) {
        std::fprintf(stderr, "%d,%d is outside the window\n", x, y);
        return 1;
    }
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), area->x + x, area->y + y, 1, 1);
    if (picture == nullptr) {
        std::fprintf(stderr, "cannot read the screen\n");
        return 1;
    }
    const guchar* rgb = gdk_pixbuf_get_pixels(picture);
    std::printf("%d %d %d\n", rgb[0], rgb[1], rgb[2]);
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
        return screenshot(argv[2], argc > 3 ? argv[3] : nullptr);
    if (command == "pointer")
        return pointer(argv[2]);
    if (command == "where")
        return where(argv[2]);
    if (command == "hold")
        return hold(argv[2]);
    if (command == "viewable") {
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        std::printf("%s\n", find_window(display, DefaultRootWindow(display), argv[2]) ? "yes" : "no");
        return 0;
    }
    if (command == "select")
        return select_text(argv[2]);
    if (command == "copy" && argc == 4)
        return copy_clip(argv[2], argv[3]);
    if (command == "pixel" && argc == 5)
        return pixel(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (command == "drag" && argc == 7)
        return drag(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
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
