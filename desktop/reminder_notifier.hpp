#pragma once

#include <memory>
#include <string>

#include "modules/host/host.hpp"
#include "modules/reminders/reminders.hpp"
#include "shell/core/app_handle.hpp"

namespace desktop {

// Reminders as desktop notifications through libnotify: the title and body, the application's icon, the hints
// "desktop-entry" (the application id) and "suppress-sound", and the action "default" that a click on the
// notification invokes. Each shown notification is kept until the server closes it, so its click still arrives.
// Made on the main thread, so libnotify's signals (the clicks) arrive on the main loop.
class LibnotifyNotifier final : public reminders::Notifier {
public:
    LibnotifyNotifier(std::string application_id, std::string application_name);
    ~LibnotifyNotifier() override;
    LibnotifyNotifier(const LibnotifyNotifier&) = delete;
    LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

    [[nodiscard]] bool usable() override { return m_usable; }
    void show(const reminders::Reminder& reminder, std::function<void(std::string_view action)> clicked) override;
    // GetServerInformation on the session bus with the timeout: no owner of the name is no server.
    [[nodiscard]] Answer ask_server(std::chrono::milliseconds timeout) override;

private:
    struct Shown;
    static void on_action(void* notification, char* action, void* data);
    static void on_closed(void* notification, void* data);

    std::string m_application_id;
    bool m_usable = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Registers the reminder state with the notifier and the keyring key, reads the schedule in the background, and
// checks the pending reminders on the main loop at every minute's start (at least every 30 seconds), so a change
// of the clock or the zone, or a suspend, is seen at the next check. A click is routed through the link handler.
void start_reminders(
    shell::AppHandle& app, host::DesktopIntegration& desktop, std::string application_id, std::string application_name);

} // namespace desktop
