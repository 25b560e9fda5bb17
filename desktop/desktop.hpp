#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/global_shortcuts.hpp"
#include "desktop/tray.hpp"
#include "desktop/web_shell.hpp"
#include "desktop/windows.hpp"
#include "modules/app/autostart.hpp"
#include "modules/host/host.hpp"
#include "modules/menu/menu.hpp"
#include "modules/ui_strings/ui_strings.hpp"
#include "shell/core/app_config.hpp"
#include "shell/core/app_handle.hpp"

namespace desktop {

// The GTK clipboards (CLIPBOARD and PRIMARY), read with asynchronous requests.
class GtkClipboardAccess final : public host::ClipboardAccess {
public:
    void read(Selection selection, std::function<void(rich_clip::Snapshot)> done) override;
    [[nodiscard]] std::optional<rich_clip::Bytes> image_to_png(
        std::string_view mime, const rich_clip::Bytes& data) override;
};

// The desktop services of the start-up logic and the hooks, on GTK: the windows, the menu bar, the tray icon, the
// global quick-note shortcut, launch at login, the privacy cover, the "new note from selection" action and the
// reminders' notifications.
class GtkDesktop final : public host::DesktopIntegration {
public:
    // `menu_clicked` receives the id of every item of our own, from the menu bar and the tray menu.
    GtkDesktop(const shell::AppConfig& config, shell::AppHandle& app, WebShell& web, Windows& windows,
        std::function<void(std::string_view id)> menu_clicked);

    [[nodiscard]] host::TrayIcon& tray() override { return *m_tray; }
    [[nodiscard]] host::GlobalShortcuts& shortcuts() override { return m_shortcuts; }
    [[nodiscard]] host::LaunchAtLogin& launch_at_login() override { return m_autostart; }
    [[nodiscard]] host::ClipboardAccess* clipboard() override { return &m_clipboard; }
    // Builds the menu bar into the top of the main window's box.
    [[nodiscard]] shell::Result<void> install_menu_bar() override;
    // Puts the main window's content under the privacy cover and reports its focus changes to the cover.
    void register_privacy_overlay() override;
    // Adds the application action "new-note-from-selection" (exported on the session bus by GtkApplication).
    void register_services_provider() override;
    // Starts the reminders: libnotify, the schedule read from its file, and the check of each minute.
    void register_reminders() override;

    [[nodiscard]] bool window_exists(std::string_view label) override;
    [[nodiscard]] shell::Result<void> post_hide(std::string_view label) override;
    [[nodiscard]] shell::Result<void> post_minimise(std::string_view label) override;
    [[nodiscard]] shell::Result<void> post_show(std::string_view label) override;
    [[nodiscard]] shell::Result<void> post_unminimise(std::string_view label) override;
    [[nodiscard]] shell::Result<void> post_focus(std::string_view label) override;

    // The surfaces that show pushed texts (the tray menu, the quick-note title); registered as managed state by the
    // shell.
    [[nodiscard]] std::shared_ptr<ui_strings::NativeTextSurfaces> text_surfaces();

private:
    void run_standard(menu::Standard kind);
    static void on_new_note_from_selection(GSimpleAction* action, GVariant* parameter, gpointer self);

    const shell::AppConfig& m_config;
    shell::AppHandle& m_app;
    WebShell& m_web;
    Windows& m_windows; // outlives the desktop and the messages it posts
    std::function<void(std::string_view)> m_menu_clicked;
    std::shared_ptr<GtkTray> m_tray;
    KeybinderShortcuts m_shortcuts;
    autostart::XdgAutostart m_autostart;
    GtkClipboardAccess m_clipboard;
};

// The box under the main window's title bar (inside the privacy cover's overlay): the menu bar above the web view.
[[nodiscard]] GtkBox* main_window_box(GtkWindow* window);

// The executable's absolute path (/proc/self/exe), or an empty path when it cannot be read.
[[nodiscard]] std::filesystem::path own_executable();

} // namespace desktop
