#include "desktop/reminder_notifier.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gio/gio.h>
#include <libnotify/notify.h>

#include "desktop/gobject.hpp"
#include "desktop/notification_text.hpp"
#include "desktop/tray.hpp"
#include "http-bridge/build_settings.hpp"

namespace desktop {
namespace {

bool has_session_bus()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    g_object_unref(bus);
    return true;
}

// The reminders' clock. In a development build (QM_DEV_SERVICE_OVERRIDES) an end-to-end test may move it, so that it
// need not wait for a minute of the wall clock: the file QUILLMARK_DEV_REMINDERS_CLOCK_FILE names holds how many
// milliseconds the clock runs ahead of the system's (whole, possibly negative, at most a year either way). It is read
// at every look at the clock, and the clock is then looked at each second, so that a move is seen at once.
class ReminderClock {
public:
    ReminderClock()
    {
        if constexpr (http_bridge::build_dev_overrides == http_bridge::DevOverrides::accepted) {
            const char* file = std::getenv("QUILLMARK_DEV_REMINDERS_CLOCK_FILE");
            if (file != nullptr && *file != '\0')
                m_file = file;
        }
    }

    [[nodiscard]] std::chrono::system_clock::time_point now() const
    {
        return std::chrono::system_clock::now() + ahead();
    }

    [[nodiscard]] std::chrono::milliseconds next_check_delay() const
    {
        using namespace std::chrono;
        const auto into_minute = duration_cast<milliseconds>(now().time_since_epoch() % minutes(1));
        return m_file ? reminders::next_check_delay(into_minute, seconds(1)) : reminders::next_check_delay(into_minute);
    }

private:
    [[nodiscard]] std::chrono::milliseconds ahead() const
    {
        constexpr long long year_ms = 366LL * 24 * 60 * 60 * 1000;
        long long ahead_ms = 0;
        if (m_file) {
            std::ifstream in(*m_file);
            if (!(in >> ahead_ms) || ahead_ms < -year_ms || ahead_ms > year_ms)
                ahead_ms = 0;
        }
        return std::chrono::milliseconds(ahead_ms);
    }

    std::optional<std::filesystem::path> m_file;
};

struct Checker {
    shell::AppHandle* app;
    host::DesktopIntegration* desktop;
    std::shared_ptr<reminders::RemindersState> state;
    std::shared_ptr<const ReminderClock> clock;
};

gboolean check_reminders(gpointer data)
{
    auto* checker = static_cast<Checker*>(data);
    checker->state->check([app = checker->app, desktop = checker->desktop](std::string_view action,
                              const reminders::UserInfo& info) { reminders::on_click(*app, *desktop, action, info); });
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(checker->clock->next_check_delay().count()),
        check_reminders, checker, nullptr);
    return G_SOURCE_REMOVE;
}

} // namespace

struct LibnotifyNotifier::Shown {
    std::weak_ptr<bool> alive;
    std::function<void(std::string_view)> clicked;
};

LibnotifyNotifier::LibnotifyNotifier(std::string application_id, std::string application_name)
    : m_application_id(std::move(application_id))
{
    m_usable = has_session_bus() && (notify_is_initted() || notify_init(application_name.c_str()));
}

LibnotifyNotifier::~LibnotifyNotifier()
{
    *m_alive = false;
}

void LibnotifyNotifier::show(const reminders::Reminder& reminder, std::function<void(std::string_view)> clicked)
{
    if (!m_usable)
        return;
    // The body may hold task names, which whoever shares a list with the user writes.
    const std::string body = notification_body(reminder.body);
    NotifyNotification* notification = notify_notification_new(reminder.title.c_str(), body.c_str(), nullptr);
    if (GdkPixbuf* icon = application_icon(64)) {
        notify_notification_set_image_from_pixbuf(notification, icon);
        g_object_unref(icon);
    }
    notify_notification_set_hint(notification, "desktop-entry", g_variant_new_string(m_application_id.c_str()));
    notify_notification_set_hint(notification, "suppress-sound", g_variant_new_boolean(TRUE));
    auto* shown = new Shown{m_alive, std::move(clicked)};
    notify_notification_add_action(notification, "default", "Open",
        reinterpret_cast<NotifyActionCallback>(&LibnotifyNotifier::on_action), shown,
        [](gpointer data) { delete static_cast<Shown*>(data); });
    // Our reference is dropped when the server closes the notification (clicked, dismissed or expired).
    g_signal_connect(notification, "closed", G_CALLBACK(&LibnotifyNotifier::on_closed), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
        std::fprintf(stderr, "[reminders] a reminder could not be shown: %s\n", error ? error->message : "");
        g_clear_error(&error);
        g_object_unref(notification);
    }
}

void LibnotifyNotifier::on_action(void*, char* action, void* data)
{
    auto* shown = static_cast<Shown*>(data);
    if (shown->alive.expired() || !*shown->alive.lock())
        return;
    shown->clicked(action != nullptr ? action : "");
}

void LibnotifyNotifier::on_closed(void* notification, void*)
{
    g_object_unref(notification);
}

reminders::Notifier::Answer LibnotifyNotifier::ask_server(std::chrono::milliseconds timeout)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return Answer::no_server;
    }
    // No auto-start: an absent server is no server, never a wait for one to be started.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications",
        "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "GetServerInformation", nullptr,
        G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(timeout.count()), nullptr, &error);
    g_object_unref(bus);
    if (reply != nullptr) {
        g_variant_unref(reply);
        return Answer::answered;
    }
    const bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
    g_clear_error(&error);
    return timed_out ? Answer::no_reply : Answer::no_server;
}

void start_reminders(
    shell::AppHandle& app, host::DesktopIntegration& desktop, std::string application_id, std::string application_name)
{
    auto notifier = std::make_shared<LibnotifyNotifier>(std::move(application_id), std::move(application_name));
    auto clock = std::make_shared<const ReminderClock>();
    reminders::register_state(
        app, notifier, reminders::keyring_keys(), [clock] { return reminders::local_minute(clock->now()); });
    auto state = app.state.try_get<reminders::RemindersState>();
    if (!state)
        return;
    // Lives for the whole run, like the state it checks.
    auto* checker = new Checker{&app, &desktop, state, clock};
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(clock->next_check_delay().count()), check_reminders, checker, nullptr);
}

} // namespace desktop
