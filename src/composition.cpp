/*
 * Builds the application's managed state at start-up and routes the shell's later hooks. The hooks
 * fetch what setup registered by its type: a page load looks up the video sessions and the vault,
 * a close request the preferences. Each lookup tolerates a missing entry, so a hook that runs
 * before setup has finished does less instead of failing. The hooks choose by window label, menu
 * id or event kind and hand the work to the desktop, the quit flow, the URL handler or the page.
 */
#include "src/composition.hpp"

#include <cstdio>
#include <system_error>

#include "modules/app/background.hpp"
#include "modules/app/open_urls.hpp"
#include "modules/app/privacy_overlay.hpp"
#include "modules/app/services.hpp"
#include "modules/capture/capture.hpp"
#include "modules/prefs/integration_prefs.hpp"
#include "modules/ui_strings/ui_strings.hpp"
#include "modules/vault/desktop_vault.hpp"
#include "modules/vault/vault_platform.hpp"
#include "modules/video/native_video.hpp"
#include "modules/video/video_http_client.hpp"

namespace composition {
namespace {

shell::Result<shell::AppPaths> app_paths(const shell::AppHandle& app)
{
    if (!app.paths)
        return shell::fail("cannot resolve the application directories: " + app.paths.error().message);
    return *app.paths;
}

} // namespace

shell::Result<void> setup(shell::AppHandle& app, host::HostServices& host)
{
    auto paths = app_paths(app);
    if (!paths)
        return tl::unexpected(paths.error());
    auto vault_state = std::make_shared<vault::DesktopVaultState>(paths->local_data / vault_directory_name);
    // The job runner keeps a reference to the blocking executor, not a copy, so the executor must
    // outlive the vault state that holds this callback.
    vault_state->set_checkpoints([&blocking = app.executors.blocking](auto job) { blocking.spawn(std::move(job)); });
    app.state.manage(std::move(vault_state));

    app.state.manage(std::make_shared<ui_strings::UiStrings>());

    const auto capture_directory = paths->local_data / capture_directory_name;
    std::error_code error;
    std::filesystem::create_directories(capture_directory, error);
    if (error)
        return shell::fail("cannot create " + capture_directory.string() + ": " + error.message());
    // An entry that already exists need not show up in the error code above, so the kind of the
    // entry is checked as well.
    if (!std::filesystem::is_directory(capture_directory))
        return shell::fail("cannot create " + capture_directory.string() + ": a file is in the way");
    // The queue's content is encrypted; a directory that cannot be made private does not stop start-up.
    (void)vault_platform::protect_directory(capture_directory);
    app.state.manage(std::make_shared<capture::CaptureState>(capture_directory));

    app.state.manage(std::make_shared<open_urls::PendingDeepLink>());

    auto prefs = prefs::PrefsState::load(paths->config / prefs::integration_file_name);
    // A refused shortcut, for example, is only logged: the preferences are still registered below
    // and start-up goes on.
    if (auto applied = background::apply(host.desktop, prefs->get()); !applied)
        std::fprintf(stderr, "background integration: %s\n", applied.error().message.c_str());
    app.state.manage(prefs);

    if (auto menu = host.desktop.install_menu_bar(); !menu)
        return shell::fail("cannot install the menu bar: " + menu.error().message);

    host.desktop.register_privacy_overlay();
    services::register_action(app, host.desktop);
    host.desktop.register_reminders();

    // Needs the HTTP bridge to be set up on app beforehand; otherwise start-up fails here, with
    // all the state above already registered.
    if (auto client = native_video::setup_http_client(app); !client)
        return client;
    return {};
}

void on_menu_event(shell::AppHandle& app, host::HostServices& host, std::string_view item_id)
{
    // Tray items are consumed first, so they never reach the page as menu actions. An id that
    // matches neither this nor "quit" is emitted unchanged, even an unknown one.
    if (background::handle_menu(app, host, item_id))
        return;
    if (item_id == "quit") {
        host.quit.request();
        return;
    }
    (void)app.events.emit(shell::events::menu_action, std::string(item_id), shell::EventTarget::all_webviews());
}

void on_page_load_started(shell::AppHandle& app, std::string_view window_label)
{
    if (window_label != background::main_window)
        return;
    if (auto sessions = app.state.try_get<native_video::NativeVideoSessions>())
        sessions->clear();
    if (auto vault = app.state.try_get<vault::DesktopVaultState>())
        vault->close();
}

CloseDecision on_close_requested(shell::AppHandle& app, host::HostServices& host, std::string_view window_label)
{
    if (window_label == "quick-note") {
        (void)host.desktop.post_hide(window_label);
        return CloseDecision::prevent;
    }
    // Without registered preferences the main window takes the quit path, as if the setting were
    // off.
    auto prefs = app.state.try_get<prefs::PrefsState>();
    if (prefs && prefs->get().keep_in_menu_bar)
        background::hide_main_window(app, host.desktop);
    else
        host.quit.request();
    return CloseDecision::prevent;
}

void on_window_destroyed(std::string_view window_label)
{
    if (window_label == background::main_window)
        privacy_overlay::SHUTTING_DOWN.store(true);
}

bool on_run_event(shell::AppHandle& app, host::HostServices& host, const RunEvent& event)
{
    // Only exit_requested returns true: the loop has to keep running while the page is asked to
    // save.
    switch (event.kind) {
    case RunEventKind::exit:
        host.quit.terminate_process();
        return false;
    case RunEventKind::exit_requested:
        host.quit.request();
        return true;
    case RunEventKind::urls_opened:
        host.urls.handle(event.urls);
        return false;
    case RunEventKind::reopen:
        background::show_main_window(app, host.desktop);
        return false;
    }
    return false;
}

} // namespace composition
