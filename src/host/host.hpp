#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/core/result.hpp"
#include "src/prefs/integration_prefs.hpp"

// The seams between the host's start-up logic and the desktop it runs on. The GTK shell implements them; tests
// and the display-free build use stand-ins. Each method is called on the main thread.

// Windows, menus, the tray and the other desktop services the setup hook and the hooks reach.
class DesktopIntegration {
public:
    virtual ~DesktopIntegration() = default;

    // Puts the tray icon and the global quick-note shortcut in line with the preferences.
    [[nodiscard]] virtual shell::Result<void> apply_integration(const IntegrationPrefs& prefs) = 0;
    // Builds the menu bar from the interface texts and installs it.
    [[nodiscard]] virtual shell::Result<void> install_menu_bar() = 0;
    virtual void register_privacy_overlay() = 0;
    virtual void register_services_provider() = 0;
    virtual void register_reminders() = 0;
    // Handles the items of the tray menu; false for any other id.
    [[nodiscard]] virtual bool handle_tray_menu(std::string_view id) = 0;

    [[nodiscard]] virtual bool window_exists(std::string_view label) = 0;
    // Each posts one message for the window to the event loop.
    [[nodiscard]] virtual shell::Result<void> post_hide(std::string_view label) = 0;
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
