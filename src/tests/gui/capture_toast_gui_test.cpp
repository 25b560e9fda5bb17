/*
 * Drives a toast controller with a real GTK surface and checks the outcome by asking the X server,
 * so a size or place counts once the server holds it. ToastOnScreen wires the two together: its
 * factory hands the surface to the controller and keeps a raw pointer for the checks. A test asks
 * the controller for a toast, then polls with run_until, which runs the default main context so
 * that windows map and delayed jobs fire. GTK must be initialised before the display helpers are
 * used, so main does that first and each test asserts gtk_ready.
 */
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "desktop/capture_toast.hpp"
#include "desktop/glib_main_thread.hpp"
#include "modules/ui_strings/ui_strings.hpp"
#include "shell/core/tests/test_support.hpp"

// Last: Xlib's macros collide with names in the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

// The capture toast on a real X display: its size as the X server holds it, the input focus left where it was, texts
// shown as written, its place over the main window, and the close button.
namespace {

using namespace std::chrono_literals;

// Set in main. When it is false the tests stop at their first assertion, before a helper can use a
// missing default display.
bool gtk_ready = false;

// Tests the condition before the first pass of the main loop, so one that already holds returns
// true without dispatching an event. Returns false once the limit has passed.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Neither call blocks, so an idle loop still gets back to the deadline check.
        while (g_main_context_pending(nullptr))
            g_main_context_iteration(nullptr, FALSE);
        // Microseconds: a pause of 10 ms between polls keeps the wait from spinning.
        g_usleep(10'000);
    }
    return true;
}

// The connection belongs to GDK and must not be closed here. Sharing it keeps these requests in
// order with GTK's own.
Display* x_display()
{
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

// Needs a realised widget, since an unrealised one has no GDK window to take an id from.
// x_geometry checks this before it calls.
Window x_window(GtkWindow* window)
{
    return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window)));
}

Window x_focus()
{
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(x_display(), &focused, &revert);
    return focused;
}

// The window's mapped size and its place on the screen, as the X server holds them.
struct XGeometry {
    // The defaults stand for a window that is not there, so the numbers mean something only when
    // viewable is true.
    bool viewable = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

XGeometry x_geometry(GtkWindow* window)
{
    XGeometry result;
    if (gtk_widget_get_window(GTK_WIDGET(window)) == nullptr)
        return result;
    // Sends GDK's queued requests and waits until the server has handled them, so the answer is
    // current. False leaves the events in the queue for GTK.
    XSync(x_display(), False);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x_display(), x_window(window), &attributes) == 0)
        return result;
    Window child = 0;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame. Translating the window's own corner (0, 0) to the root gives the place on the screen.
    XTranslateCoordinates(
        x_display(), x_window(window), DefaultRootWindow(x_display()), 0, 0, &result.x, &result.y, &child);
    result.viewable = attributes.map_state == IsViewable;
    result.width = attributes.width;
    result.height = attributes.height;
    return result;
}

// The callbacks capture this, so the object must stay where it was built. The controller is
// declared last and its reference is therefore dropped first, while the app and the pointers still
// exist.
struct ToastOnScreen {
    ToastOnScreen()
    {
        app.state.manage(std::make_shared<ui_strings::UiStrings>());
        toast = std::make_shared<capture_feedback::ToastController>(
            app.handle,
            [this](std::function<void()> dismiss) {
                // The getter reads main when it is called, not now, so a test can set main after
                // construction.
                auto made = std::make_unique<desktop::GtkToastSurface>([this] { return main; }, std::move(dismiss));
                // Ownership leaves with the return value; this pointer is borrowed and stays null
                // until the factory has run.
                surface = made.get();
                return made;
            },
            [](std::chrono::milliseconds delay, std::function<void()> job) {
                desktop::run_after(delay, std::move(job));
            });
    }

    // Waits for the exact height, so a toast that is still mapped at its former size, 64 instead
    // of 84 for example, does not end the wait.
    bool shown_with_height(int height)
    {
        return run_until([&] {
            if (surface == nullptr)
                return false;
            const XGeometry geometry = x_geometry(surface->window());
            return geometry.viewable && geometry.height == height;
        });
    }

    shell::testing::TestApp app; // the test thread is the main thread
    GtkWindow* main = nullptr;
    desktop::GtkToastSurface* surface = nullptr;
    std::shared_ptr<capture_feedback::ToastController> toast;
};

// The caller destroys the window, because GTK itself keeps a toplevel alive until then.
GtkWindow* plain_window(int x, int y, int width, int height)
{
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(window, width, height);
    gtk_window_move(window, x, y);
    gtk_container_add(GTK_CONTAINER(window), gtk_entry_new());
    gtk_widget_show_all(GTK_WIDGET(window));
    return window;
}

TEST(CaptureToastGui, MapsWithoutTakingTheFocusAndShowsTextsAsWritten)
{
    ASSERT_TRUE(gtk_ready) << "needs a display (run under xvfb-run)";
    // Another application's window holds the input focus.
    GtkWindow* other = plain_window(700, 500, 300, 200);
    // X refuses the input focus to a window that is not viewable, so the mapping has to come
    // first.
    ASSERT_TRUE(run_until([&] { return x_geometry(other).viewable; }));
    XSetInputFocus(x_display(), x_window(other), RevertToParent, CurrentTime);
    XSync(x_display(), False);
    const Window focused = x_focus();
    // Without this the later comparisons with focused would prove nothing.
    ASSERT_EQ(focused, x_window(other));

    ToastOnScreen on_screen;
    // Read as markup, the tags would disappear from the label's text and the bare ampersand would
    // not parse, so an exact match shows that the title was set as plain text.
    const std::string title = "<b>Saved</b> & kept";
    on_screen.toast->show(title, std::nullopt);
    ASSERT_TRUE(on_screen.shown_with_height(64));
    EXPECT_EQ(x_geometry(on_screen.surface->window()).width, 340);
    EXPECT_EQ(x_focus(), focused);
    EXPECT_FALSE(gtk_window_get_accept_focus(on_screen.surface->window()));
    EXPECT_FALSE(gtk_window_get_focus_on_map(on_screen.surface->window()));
    EXPECT_EQ(gtk_window_get_type_hint(on_screen.surface->window()), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    EXPECT_EQ(std::string(gtk_label_get_text(on_screen.surface->title())), title);
    EXPECT_EQ(std::string(pango_layout_get_text(gtk_label_get_layout(on_screen.surface->title()))), title);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(on_screen.surface->detail())));

    // With a detail: 84 high, both lines set as written; the focus still stays.
    on_screen.toast->failed("CAPTURE_EMPTY");
    ASSERT_TRUE(on_screen.shown_with_height(84));
    EXPECT_EQ(x_geometry(on_screen.surface->window()).width, 340);
    EXPECT_EQ(std::string(gtk_label_get_text(on_screen.surface->title())), "Could not save to Quillmark");
    EXPECT_EQ(std::string(gtk_label_get_text(on_screen.surface->detail())), "There was nothing to save.");
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(on_screen.surface->detail())));
    EXPECT_EQ(x_focus(), focused);
    EXPECT_EQ(std::string(gtk_widget_get_tooltip_text(GTK_WIDGET(on_screen.surface->close_button()))), "Close");

    // The close button hides it at once; the pending fade does nothing to the next toast.
    gtk_button_clicked(on_screen.surface->close_button());
    // No main loop pass lies between the click and this check, so the hiding has to happen inside
    // the click.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(on_screen.surface->window())));
    on_screen.toast->show("Again", std::nullopt);
    ASSERT_TRUE(on_screen.shown_with_height(64));
    EXPECT_DOUBLE_EQ(gtk_widget_get_opacity(GTK_WIDGET(on_screen.surface->window())), 1.0);
    gtk_widget_destroy(GTK_WIDGET(other));
}

TEST(CaptureToastGui, SitsOverTheVisibleMainWindowElseAtTheTopOfTheScreen)
{
    ASSERT_TRUE(gtk_ready) << "needs a display (run under xvfb-run)";
    ToastOnScreen on_screen;
    on_screen.main = plain_window(100, 120, 800, 600);
    ASSERT_TRUE(run_until([&] {
        const XGeometry main = x_geometry(on_screen.main);
        return main.viewable && main.width == 800;
    }));
    // Read back from the server, because a window manager may place the window elsewhere than the
    // 100, 120 asked for.
    const XGeometry main = x_geometry(on_screen.main);

    on_screen.toast->show("Saved", std::nullopt);
    ASSERT_TRUE(on_screen.shown_with_height(64));
    // Centred over the main window: with main.x at 100 this is 100 + 230 = 330. It is polled
    // because a move can reach the server after the mapping.
    ASSERT_TRUE(run_until([&] { return x_geometry(on_screen.surface->window()).x == main.x + (800 - 340) / 2; }))
        << "x " << x_geometry(on_screen.surface->window()).x;
    EXPECT_EQ(x_geometry(on_screen.surface->window()).y, main.y + 64);

    // The main window out of sight: the top of the screen, centred.
    gtk_widget_hide(GTK_WIDGET(on_screen.main));
    on_screen.toast->show("Saved again", std::nullopt);
    const int screen_width = DisplayWidth(x_display(), DefaultScreen(x_display()));
    // The first toast may still be on screen at its old place, so the position is part of the
    // wait. On a screen 1280 wide, x would be 470.
    EXPECT_TRUE(run_until([&] {
        const XGeometry toast = x_geometry(on_screen.surface->window());
        return toast.viewable && toast.x == (screen_width - 340) / 2 && toast.y == 16;
    })) << "at "
        << x_geometry(on_screen.surface->window()).x << ", " << x_geometry(on_screen.surface->window()).y;
    gtk_widget_destroy(GTK_WIDGET(on_screen.main));
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Unlike gtk_init, this returns FALSE without a display instead of ending the program, so the
    // tests can report it themselves.
    gtk_ready = gtk_init_check(&argc, &argv) != FALSE;
    return RUN_ALL_TESTS();
}
