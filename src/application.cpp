#include "src/application.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <glib-unix.h>

#include "desktop/capture_toast.hpp"
#include "desktop/desktop.hpp"
#include "desktop/file_saving.hpp"
#include "desktop/glib_main_thread.hpp"
#include "desktop/page_painting.hpp"
#include "desktop/print_view.hpp"
#include "desktop/quick_note_window.hpp"
#include "desktop/shell_operations.hpp"
#include "desktop/sign_in_window.hpp"
#include "desktop/url_opener.hpp"
#include "desktop/window_backing.hpp"
#include "desktop/windows.hpp"
#include "http-bridge/build_settings.hpp"
#include "modules/app/background.hpp"
#include "modules/app/launch_reason.hpp"
#include "modules/app/open_urls.hpp"
#include "modules/app/privacy_overlay.hpp"
#include "modules/app/quit.hpp"
#include "modules/app/restart.hpp"
#include "modules/app/services.hpp"
#include "modules/http/http_commands.hpp"
#include "modules/ui_strings/ui_strings.hpp"
#include "modules/updater/updater_commands.hpp"
#include "modules/video/native_video.hpp"
#include "shell/core/dispatcher.hpp"
#include "src/commands.hpp"
#include "src/composition.hpp"

namespace application {
namespace {

[[noreturn]] void fatal(const std::string& message)
{
    std::fprintf(stderr, "fatal: %s\n", message.c_str());
    std::abort();
}

class GtkProcessControl final : public quit::ProcessControl {
public:
    explicit GtkProcessControl(shell::AppHandle& app)
        : m_app(app)
    {
    }
    void start_fallback(std::chrono::milliseconds delay, std::function<void()> job) override
    {
        try {
            std::thread([delay, job = std::move(job)] {
                std::this_thread::sleep_for(delay);
                job();
            }).detach();
        } catch (const std::system_error&) {
            fatal("failed to spawn thread");
        }
    }
    void post_to_main(std::function<void()> job) override { desktop::queue_on_main_loop(std::move(job)); }
    void wait(std::chrono::milliseconds delay) override { std::this_thread::sleep_for(delay); }
    void prepare_main_window_for_exit() override { privacy_overlay::prepare_window_for_exit(m_app); }
    // _exit, not exit: static destructors must not run while the pools' threads and WebKit are still alive.
    void exit_process(int status) override { _exit(status); }
    void restart_process(const std::filesystem::path& launcher, const std::vector<std::string>& arguments) override
    {
        restart::start_and_exit({launcher, arguments});
    }

private:
    shell::AppHandle& m_app;
};

// Everything that lives from the first launch event to the end of the process, in construction order.
struct Runtime {
    Runtime(const shell::AppContext& app_context, GtkApplication* gtk_application, RunOptions options,
        const shell::AppPaths& directories, shell::StateRegistry& state, shell::MainThread& main_thread,
        shell::Executors& executors, const shell::Result<shell::AppPaths>& paths)
        : context(app_context)
        , application(gtk_application)
        , web(web_settings(app_context, options, directories), app_context.authority, main_thread)
        , handle{state, web.events(), main_thread, executors, paths}
        , automation(options.automation)
    {
        // The commands that read files a page names check them against what the shell handed to the window.
        state.manage(web.path_grants());
    }

    static desktop::WebShellSettings web_settings(
        const shell::AppContext& app_context, RunOptions options, const shell::AppPaths& directories)
    {
        desktop::WebShellSettings settings;
        settings.config = app_context.config;
        settings.assets = app_context.assets;
        settings.data_directory = directories.data / "web";
        settings.cache_directory = directories.cache / "web";
        settings.automation = options.automation;
        // The running program's own file (in an install, the version's, not the launcher's that own_executable names).
        std::error_code unreadable;
        const auto program = std::filesystem::read_symlink("/proc/self/exe", unreadable);
        settings.web_extensions_directory =
            desktop::web_extensions_beside(unreadable ? std::filesystem::path() : program);
        // The page's service client talks to the origin the HTTP bridge reaches; in a development build that may be
        // the stand-in service named in the environment. A bad override stops the HTTP bridge's setup, not this.
        auto endpoint = http_bridge::resolve_service_endpoint(
            app_context.config->service_origin, http_bridge::build_dev_overrides, http_bridge::process_environment);
        settings.service_origin = endpoint ? endpoint->origin : std::string(app_context.config->service_origin);
        return settings;
    }

    const shell::AppContext& context;
    GtkApplication* application;
    desktop::WebShell web;
    shell::AppHandle handle;
    desktop::Windows windows;
    desktop::GtkDesktop desktop{*context.config, handle, web, windows,
        [this](std::string_view id) { composition::on_menu_event(handle, host, id); }};
    GtkProcessControl process{handle};
    quit::Flow quit{handle, process};
    open_urls::Handler urls{handle, desktop};
    host::HostServices host{desktop, quit, urls};
    shell::CommandRegistry registry{shell::command_table()};
    shell::Dispatcher dispatcher{registry, handle};
    desktop::Automation automation;
    std::shared_ptr<shell::SaveTargets> save_targets = std::make_shared<shell::SaveTargets>();
};

// A development build driven by automation may answer the save dialog itself, in the folder the environment
// names, so that end-to-end runs can save files without a person at the dialog.
std::optional<std::filesystem::path> automation_save_folder(desktop::Automation automation)
{
    if constexpr (http_bridge::build_dev_overrides == http_bridge::DevOverrides::accepted) {
        const char* folder = g_getenv("QUILLMARK_DEV_SAVE_FOLDER");
        if (automation == desktop::Automation::allowed && folder != nullptr && folder[0] == '/')
            return std::filesystem::path(folder);
    }
    return std::nullopt;
}

// The process-wide pieces that exist before GTK starts, and the runtime once it has. The pools are declared after
// the runtime so that, should this ever be destroyed, they are joined before what their jobs use goes.
struct App {
    const shell::AppContext& context;
    RunOptions options;
    shell::StateRegistry state;
    desktop::GlibMainThread main_thread;
    std::unique_ptr<Runtime> runtime;
    shell::Executors executors;
    shell::Result<shell::AppPaths> paths;
};

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* runtime = static_cast<Runtime*>(data);
    (void)composition::on_close_requested(runtime->handle, runtime->host, background::main_window);
    return TRUE;
}

void on_main_window_destroyed(GtkWidget*, gpointer)
{
    composition::on_window_destroyed(background::main_window);
}

void define_commands(Runtime& runtime)
{
    if (auto defined = commands::define_all(runtime.registry, runtime.host); !defined)
        fatal("cannot define the commands: " + defined.error().message);
    if (auto defined = desktop::define_shell_operations(runtime.registry,
            desktop::ShellOperationServices{*runtime.context.config, runtime.windows, runtime.web.listeners()});
        !defined)
        fatal("cannot define the shell operations: " + defined.error().message);
    if (auto defined = desktop::define_file_saving_operations(runtime.registry,
            desktop::FileSavingServices{
                runtime.windows, runtime.save_targets, automation_save_folder(runtime.automation)});
        !defined)
        fatal("cannot define the file saving operations: " + defined.error().message);
    runtime.web.set_router([&runtime](shell::CommandCall call, shell::Reply& reply) {
        return runtime.dispatcher.dispatch(std::move(call), reply);
    });
    runtime.web.set_hooks(desktop::WebShellHooks{
        .page_load_started =
            [&runtime](std::string_view label) {
                // A page that starts over keeps none of the requests and bodies the old page held.
                http_commands::drop_web_view(runtime.handle, label);
                composition::on_page_load_started(runtime.handle, label);
            },
        // A page (or an automation session ending) asking to close its window is a close request like any other.
        .close_requested =
            [&runtime](
                std::string_view label) { (void)composition::on_close_requested(runtime.handle, runtime.host, label); },
        .open_outside =
            [](std::string_view url) {
                if (auto opened = desktop::open_with_system(url, std::nullopt); !opened)
                    std::fprintf(stderr, "[navigation] %s\n", opened.error().message.c_str());
            },
        .text = [&runtime](std::string_view key) { return ui_strings::text(runtime.handle, key); },
    });
}

// The provider sign-in window's state. A development build pointed at the stand-in service also accepts the
// stand-in's provider, which answers on its second name ("localhost"), and trusts its authority in that window.
void register_sign_in(Runtime& runtime, const shell::AppPaths& directories)
{
    const shell::AppConfig& config = *runtime.context.config;
    oauth_session::SignInSettings settings = oauth_session::release_settings(config.identifier);
    desktop::SignInWindowSettings window{
        .callback_scheme = settings.callback_scheme,
        .data_directory = directories.data / "signin-web",
        .cache_directory = directories.cache / "signin-web",
        .title = std::string(config.product_name),
        .extra_ca_file = std::nullopt,
    };
    if constexpr (http_bridge::build_dev_overrides == http_bridge::DevOverrides::accepted) {
        auto endpoint = http_bridge::resolve_service_endpoint(
            config.service_origin, http_bridge::build_dev_overrides, http_bridge::process_environment);
        if (endpoint && http_bridge::process_environment(http_bridge::dev_origin_variable)) {
            settings.start_hosts.emplace_back("localhost");
            window.extra_ca_file = endpoint->extra_ca_file;
        }
    }
    runtime.handle.state.manage(std::make_shared<oauth_session::OAuthSession>(
        std::move(settings), std::make_shared<desktop::GtkSignInWindow>(std::move(window), runtime.windows)));
}

void create_main_window(Runtime& runtime)
{
    const shell::WindowDefinition& definition = *runtime.context.main_window;
    GtkWindow* window = desktop::create_window(definition, runtime.application);
    WebKitWebView* view = runtime.web.create_view(std::string(definition.label));
    // The menu bar goes above the page when the setup hook builds it.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    runtime.windows.add(
        std::string(definition.label), window, desktop::LogicalSize{definition.min_width, definition.min_height});
    desktop::watch_window_focus(window, std::string(definition.label), runtime.web.events());
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &runtime);
    g_signal_connect(window, "destroy", G_CALLBACK(on_main_window_destroyed), nullptr);
    runtime.handle.state.manage(std::make_shared<vibrancy::Backing>(
        vibrancy::Backing{std::make_shared<desktop::GtkWindowBacking>(window, view)}));
    runtime.handle.state.manage<print_note::Printer>(std::make_shared<desktop::GtkNotePrinter>(
        [&windows = runtime.windows] { return windows.find(std::string(background::main_window)); }));
    runtime.web.load_app_page(definition.label, definition.url);
    gtk_widget_show_all(GTK_WIDGET(window));
    if (!definition.visible)
        gtk_widget_hide(GTK_WIDGET(window));
}

gboolean on_exit_signal(gpointer data)
{
    auto* app = static_cast<App*>(data);
    if (app->runtime)
        (void)composition::on_run_event(
            app->runtime->handle, app->runtime->host, {composition::RunEventKind::exit_requested, {}});
    else
        _exit(0); // nothing has started that could hold unsaved work
    return G_SOURCE_CONTINUE;
}

void on_query_end(GtkApplication*, gpointer data)
{
    auto* app = static_cast<App*>(data);
    if (app->runtime)
        (void)composition::on_run_event(
            app->runtime->handle, app->runtime->host, {composition::RunEventKind::exit_requested, {}});
}

// The first launch event creates the main window and runs the setup hook; nothing runs before it.
void start(App& app, GtkApplication* application)
{
    if (!app.paths)
        fatal("cannot resolve the application directories: " + app.paths.error().message);
    app.runtime = std::make_unique<Runtime>(
        app.context, application, app.options, *app.paths, app.state, app.main_thread, app.executors, app.paths);
    Runtime& runtime = *app.runtime;
    define_commands(runtime);
    register_sign_in(runtime, *app.paths);
    // The HTTP bridge's state exists before any window, as a plug-in's state does.
    if (auto bridge = http_commands::setup(runtime.handle, *runtime.context.config); !bridge)
        fatal("cannot start the HTTP bridge: " + bridge.error().message);
    updater_commands::setup(runtime.handle, *runtime.context.config);
    // The video sessions exist, and the media path answers the main window, before its page loads.
    runtime.web.set_media_route(std::string(background::main_window), native_video::attach(runtime.handle));
    create_main_window(runtime);
    runtime.handle.state.manage(runtime.desktop.text_surfaces());
    runtime.handle.state.manage<capture_feedback::Toast>(desktop::make_capture_toast(
        runtime.handle, runtime.windows, std::string(runtime.context.config->product_name)));
    runtime.handle.state.manage<quick_note::Window>(std::make_shared<desktop::GtkQuickNoteWindow>(
        runtime.application, runtime.web, runtime.windows, [&runtime](std::string_view label) {
            (void)composition::on_close_requested(runtime.handle, runtime.host, label);
        }));
    if (auto set_up = composition::setup(runtime.handle, runtime.host); !set_up)
        fatal("start-up failed: " + set_up.error().message);
}

void on_activate(GtkApplication* application, gpointer data)
{
    auto* app = static_cast<App*>(data);
    if (!app->runtime) {
        const bool capture = app->options.new_note_from_selection;
        launch_reason::observe_launch(
            capture ? launch_reason::LaunchEvent::capture_request : launch_reason::LaunchEvent::activate);
        start(*app, application);
        if (capture)
            g_action_group_activate_action(
                G_ACTION_GROUP(application), std::string(services::action_name).c_str(), nullptr);
        return;
    }
    // Launched again while running.
    (void)composition::on_run_event(app->runtime->handle, app->runtime->host, {composition::RunEventKind::reopen, {}});
}

// Addresses that came with the first launch, held until the tray icon just made is shown by the desktop's tray
// host (it answers over D-Bus a moment later) or a short wait has passed: a launch made to capture files hides the
// main window only where the tray can bring it back, and minimises it otherwise.
struct FirstOpen {
    App* app;
    composition::RunEvent event;
    int waits_left;
};
constexpr guint tray_wait_step_ms = 50;
constexpr int tray_wait_steps = 40;

gboolean deliver_first_open(gpointer data)
{
    auto* pending = static_cast<FirstOpen*>(data);
    host::TrayIcon& tray = pending->app->runtime->desktop.tray();
    if (tray.exists() && !tray.shown_by_host() && pending->waits_left-- > 0)
        return G_SOURCE_CONTINUE;
    (void)composition::on_run_event(pending->app->runtime->handle, pending->app->runtime->host, pending->event);
    delete pending;
    return G_SOURCE_REMOVE;
}

void on_open(GtkApplication* application, GFile** files, gint count, const gchar*, gpointer data)
{
    auto* app = static_cast<App*>(data);
    composition::RunEvent event{composition::RunEventKind::urls_opened, {}};
    for (gint i = 0; i < count; ++i) {
        g_autofree gchar* uri = g_file_get_uri(files[i]);
        event.urls.emplace_back(uri);
    }
    if (!app->runtime) {
        launch_reason::observe_launch(launch_reason::LaunchEvent::open_files);
        start(*app, application);
        // Only files wait for the tray (a capture start keeps the window out of sight); a note link goes at once.
        const bool has_files = std::any_of(
            event.urls.begin(), event.urls.end(), [](const std::string& url) { return url.starts_with("file:"); });
        auto* pending = new FirstOpen{app, std::move(event), has_files ? tray_wait_steps : 0};
        if (deliver_first_open(pending) == G_SOURCE_CONTINUE)
            g_timeout_add(tray_wait_step_ms, deliver_first_open, pending);
        return;
    }
    (void)composition::on_run_event(app->runtime->handle, app->runtime->host, event);
}

void on_shutdown(GtkApplication*, gpointer data)
{
    auto* app = static_cast<App*>(data);
    if (!app->runtime)
        return;
    // The event loop ended by itself: plug-ins see the exit first, then the host's own hook ends the process.
    http_commands::save_cookie_jar_at_exit(app->runtime->handle);
    (void)composition::on_run_event(app->runtime->handle, app->runtime->host, {composition::RunEventKind::exit, {}});
}

} // namespace

int run_application(const shell::AppContext& context, RunOptions options, int argc, char** argv)
{
    desktop::choose_page_painting();
    App app{context, options, {}, {}, nullptr, {}, shell::resolve_app_paths(context.config->identifier)};
    const std::string identifier(context.config->identifier);
    // An automation session starts its own instance, even beside a running one.
    const auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN |
        (options.automation == desktop::Automation::allowed ? G_APPLICATION_NON_UNIQUE : 0));
    g_autoptr(GtkApplication) application = gtk_application_new(identifier.c_str(), flags);
    g_object_set(application, "register-session", TRUE, nullptr);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), &app);
    g_signal_connect(application, "open", G_CALLBACK(on_open), &app);
    g_signal_connect(application, "query-end", G_CALLBACK(on_query_end), &app);
    g_signal_connect(application, "shutdown", G_CALLBACK(on_shutdown), &app);
    if (options.new_note_from_selection) {
        // The request goes to the running instance when there is one; this process then ends.
        g_autoptr(GError) error = nullptr;
        if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
            std::fprintf(stderr, "cannot reach the running application: %s\n", error->message);
            return 1;
        }
        if (g_application_get_is_remote(G_APPLICATION(application))) {
            g_action_group_activate_action(
                G_ACTION_GROUP(application), std::string(services::action_name).c_str(), nullptr);
            if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application)))
                (void)g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            return 0;
        }
    }
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        g_unix_signal_add(signal, on_exit_signal, &app);
    return g_application_run(G_APPLICATION(application), argc, argv);
}

} // namespace application
