/*
 * Builds the fixture the GUI tests drive: a web shell on embedded test pages, with the
 * application's commands registered beside the ones a test adds. A call from a page goes through
 * the router to the dispatcher, which works on the same registry and state that the test fills
 * through the harness. Grants are fixed at construction, while test commands can be defined
 * afterwards. Pages make progress only while the GLib main loop is pumped, so a test opens a
 * window and then waits on a condition.
 */
#include "src/tests/gui/gui_harness.hpp"

#include <cstdio>
#include <cstdlib>

#include "desktop/shell_operations.hpp"
#include "shell/core/app_config.hpp"
#include "src/commands.hpp"

namespace gui_testing {
namespace {

desktop::WebShellSettings settings_for(const std::filesystem::path& directory, std::vector<std::string> extra_origins,
    const shell::AppConfig* config, ReplyExtension extension)
{
    desktop::WebShellSettings settings;
    // A null config falls back to the generated one. A config passed in reaches only these
    // settings; the grants and shell operations still use the generated one.
    settings.config = config != nullptr ? config : &shell::generated_app_config();
    settings.assets = &gui_test_page::embedded_assets();
    settings.data_directory = directory / "data";
    settings.cache_directory = directory / "cache";
    settings.console = desktop::ConsoleMessages::to_stdout;
    settings.dangerous_test_only_extra_origins = std::move(extra_origins);
    if (extension == ReplyExtension::loaded)
        settings.web_extensions_directory = QM_BUILD_WEB_EXTENSIONS_DIR;
    return settings;
}

// The application's own grants (commands and shell operations) plus the test's.
std::vector<shell::GrantRule> rules_with(std::vector<shell::GrantRule> extra)
{
    const shell::AppConfig& config = shell::generated_app_config();
    std::vector<shell::GrantRule> rules = shell::application_grant_rules(config);
    for (auto& rule : shell::shell_operation_grant_rules(config))
        rules.push_back(std::move(rule));
    for (auto& rule : extra)
        rules.push_back(std::move(rule));
    return rules;
}

} // namespace

TempDir::TempDir()
{
    // mkdtemp overwrites the X's in place, so the template has to be a writable array and not a
    // string literal.
    char name[] = "/tmp/qm-gui-XXXXXX";
    m_path = ::mkdtemp(name);
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

shell::GrantRule grant(std::string command, std::string window)
{
    return {.command = std::move(command), .window_label = std::move(window), .permission = "test"};
}

Harness::Harness(std::vector<shell::GrantRule> extra_rules, std::vector<std::string> dangerous_test_only_extra_origins,
    const shell::AppConfig* config, ReplyExtension extension)
    : authority(std::string(shell::generated_app_config().app_origin), rules_with(std::move(extra_rules)))
    , web(settings_for(directory.path(), std::move(dangerous_test_only_extra_origins), config, extension), authority,
          main_thread)
{
    // The second step runs only if the first succeeded, and an error from either ends the process,
    // so no test runs on a half-filled registry.
    auto defined = commands::define_all(registry, host.services);
    if (defined)
        defined = desktop::define_shell_operations(
            registry, desktop::ShellOperationServices{shell::generated_app_config(), windows, web.listeners()});
    if (!defined) {
        std::fprintf(stderr, "cannot define the commands: %s\n", defined.error().message.c_str());
        std::abort();
    }
    state.manage(web.path_grants());
    // Set in the body because the dispatcher is declared after the web shell and does not exist
    // yet when that is built.
    web.set_router(
        [this](shell::CommandCall call, shell::Reply& reply) { return dispatcher.dispatch(std::move(call), reply); });
    web.set_hooks(desktop::WebShellHooks{
        .page_load_started = [this](std::string_view label) { page_loads.emplace_back(label); },
        .close_requested = nullptr,
        .open_outside = nullptr,
        .text = nullptr,
    });
}

Harness::~Harness()
{
    // The body runs before the members are destroyed, so the web shell is still alive while its
    // views go.
    for (GtkWindow* window : opened)
        gtk_widget_destroy(GTK_WIDGET(window));
    // Let WebKit finish with the views before the shell goes.
    while (g_main_context_iteration(nullptr, FALSE)) { }
}

GtkWindow* Harness::open_window(const std::string& label, const std::string& page)
{
    // A copy of the first configured window, so changing the label leaves the shared configuration
    // untouched.
    shell::WindowDefinition definition = *shell::generated_app_config().windows.data();
    definition.label = label;
    GtkWindow* window = desktop::create_window(definition, nullptr);
    WebKitWebView* view = web.create_view(label);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    windows.add(label, window, desktop::LogicalSize{definition.min_width, definition.min_height});
    gtk_widget_show_all(GTK_WIDGET(window));
    web.load_app_page(label, page);
    opened.push_back(window);
    return window;
}

bool Harness::run_until(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Wakes the loop now and then, so the limit is noticed even when nothing else happens.
    const guint tick = g_timeout_add(
        50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // TRUE blocks until a source is ready; the 50 ms tick bounds that wait, so the limit is
    // overrun by about one tick plus the running callback.
    while (!done() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

} // namespace gui_testing
