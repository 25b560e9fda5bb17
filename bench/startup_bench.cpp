// Start-up benchmark: launches the application and a bare WebKitGTK window showing the same embedded page, each as
// a fresh process with fresh data directories, taking turns, and times each from the launch to the page's first
// paint and to the answer of its first command (the page is then interactive). The bare window is this program run
// with "--bare": one window, one web view, the app scheme serving the embedded files and answering every command
// with null at once, and nothing else. The times come from a probe preloaded into both (startup_probe.cpp), so
// neither program is changed for the measurement. Prints medians, their ratio, and the sizes of the executable and
// of the embedded front end. Then the application to its sign-in screen against WebKitGTK's own MiniBrowser showing
// a small page, each to the moment its screen is painted, with the resident memory of the host and its web process
// a second later: min / median / max and the ratios against the goals (start-up at most 1.3x, memory at most
// 1.2x). Never fails on a figure.
//
// Needs a display and a session bus of its own (the application is single-instance on the bus):
//   dbus-run-session -- xvfb-run -a build/test/bench/qm_startup_bench build/test/src/quillmark [rounds]
// QM_MINIBROWSER names MiniBrowser when it is not at WebKitGTK's usual place.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <webkit2/webkit2.h>

#include "shell/core/app_config.hpp"
#include "shell/core/assets.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int default_rounds = 5;
constexpr auto launch_limit = std::chrono::seconds(60);
// Memory is read this long after the screen was painted, once the start-up's own work has settled.
constexpr auto memory_settle = std::chrono::seconds(1);
constexpr const char* minibrowser_path = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
// What each side waits for: the application's sign-in screen, the small page's heading.
constexpr const char* sign_in_selector = ".signin";
constexpr const char* small_page_selector = "#small-page";
constexpr const char* small_page = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Small page</title></head>
<body><h1 id="small-page">A small page</h1><p>Some text to lay out and paint.</p></body></html>
)html";
constexpr int bare_width = 440;
constexpr int bare_height = 580;
constexpr const char* ipc_prefix = "/__ipc/";
constexpr const char* bare_host_object_script = R"js(Object.defineProperty(window, '__quillmark', {
  value: Object.freeze({ windowLabel: 'main', setReceiver() {}, deliver() {} }),
});)js";

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "[startup_bench] %s\n", what.c_str());
    std::exit(1);
}

// ---- the bare window ----

using Body = std::vector<std::uint8_t>;

void respond(WebKitURISchemeRequest* request, int status, const char* type, Body body)
{
    // GLib owns the bytes from here; the destroy notify is the vector's one owner.
    auto owned = std::make_unique<Body>(std::move(body));
    const void* data = owned->data();
    const gsize size = owned->size();
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
        data, size, [](gpointer vector) { std::unique_ptr<Body>(static_cast<Body*>(vector)); }, owned.release());
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type);
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
}

void serve(WebKitURISchemeRequest* request, gpointer)
{
    const std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path.starts_with(ipc_prefix)) {
        respond(request, 200, "application/json", {'n', 'u', 'l', 'l'});
        return;
    }
    auto asset =
        shell::get_asset(shell::embedded_assets(), path, shell::generated_app_config().content_security_policy);
    if (!asset) {
        respond(request, 404, "text/plain", {});
        return;
    }
    respond(request, 200, asset->mime_type.c_str(), std::move(asset->bytes));
}

int run_bare(int argc, char** argv)
{
    if (gtk_init_check(&argc, &argv) == FALSE)
        die("the bare window needs a display");
    const shell::AppConfig& config = shell::generated_app_config();
    const std::string scheme(config.app_scheme);
    WebKitWebContext* context = webkit_web_context_get_default();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), bare_width, bare_height);
    // The page learns its window from this object, as the application's views give it; as the main window it
    // then calls its first command at start.
    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    g_autoptr(WebKitUserScript) host_object = webkit_user_script_new(bare_host_object_script,
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, host_object);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    const std::string uri = std::string(config.app_origin) + "/";
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    gtk_main();
    return 0;
}

// ---- launching and timing ----

struct Launch {
    std::optional<double> paint_ms;
    std::optional<double> command_ms;
    std::optional<double> ready_ms; // the awaited screen painted (with a selector)
    std::optional<double> resident_mib; // host and web processes, read after memory_settle
};

// What a launch waits for: paint and first command, or (with a selector) the screen it names.
struct Awaited {
    std::optional<std::string> selector;
};

// The parent of a process and its short name, from /proc/<pid>/stat.
std::optional<std::pair<pid_t, std::string>> parent_and_name(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return std::nullopt;
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > text.size())
        return std::nullopt;
    const std::string name = text.substr(open + 1, close - open - 1);
    return std::pair{static_cast<pid_t>(std::atoi(text.c_str() + close + 4)), name};
}

double resident_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::atof(line.c_str() + 6);
    return 0;
}

// Resident memory of the launched process and of the WebKit web processes below it, in MiB.
double host_and_web_mib(pid_t host)
{
    double kib = resident_kib(host);
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const pid_t pid = std::atoi(name.c_str());
        const auto self = parent_and_name(pid);
        if (!self || !self->second.starts_with("WebKitWebProces"))
            continue;
        // A web process of this launch has the host among its ancestors (it may sit below a sandbox helper).
        for (pid_t up = self->first; up > 1;) {
            if (up == host) {
                kib += resident_kib(pid);
                break;
            }
            const auto parent = parent_and_name(up);
            if (!parent)
                break;
            up = parent->first;
        }
    }
    return kib / 1024.0;
}

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One launch with its own data directories; ends the process once the awaited moments were seen (or the limit
// passed).
Launch launch(const std::vector<std::string>& command, const std::string& probe_library, const Awaited& awaited = {})
{
    std::string home_pattern = (fs::temp_directory_path() / "qm-startup-XXXXXX").string();
    if (!::mkdtemp(home_pattern.data()))
        die("cannot make a temporary directory");
    const fs::path home = home_pattern;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        die("cannot make a pipe");
    const int child_end = ::dup(pipe_fds[1]); // without O_CLOEXEC: the child keeps it
    ::close(pipe_fds[1]);

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("XDG_DATA_HOME=") && !text.starts_with("XDG_CONFIG_HOME=") &&
            !text.starts_with("XDG_CACHE_HOME=") && !text.starts_with("XDG_STATE_HOME=") &&
            !text.starts_with("LD_PRELOAD=") && !text.starts_with("QM_STARTUP_PROBE_SELECTOR="))
            environment.emplace_back(text);
    }
    for (const char* name : {"data", "config", "cache", "state"})
        fs::create_directories(home / name);
    environment.push_back("XDG_DATA_HOME=" + (home / "data").string());
    environment.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    environment.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    environment.push_back("XDG_STATE_HOME=" + (home / "state").string());
    environment.push_back("LD_PRELOAD=" + probe_library);
    environment.push_back("QM_STARTUP_PROBE_FD=" + std::to_string(child_end));
    if (awaited.selector)
        environment.push_back("QM_STARTUP_PROBE_SELECTOR=" + *awaited.selector);
    std::vector<char*> env_pointers;
    for (std::string& entry : environment)
        env_pointers.push_back(entry.data());
    env_pointers.push_back(nullptr);
    std::vector<std::string> arguments = command;
    std::vector<char*> arg_pointers;
    for (std::string& argument : arguments)
        arg_pointers.push_back(argument.data());
    arg_pointers.push_back(nullptr);

    const auto start = Clock::now();
    pid_t child = 0;
    if (::posix_spawn(&child, arg_pointers[0], nullptr, nullptr, arg_pointers.data(), env_pointers.data()) != 0)
        die("cannot start " + command.front());
    ::close(child_end);

    Launch result;
    std::string pending;
    const auto waiting = [&] { return awaited.selector ? !result.ready_ms : !result.paint_ms || !result.command_ms; };
    while (waiting() && Clock::now() - start < launch_limit) {
        pollfd watched{pipe_fds[0], POLLIN, 0};
        if (::poll(&watched, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break; // the program ended
        const double at = ms_since(start);
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line == "paint" && !result.paint_ms)
                result.paint_ms = at;
            if (line == "command" && !result.command_ms)
                result.command_ms = at;
            if (line == "ready" && !result.ready_ms)
                result.ready_ms = at;
        }
    }
    if (result.ready_ms) {
        std::this_thread::sleep_for(memory_settle);
        result.resident_mib = host_and_web_mib(child);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipe_fds[0]);
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return result;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Side {
    std::vector<double> paint;
    std::vector<double> command;
    std::vector<double> interactive; // the later of the two
    int incomplete = 0;
};

void record(Side& side, const Launch& result)
{
    if (result.paint_ms && result.command_ms) {
        side.paint.push_back(*result.paint_ms);
        side.command.push_back(*result.command_ms);
        side.interactive.push_back(std::max(*result.paint_ms, *result.command_ms));
    } else {
        ++side.incomplete;
    }
}

// A screen and its memory, over the rounds of one side.
struct Screen {
    std::vector<double> ready;
    std::vector<double> resident;
    int incomplete = 0;
};

void record(Screen& side, const Launch& result)
{
    if (result.ready_ms && result.resident_mib) {
        side.ready.push_back(*result.ready_ms);
        side.resident.push_back(*result.resident_mib);
    } else {
        ++side.incomplete;
    }
}

void print_spread(const char* title, const std::vector<double>& app, const std::vector<double>& baseline, double goal)
{
    const auto [app_min, app_max] = std::minmax_element(app.begin(), app.end());
    const auto [base_min, base_max] = std::minmax_element(baseline.begin(), baseline.end());
    std::printf("%-30s %8.1f %8.1f %8.1f   %8.1f %8.1f %8.1f   %6.2f (goal at most %.1f)\n", title, *app_min,
        median(app), *app_max, *base_min, median(baseline), *base_max, median(app) / median(baseline), goal);
}

std::uintmax_t size_of(const fs::path& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string_view(argv[1]) == "--bare")
        return run_bare(argc, argv);
    if (argc < 2)
        die("usage: qm_startup_bench <path of the quillmark executable> [rounds]");
    const fs::path application = fs::absolute(argv[1]);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : default_rounds;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string probe = (fs::path(self).parent_path() / QM_STARTUP_PROBE_NAME).string();
    if (!fs::exists(application) || !fs::exists(probe))
        die("the application or the probe library is missing");

    Side app;
    Side bare;
    // A first launch of each warms the page cache for the executable and the libraries; it is not counted.
    (void)launch({application.string()}, probe);
    (void)launch({self, "--bare"}, probe);
    for (int round = 0; round < rounds; ++round) {
        // The sides take turns going first.
        if (round % 2 == 0) {
            record(app, launch({application.string()}, probe));
            record(bare, launch({self, "--bare"}, probe));
        } else {
            record(bare, launch({self, "--bare"}, probe));
            record(app, launch({application.string()}, probe));
        }
    }
    if (app.paint.empty() || bare.paint.empty())
        die("no launch reached an interactive page");

    std::uintmax_t compressed = 0;
    std::uintmax_t original = 0;
    for (const shell::EmbeddedFile& file : shell::embedded_assets().files) {
        compressed += file.compressed.size();
        original += file.size;
    }

    std::printf("startup_bench: %d launches each, medians in milliseconds from the launch\n", rounds);
    std::printf("%-28s %12s %12s %8s\n", "", "application", "bare view", "ratio");
    std::printf("%-28s %12.1f %12.1f %8.2f\n", "first paint", median(app.paint), median(bare.paint),
        median(app.paint) / median(bare.paint));
    std::printf("%-28s %12.1f %12.1f %8.2f\n", "first command answered", median(app.command), median(bare.command),
        median(app.command) / median(bare.command));
    std::printf("%-28s %12.1f %12.1f %8.2f\n", "interactive (both)", median(app.interactive), median(bare.interactive),
        median(app.interactive) / median(bare.interactive));
    if (app.incomplete + bare.incomplete > 0)
        std::printf(
            "launches that never became interactive: application %d, bare view %d\n", app.incomplete, bare.incomplete);
    std::printf("executable: %ju bytes; embedded front end: %zu files, %ju bytes, %ju bytes compressed\n",
        size_of(application), shell::embedded_assets().files.size(), original, compressed);

    // The sign-in screen against MiniBrowser showing a small page.
    const char* minibrowser_override = std::getenv("QM_MINIBROWSER");
    const fs::path minibrowser = minibrowser_override != nullptr ? minibrowser_override : minibrowser_path;
    if (!fs::exists(minibrowser)) {
        std::printf("MiniBrowser is not installed (%s): no comparison against it\n", minibrowser.c_str());
        return 0;
    }
    const fs::path page = fs::temp_directory_path() / "qm-startup-small-page.html";
    std::ofstream(page) << small_page;
    const std::string page_uri = "file://" + page.string();
    const Awaited sign_in{sign_in_selector};
    const Awaited small{small_page_selector};
    Screen app_screen;
    Screen browser_screen;
    (void)launch({minibrowser.string(), page_uri}, probe, small);
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            record(app_screen, launch({application.string()}, probe, sign_in));
            record(browser_screen, launch({minibrowser.string(), page_uri}, probe, small));
        } else {
            record(browser_screen, launch({minibrowser.string(), page_uri}, probe, small));
            record(app_screen, launch({application.string()}, probe, sign_in));
        }
    }
    std::error_code ignored;
    fs::remove(page, ignored);
    if (app_screen.ready.empty() || browser_screen.ready.empty()) {
        std::printf("no launch reached its screen (application %d, MiniBrowser %d failed)\n", app_screen.incomplete,
            browser_screen.incomplete);
        return 0;
    }
    std::printf(
        "\nsign-in screen against MiniBrowser on a small page, %d launches each (min / median / max)\n", rounds);
    std::printf("%-30s %26s   %26s   %6s\n", "", "application", "MiniBrowser", "ratio");
    print_spread("painted, ms from the launch", app_screen.ready, browser_screen.ready, 1.3);
    print_spread("host + web process, MiB", app_screen.resident, browser_screen.resident, 1.2);
    if (app_screen.incomplete + browser_screen.incomplete > 0)
        std::printf("launches that never showed their screen: application %d, MiniBrowser %d\n", app_screen.incomplete,
            browser_screen.incomplete);
    return 0;
}
