#pragma once

#include "shell/gtk/windows.hpp"
#include "src/host/host.hpp"

namespace shell::gtk {

// The desktop services of the start-up logic and the hooks, on GTK. What this build has are the windows; the menu
// bar, the tray, the global shortcut, the privacy cover, the Services provider and the reminders come with their
// own modules. Until then installing or applying them succeeds with nothing to do, and the tray handles no item.
class GtkDesktop final : public DesktopIntegration {
public:
    explicit GtkDesktop(Windows& windows)
        : m_windows(windows)
    {
    }

    [[nodiscard]] Result<void> apply_integration(const IntegrationPrefs& prefs) override;
    [[nodiscard]] Result<void> install_menu_bar() override;
    void register_privacy_overlay() override { }
    void register_services_provider() override { }
    void register_reminders() override { }
    [[nodiscard]] bool handle_tray_menu(std::string_view id) override;

    [[nodiscard]] bool window_exists(std::string_view label) override;
    [[nodiscard]] Result<void> post_hide(std::string_view label) override;
    [[nodiscard]] Result<void> post_show(std::string_view label) override;
    [[nodiscard]] Result<void> post_unminimise(std::string_view label) override;
    [[nodiscard]] Result<void> post_focus(std::string_view label) override;

private:
    Windows& m_windows; // outlives the desktop and the messages it posts
};

} // namespace shell::gtk
