// Paste as Note on the real desktop under Xvfb: another client owns CLIPBOARD (this program started again with
// "--offer"), a tray host on a private bus clicks the tray's item, and the clipboard is sealed into a prepared
// queue while the page hears "capture-queued"; clipboards with empty pictures are saved with their text.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop/desktop.hpp"
#include "modules/app/background.hpp"
#include "modules/capture/capture.hpp"
#include "modules/capture/tests/capture_test_support.hpp"
#include "modules/capture/tests/image_server.hpp"
#include "modules/prefs/integration_prefs.hpp"
#include "modules/ui_strings/ui_strings.hpp"
#include "src/composition.hpp"
#include "src/tests/gui/gui_harness.hpp"
#include "src/tests/gui/tray_watcher.hpp"

namespace {

using gui_testing::grant;
using gui_testing::Harness;
using nlohmann::json;
using namespace std::chrono_literals;

// Set first in main, because each Offerer starts this program again through it; execl takes it as
// a path and does not search PATH.
const char* self_path = nullptr;

// A one-pixel PNG as a data: URL.
constexpr std::string_view data_png =
    "data:image/"
    "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// The helper client: owns CLIPBOARD with "Hi" and the HTML given on the command line until it is killed.
int run_offerer(const char* html)
{
    // Static, because the captureless callback below can reach neither the parameter nor a local.
    static std::string offered_html = html;
    static const GtkTargetEntry targets[] = {
        {const_cast<gchar*>("text/html"), 0, 0},
        {const_cast<gchar*>("UTF8_STRING"), 0, 1},
    };
    // GTK calls this for each request, with the number from the matching target entry: 0 gets the
    // HTML, 1 gets "Hi". The 8 is the size of a data unit in bits.
    auto offer = [](GtkClipboard*, GtkSelectionData* data, guint info, gpointer) {
        const std::string_view bytes = info == 0 ? std::string_view(offered_html) : std::string_view("Hi");
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
            reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
    };
    if (gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets, G_N_ELEMENTS(targets), offer,
            nullptr, nullptr) == FALSE)
        return 1;
    // Printed only once the clipboard is owned, so the parent can take the line as proof. Stdout
    // is a pipe here and would be buffered, hence the flush.
    std::printf("ready\n");
    std::fflush(stdout);
    gtk_main();
    return 0;
}

// Runs the helper client as a child process for the lifetime of the object. The constructor blocks
// until the child reports or exits, so a test checks `ready` and needs no sleep.
class Offerer {
public:
    explicit Offerer(const std::string& html)
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        // The child replaces itself at once, since the forked copy must not go on using the
        // parent's GTK and X connection. If execl fails, _exit leaves without running the parent's
        // exit handlers.
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::execl(self_path, self_path, "--offer", html.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // The write end is closed in the parent by now, so a child that dies early gives end of
        // file and not an endless wait. Reading at most 15 bytes into a zeroed array of 16 keeps
        // the line terminated.
        char line[16] = {};
        ready = ::read(out[0], line, sizeof line - 1) > 0 && std::strcmp(line, "ready\n") == 0;
        ::close(out[0]);
    }
    ~Offerer()
    {
        // The pid stays -1 when the pipe or the fork failed, and kill(-1) would signal every
        // process the user may signal. Waiting reaps the child, so it has exited before the test
        // goes on.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Offerer(const Offerer&) = delete;
    Offerer& operator=(const Offerer&) = delete;

    bool ready = false;

private:
    pid_t m_pid = -1;
};

TEST(PasteAsNote, TheTrayItemSealsTheClipboardIntoTheQueue)
{
    // Would answer with a picture if asked; the test only needs its request count, which must stay
    // 0.
    capture_testing::ImageServer server([](const std::string&) {
        return capture_testing::ImageServer::response("200 OK", {"Content-Type: image/png"}, "png");
    });
    const std::string loopback_image = server.base() + "/on-this-machine.png";
    const std::string html = "<p>Hi</p><img src=\"" + std::string(data_png) + "\"><img src=\"" + loopback_image + "\">";
    Offerer offerer(html);
    ASSERT_TRUE(offerer.ready) << "the helper client owns the clipboard";

    Harness harness({grant("plugin:test|report", "main")});
    std::vector<json> events;
    bool page_ready = false;
    // The handler captures the locals below by reference, so they have to outlive every pump of
    // the main loop. One command serves two purposes: the suite "capture-ready" sets the flag, and
    // other reports add their results to the events.
    ASSERT_TRUE(harness.registry.define_plugin("plugin:test|report", shell::CommandMode::sync, shell::ReplyKind::json,
        shell::returning([&](shell::CommandContext& context) -> shell::CommandResponse {
            const json& args = context.call().args;
            if (args.value("suite", "") == "capture-ready")
                page_ready = true;
            else
                events.push_back(args.at("results"));
            return nullptr;
        })));

    // The queue, prepared for the signed-in account as the front end leaves it.
    capture_testing::StoreFixture queue;
    ASSERT_EQ(capture_testing::outcome(queue.store->prepare("u1")), "ok");
    // The application and the test share one store, so the test can read back what the click
    // queued.
    harness.state.manage(std::make_shared<capture::CaptureState>(queue.store));
    harness.state.manage(std::make_shared<ui_strings::UiStrings>());

    host_testing::FakeQuit quit;
    host_testing::FakeUrls urls;
    std::unique_ptr<host::HostServices> services;
    // The menu callback needs the services, and the services need the desktop. The callback
    // therefore holds a reference to the still empty pointer, which is filled before the main loop
    // can deliver a click.
    desktop::GtkDesktop desktop(shell::generated_app_config(), harness.handle, harness.web, harness.windows,
        [&](std::string_view id) { composition::on_menu_event(harness.handle, *services, id); });
    services = std::make_unique<host::HostServices>(host::HostServices{desktop, quit, urls});
    harness.state.manage(desktop.text_surfaces());

    harness.open_window("main", "capture-events.html");
    // The click must wait for this: an event sent before the page listens would be missed, and the
    // wait for the outcome would run out.
    ASSERT_TRUE(harness.run_until([&] { return page_ready; }, 30s)) << "the page listens";

    // The settings file lies in the harness's temporary directory, so the user's own settings play
    // no part.
    auto prefs =
        prefs::PrefsState::load(std::filesystem::path(harness.directory.path()) / "config" / "integration.json");
    harness.state.manage(prefs);
    ASSERT_TRUE(background::apply(desktop, prefs->get()));
    tray_testing::TrayWatcher watcher;
    ASSERT_TRUE(watcher.wait_for_item(10s)) << "the icon registers with the tray host";
    ASSERT_TRUE(watcher.click("Paste as Note"));
    ASSERT_TRUE(harness.run_until([&] { return !events.empty(); }, 30s)) << "the page hears the outcome";

    auto next = queue.store->next("u1", std::nullopt);
    // Two checks: the call succeeded, and it returned a capture and not an empty queue.
    ASSERT_TRUE(next && *next) << "a capture waits in the queue";
    const json& capture = **next;
    EXPECT_EQ(events.front(), (json{{"event", "capture-queued"}, {"payload", capture["id"]}}));
    EXPECT_EQ(capture["version"], 3);
    EXPECT_EQ(capture["text"], "Hi");
    // The embedded picture moves out of the HTML and leaves the reference qm-clip:0, while the
    // loopback address stays as it was. So two img tags give one stored image.
    EXPECT_EQ(capture["html"], "<p>Hi</p><img src=\"qm-clip:0\"><img src=\"" + loopback_image + "\">");
    EXPECT_EQ(capture["images"].size(), 1u);
    EXPECT_EQ(server.requests.load(), 0) << "nothing on this machine is fetched";
    // Takes the capture off the queue, so that the next call in the loop below returns that case's
    // own capture.
    ASSERT_EQ(capture_testing::outcome(queue.store->acknowledge("u1", capture["id"].get<std::string>())), "ok");

    // Empty pictures count as nothing: each clipboard below is saved with its text.
    struct Case {
        std::string name;
        std::string html;
        std::string stored_html;
        std::size_t images;
    };
    // The number in qm-clip counts stored pictures, not img tags: in the second case the empty
    // picture comes first, yet the good one gets 0 and not 1.
    const std::vector<Case> cases{
        {"an empty data: URL", "<p>Hi</p><img src=\"data:image/png;base64,\">", "<p>Hi</p><img src=\"\">", 0},
        {"a good picture beside an empty one",
            "<p>Hi</p><img src=\"data:image/png;base64,\"><img src=\"" + std::string(data_png) + "\">",
            "<p>Hi</p><img src=\"\"><img src=\"qm-clip:0\">", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the clipboard over from the first helper, which is still running, and is ended
        // with each round.
        Offerer owner(c.html);
        ASSERT_TRUE(owner.ready) << "the helper client owns the clipboard";
        // Cleared before the click, or the wait would end at once on the previous round's event.
        events.clear();
        ASSERT_TRUE(watcher.click("Paste as Note"));
        ASSERT_TRUE(harness.run_until([&] { return !events.empty(); }, 30s)) << "the page hears the outcome";
        auto queued = queue.store->next("u1", std::nullopt);
        ASSERT_TRUE(queued && *queued) << "a capture waits in the queue: " << events.front().dump();
        const json& saved = **queued;
        EXPECT_EQ(events.front(), (json{{"event", "capture-queued"}, {"payload", saved["id"]}}));
        EXPECT_EQ(saved["text"], "Hi");
        EXPECT_EQ(saved["html"], c.stored_html);
        // A capture without the "images" key counts as having none.
        EXPECT_EQ(saved.value("images", json::array()).size(), c.images);
        ASSERT_EQ(capture_testing::outcome(queue.store->acknowledge("u1", saved["id"].get<std::string>())), "ok");
    }
}

} // namespace

int main(int argc, char** argv)
{
    self_path = argv[0];
    // The helper branch comes before any test setup: the child only needs GTK and the display it
    // inherits, and starts no bus or tests.
    if (argc == 3 && std::strcmp(argv[1], "--offer") == 0)
        return gtk_init_check(&argc, &argv) != FALSE ? run_offerer(argv[2]) : 1;
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests works without a bus or a display. For a run, the allowed backends must be
    // set before gtk_init_check opens the display.
    if (!::testing::GTEST_FLAG(list_tests)) {
        // The tray host and the application under test meet on a bus of their own.
        tray_testing::start_private_session_bus();
        gdk_set_allowed_backends("x11");
        if (!gtk_init_check(&argc, &argv)) {
            std::fprintf(stderr, "these tests need an X display (run them under xvfb-run)\n");
            return 1;
        }
    }
    return RUN_ALL_TESTS();
}
