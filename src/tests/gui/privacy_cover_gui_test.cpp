#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "desktop/privacy_cover.hpp"
#include "modules/app/privacy_overlay.hpp"
#include "shell/core/tests/test_support.hpp"

// The privacy cover on a real main window under Xvfb: a second window taking the focus covers the main window, read
// back as a pixel of the window on the X server (what another program would see), and the main window taking the
// focus back uncovers it.
namespace {

using namespace std::chrono_literals;

bool gtk_ready = false;

struct Rgb {
    int red;
    int green;
    int blue;
    bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rgb& rgb)
{
    return out << "rgb(" << rgb.red << ", " << rgb.green << ", " << rgb.blue << ")";
}

Rgb rgb_of(privacy_overlay::Colour colour)
{
    const auto byte = [](double value) { return static_cast<int>(value * 255.0 + 0.5); };
    return {byte(colour.red), byte(colour.green), byte(colour.blue)};
}

// The pixel in the middle of the window, as the X server holds it.
std::optional<Rgb> centre_pixel(GtkWindow* window)
{
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface == nullptr)
        return std::nullopt;
    const int x = gdk_window_get_width(surface) / 2;
    const int y = gdk_window_get_height(surface) / 2;
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(surface, x, y, 1, 1);
    if (pixels == nullptr)
        return std::nullopt;
    const guchar* data = gdk_pixbuf_get_pixels(pixels);
    Rgb rgb{data[0], data[1], data[2]};
    g_object_unref(pixels);
    return rgb;
}

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        while (g_main_context_pending(nullptr))
            g_main_context_iteration(nullptr, FALSE);
        g_usleep(10'000);
    }
    return true;
}

// A window whose content is a plain red area, so that covered and uncovered differ in every pixel.
GtkWindow* red_window(const char* title)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
    GtkWidget* content = gtk_event_box_new();
    GtkCssProvider* style = gtk_css_provider_new();
    gtk_css_provider_load_from_data(style, "* { background-color: rgb(200, 0, 0); }", -1, nullptr);
    gtk_style_context_add_provider(
        gtk_widget_get_style_context(content), GTK_STYLE_PROVIDER(style), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(style);
    gtk_container_add(GTK_CONTAINER(window), content);
    return GTK_WINDOW(window);
}

void focus(GtkWindow* window)
{
    gtk_window_present_with_time(window, GDK_CURRENT_TIME);
    gdk_window_focus(gtk_widget_get_window(GTK_WIDGET(window)), GDK_CURRENT_TIME);
}

TEST(PrivacyCoverGui, ASecondWindowTakingTheFocusCoversTheMainWindow)
{
    ASSERT_TRUE(gtk_ready) << "needs a display (run under xvfb-run)";
    privacy_overlay::SHUTTING_DOWN = false;
    privacy_overlay::SESSION_UNLOCKED = false;
    const Rgb red{200, 0, 0};

    GtkWindow* main = red_window("main");
    auto cover = std::make_shared<desktop::GtkPrivacyCover>(main);
    gtk_widget_show_all(GTK_WIDGET(main));
    cover->watch(nullptr);
    GtkWindow* other = red_window("other");
    gtk_window_move(other, 400, 0);
    gtk_widget_show_all(GTK_WIDGET(other));

    shell::testing::TestApp app;
    privacy_overlay::register_cover(app.handle, cover, std::filesystem::path("/nonexistent/qm-config"));

    focus(main);
    ASSERT_TRUE(run_until([&] { return gtk_window_is_active(main) && centre_pixel(main) == red; }))
        << "the main window shows its content; pixel " << centre_pixel(main).value_or(Rgb{});

    // Locked: the focus moving away hides nothing.
    focus(other);
    ASSERT_TRUE(run_until([&] { return gtk_window_is_active(other); }));
    run_until([] { return false; }, 300ms);
    EXPECT_EQ(centre_pixel(main), red) << "locked";

    // Unlocked while away: covered at once, in the light window background.
    privacy_overlay::set_session_unlocked(app.handle, true);
    const Rgb light = rgb_of(privacy_overlay::light_colour);
    EXPECT_TRUE(run_until([&] { return centre_pixel(main) == light; }))
        << "covered in light; pixel " << centre_pixel(main).value_or(Rgb{});

    // Back to the main window: uncovered.
    focus(main);
    EXPECT_TRUE(run_until([&] { return centre_pixel(main) == red; }))
        << "uncovered; pixel " << centre_pixel(main).value_or(Rgb{});

    // The theme turns dark (as the page's window theme sets it); the next cover is dark.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    focus(other);
    const Rgb dark = rgb_of(privacy_overlay::dark_colour);
    EXPECT_TRUE(run_until([&] { return centre_pixel(main) == dark; }))
        << "covered in dark; pixel " << centre_pixel(main).value_or(Rgb{});
    gtk_settings_reset_property(gtk_settings_get_default(), "gtk-application-prefer-dark-theme");

    focus(main);
    EXPECT_TRUE(run_until([&] { return centre_pixel(main) == red; }));

    privacy_overlay::SESSION_UNLOCKED = false;
    cover.reset();
    app.state.manage(std::make_shared<privacy_overlay::Cover>());
    gtk_widget_destroy(GTK_WIDGET(other));
    gtk_widget_destroy(GTK_WIDGET(main));
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (at build time) needs no display; running them does, and the test says so.
    gtk_ready = gtk_init_check(&argc, &argv) != FALSE;
    return RUN_ALL_TESTS();
}
