#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

// A tray host for tests: a StatusNotifierWatcher on the session bus that records the items registering with it and
// reads and clicks their menus (com.canonical.dbusmenu) the way a desktop's tray would.
//
// Use it on a private bus: call `start_private_session_bus()` first thing in the test program's main, before GTK
// or anything else connects to the session bus. Everything runs on the calling thread's default main context.
//
//   TrayWatcher watcher;                       // owns org.kde.StatusNotifierWatcher
//   watcher.wait_for_item(std::chrono::seconds(10));
//   watcher.menu_labels();                     // {"Quick Note…", "Paste as Note", ...}, separators left out
//   watcher.click("Paste as Note");            // as a user's click in the tray menu
namespace tray_testing {

// Starts a private D-Bus daemon and points DBUS_SESSION_BUS_ADDRESS at it (DISPLAY is kept); it stops when the
// process ends.
void start_private_session_bus();

struct TrayMenuItem {
    std::int32_t id;
    std::string label;
    bool separator;
    bool enabled;
};

class TrayWatcher {
public:
    TrayWatcher();
    ~TrayWatcher();
    TrayWatcher(const TrayWatcher&) = delete;
    TrayWatcher& operator=(const TrayWatcher&) = delete;

    // Runs the main context until an item has registered; false when none did within the limit.
    bool wait_for_item(std::chrono::milliseconds limit);
    // The entries of the registered item's top-level menu, in order.
    [[nodiscard]] std::vector<TrayMenuItem> menu();
    // The labels of the menu's items, separators left out.
    [[nodiscard]] std::vector<std::string> menu_labels();
    // Sends a click on the item with this label; false when no such item is shown.
    bool click(const std::string& label);
    // Gives up the watcher's name, as a tray host that goes away.
    void stop();

private:
    static void on_method(GDBusConnection*, const char* sender, const char* path, const char* interface,
        const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_property(GDBusConnection*, const char* sender, const char* path, const char* interface,
        const char* property, GError** error, gpointer self);
    std::string item_menu_path();
    GVariant* call(const char* destination, const char* path, const char* interface, const char* method,
        GVariant* parameters, const GVariantType* reply_type);

    GDBusConnection* m_connection = nullptr;
    GDBusNodeInfo* m_node = nullptr;
    unsigned m_registration = 0;
    unsigned m_name = 0;
    std::string m_item_bus_name; // the registered item's bus name, empty until one registers
    std::string m_item_path;
};

} // namespace tray_testing
