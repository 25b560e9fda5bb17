#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/capture/rich_clip.hpp"
#include "modules/prefs/integration_prefs.hpp"
#include "shell/core/result.hpp"

namespace host {

// The seams between the host's start-up logic and the desktop it runs on. The GTK shell implements them; tests
// and the display-free build use stand-ins. Each method is called on the main thread.

// The tray icon "quillmark" with its menu.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    [[nodiscard]] virtual bool exists() = 0;
    // Creates the icon with its image, title and a menu from background::tray_menu.
    [[nodiscard]] virtual shell::Result<void> create() = 0;
    virtual void remove() = 0;
    // Whether a tray host shows the icon; without one the icon is not a way back to a hidden window.
    [[nodiscard]] virtual bool shown_by_host() = 0;
};

// The system-wide keyboard shortcut service. It holds at most the one quick-note shortcut.
class GlobalShortcuts {
public:
    virtual ~GlobalShortcuts() = default;
    [[nodiscard]] virtual shell::Result<void> unregister_all() = 0;
    // Registers a GTK accelerator ("<Control><Alt>n"); fails when the combination cannot be taken.
    [[nodiscard]] virtual shell::Result<void> register_accelerator(const std::string& accelerator) = 0;
};

// Starting the application when the user logs in.
class LaunchAtLogin {
public:
    virtual ~LaunchAtLogin() = default;
    [[nodiscard]] virtual shell::Result<void> set_enabled(bool enabled) = 0;
    [[nodiscard]] virtual shell::Result<bool> enabled() = 0;
};

// The desktop's clipboards, read without blocking the event loop.
class ClipboardAccess {
public:
    enum class Selection {
        clipboard, // what the user copied
        primary, // what the user selected
    };
    virtual ~ClipboardAccess() = default;
    // What the selection offers, as a snapshot of the targets a read asks for; `done` runs on the main thread.
    virtual void read(Selection selection, std::function<void(rich_clip::Snapshot)> done) = 0;
    // An image of another type as PNG; nothing when it cannot be converted.
    [[nodiscard]] virtual std::optional<rich_clip::Bytes> image_to_png(
        std::string_view mime, const rich_clip::Bytes& data) = 0;
};

// Windows, menus, the tray and the other desktop services the setup hook and the hooks reach.
class DesktopIntegration {
public:
    virtual ~DesktopIntegration() = default;

    [[nodiscard]] virtual TrayIcon& tray() = 0;
    [[nodiscard]] virtual GlobalShortcuts& shortcuts() = 0;
    [[nodiscard]] virtual LaunchAtLogin& launch_at_login() = 0;
    // None where the desktop has no clipboard to read (the command-line tools).
    [[nodiscard]] virtual ClipboardAccess* clipboard() { return nullptr; }
    // Builds the menu bar from the interface texts (menu::build_menu) and installs it.
    [[nodiscard]] virtual shell::Result<void> install_menu_bar() = 0;
    virtual void register_privacy_overlay() = 0;
    virtual void register_services_provider() = 0;
    virtual void register_reminders() = 0;

    [[nodiscard]] virtual bool window_exists(std::string_view label) = 0;
    // Each posts one message for the window to the event loop.
    [[nodiscard]] virtual shell::Result<void> post_hide(std::string_view label) = 0;
    [[nodiscard]] virtual shell::Result<void> post_minimise(std::string_view label) = 0;
    [[nodiscard]] virtual shell::Result<void> post_show(std::string_view label) = 0;
    [[nodiscard]] virtual shell::Result<void> post_unminimise(std::string_view label) = 0;
    [[nodiscard]] virtual shell::Result<void> post_focus(std::string_view label) = 0;
};

// The quit flow: the page is asked to save, then the process ends in order.
class QuitFlow {
public:
    virtual ~QuitFlow() = default;
    virtual void request() = 0;
    // The page has saved; the process ends and the call is never answered.
    virtual void app_quit_ready() = 0;
    // The ordered shutdown; does not return.
    virtual void terminate_process() = 0;
    // The same shutdown, ending in a new instance started from `launcher` with `arguments`; does not return.
    virtual void restart_process(const std::filesystem::path& launcher, const std::vector<std::string>& arguments) = 0;
};

// Files and links handed to the application.
class UrlHandler {
public:
    virtual ~UrlHandler() = default;
    virtual void handle(const std::vector<std::string>& urls) = 0;
};

struct HostServices {
    DesktopIntegration& desktop;
    QuitFlow& quit;
    UrlHandler& urls;
};

} // namespace host
