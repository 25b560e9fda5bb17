#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/capture/capture.hpp"
#include "modules/capture/tests/capture_test_support.hpp"
#include "shell/core/path_grants.hpp"
#include "src/tests/gui/gui_harness.hpp"

// Last: Xlib's macros (None, Bool, ...) collide with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

// A real file drag under Xvfb: a second window of this process offers a file as "text/uri-list" and the pointer,
// moved through XTest, carries it onto the main window's view. WebKitGTK gives the page no files on a drop, so the
// page can only learn the path from the host's drag events; the page checks what it received and reports.
namespace {

using gui_testing::grant;
using gui_testing::Harness;
using nlohmann::json;
using shell::CommandContext;
using shell::CommandMode;
using shell::CommandResponse;
using shell::ReplyKind;
using namespace std::chrono_literals;

bool gtk_ready = false;

struct DropPage {
    bool ready = false;
    std::optional<json> report;

    static std::vector<shell::GrantRule> rules()
    {
        return {grant("plugin:test|drop_ready", "main"), grant("plugin:test|report", "main")};
    }

    void define(Harness& harness)
    {
        ASSERT_TRUE(harness.registry.define_plugin("plugin:test|drop_ready", CommandMode::sync, ReplyKind::json,
            shell::returning([this](CommandContext&) -> CommandResponse {
                ready = true;
                return nullptr;
            })));
        ASSERT_TRUE(harness.registry.define_plugin("plugin:test|report", CommandMode::sync, ReplyKind::json,
            shell::returning([this](CommandContext& context) -> CommandResponse {
                report = context.call().args;
                return nullptr;
            })));
    }
};

// A small window that starts a drag of one file when pressed and moved; it counts what the drag went through.
struct DragSource {
    explicit DragSource(const std::vector<std::filesystem::path>& files)
    {
        for (const auto& file : files) {
            g_autofree gchar* file_uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
            uris.emplace_back(file_uri);
        }
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
        gtk_window_move(GTK_WINDOW(window), 1100, 40);
        GtkWidget* box = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(window), box);
        static GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
        g_signal_connect(box, "drag-begin", G_CALLBACK(on_begin), this);
        g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), this);
        g_signal_connect(box, "drag-end", G_CALLBACK(on_end), this);
        gtk_widget_show_all(window);
    }
    ~DragSource() { gtk_widget_destroy(window); }
    DragSource(const DragSource&) = delete;
    DragSource& operator=(const DragSource&) = delete;

    static void on_begin(GtkWidget*, GdkDragContext*, gpointer self) { static_cast<DragSource*>(self)->began = true; }
    static void on_end(GtkWidget*, GdkDragContext*, gpointer self) { static_cast<DragSource*>(self)->ended = true; }
    static void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user)
    {
        auto* self = static_cast<DragSource*>(user);
        std::vector<gchar*> list;
        for (std::string& uri : self->uris)
            list.push_back(uri.data());
        list.push_back(nullptr);
        gtk_selection_data_set_uris(data, list.data());
        ++self->data_requests;
    }

    std::vector<std::string> uris;
    GtkWidget* window = nullptr;
    bool began = false;
    bool ended = false;
    int data_requests = 0;
};

// The top-left corner of a widget's window on the screen.
GdkPoint screen_origin(GtkWidget* widget)
{
    GdkPoint origin{0, 0};
    gdk_window_get_origin(gtk_widget_get_window(widget), &origin.x, &origin.y);
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    if (!gtk_widget_get_has_window(widget)) {
        origin.x += allocation.x;
        origin.y += allocation.y;
    }
    return origin;
}

std::string query_escaped(const std::string& text)
{
    g_autofree gchar* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
    return escaped;
}

gboolean remember_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer point)
{
    auto* seen = static_cast<GdkPoint*>(point);
    seen->x = x;
    seen->y = y;
    return FALSE; // the view handles the drag as ever
}

// Runs the main loop until `done` holds or the limit passes; returns whether it holds.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (g_main_context_iteration(nullptr, FALSE) == FALSE)
            g_usleep(1000); // nothing ready: X events arrive through a poll this loop does not block on here
    }
    return done();
}

class FileDropGui : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gtk_ready) << "the GUI tests need a display (run them under xvfb-run)"; }
};

TEST_F(FileDropGui, FileDraggedOntoTheViewReachesThePageWithItsPath)
{
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) << "the X server lacks XTest";

    GdkPoint seen{-1, -1}; // where the view last saw the drag; outlives the view
    Harness harness(DropPage::rules());
    DropPage page;
    page.define(harness);
    ASSERT_FALSE(HasFatalFailure());
    // A space and a non-ASCII letter: both travel percent-encoded in the URI list and must come back decoded. The
    // second name is Latin-1, not UTF-8: the page gets it with a replacement character and can still capture it.
    const std::filesystem::path file = harness.directory.path() / "notes für mich.md";
    const std::filesystem::path latin1 = harness.directory.path() / std::string("caf\xe9.md");
    const std::filesystem::path never_dropped = harness.directory.path() / "id_ed25519";
    std::ofstream(file) << "# dropped\n";
    std::ofstream(latin1) << "# also dropped\n";
    std::ofstream(never_dropped) << "a private key\n";
    const GdkPoint release{200, 300}; // in the view, where the file is let go
    harness.state.manage(std::make_shared<capture::CaptureState>(std::make_shared<capture_store::CaptureStore>(
        harness.directory.path() / "incoming-share", std::make_shared<capture_testing::MemoryKeys>())));

    DragSource source({file, latin1});
    const json expected = {shell::page_text_of_path(file.string()), shell::page_text_of_path(latin1.string())};
    harness.open_window("main",
        "/drop.html?paths=" + query_escaped(expected.dump()) + "&other=" + query_escaped(never_dropped.string()) +
            "&x=" + std::to_string(release.x) + "&y=" + std::to_string(release.y));
    auto* view = GTK_WIDGET(harness.web.view("main"));
    g_signal_connect(view, "drag-motion", G_CALLBACK(remember_motion), &seen);
    ASSERT_TRUE(harness.run_until([&] {
        return page.ready && gtk_widget_get_mapped(source.window) && gtk_widget_get_mapped(view);
    })) << "the page never got ready to be dragged onto";

    const auto move_to = [&](GdkPoint point) {
        XTestFakeMotionEvent(display, -1, point.x, point.y, CurrentTime);
        XFlush(display);
    };
    const auto button = [&](bool pressed) {
        XTestFakeButtonEvent(display, 1, pressed ? True : False, CurrentTime);
        XFlush(display);
    };
    const GdkPoint from = screen_origin(gtk_bin_get_child(GTK_BIN(source.window)));
    const GdkPoint onto = screen_origin(view);
    // The source sends no new position while the view has not answered the last one, so a pointer motion in
    // that window is lost (a hand keeps moving; XTest does not). Nudge the pointer until the view sees the point.
    const auto drag_to = [&](GdkPoint in_view) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        for (int attempt = 0; std::chrono::steady_clock::now() < deadline; ++attempt) {
            const GdkPoint aim{in_view.x + attempt % 2, in_view.y};
            move_to({onto.x + aim.x, onto.y + aim.y});
            const bool arrived = pump_until([&] { return seen.x == aim.x && seen.y == aim.y; }, 200ms);
            if (arrived && aim.x == in_view.x)
                return true;
        }
        return false;
    };

    move_to({from.x + 30, from.y + 30});
    pump_until([] { return false; }, 20ms); // the press must land where the pointer now is
    button(true);
    move_to({from.x + 60, from.y + 60}); // past the drag threshold
    ASSERT_TRUE(pump_until([&] { return source.began; }, 5s)) << "the drag never started";
    for (const int step : {3, 2, 1, 0}) {
        const GdkPoint point{release.x - 10 * step, release.y - 10 * step};
        ASSERT_TRUE(drag_to(point)) << "the view never saw the drag at " << point.x << "," << point.y;
    }
    ASSERT_GT(source.data_requests, 0) << "the view never asked for the dragged data";
    button(false);

    ASSERT_TRUE(pump_until([&] { return page.report.has_value(); }, 10s)) << "the page never saw a drop";
    EXPECT_TRUE(source.ended);
    const json& results = page.report->at("results");
    EXPECT_EQ(results.size(), 8U) << page.report->dump(2);
    for (const auto& [name, result] : results.items()) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(result.at("ok").get<bool>()) << result.at("detail").get<std::string>();
    }
    EXPECT_EQ(harness.page_loads, std::vector<std::string>{"main"}) << "the dropped file must not replace the page";
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (at build time) needs no display; running them does, and the test says so.
    gtk_ready = gtk_init_check(&argc, &argv) != FALSE;
    return RUN_ALL_TESTS();
}
