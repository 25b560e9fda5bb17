#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "modules/app/background.hpp"
#include "modules/host/host.hpp"

typedef struct _AppIndicator AppIndicator;

namespace desktop {

// The tray icon as a StatusNotifierItem (libayatana-appindicator), shown by whatever tray host the desktop runs.
// Its image is the embedded PNG, written once into a private directory under the user's runtime directory.
class GtkTray final : public host::TrayIcon {
public:
    // `menu_entries` gives the menu's items in the current language; `clicked` receives an item's id.
    GtkTray(std::string identifier, std::function<std::vector<background::TrayMenuEntry>()> menu_entries,
        std::function<void(std::string_view id)> clicked);
    ~GtkTray() override;
    GtkTray(const GtkTray&) = delete;
    GtkTray& operator=(const GtkTray&) = delete;

    [[nodiscard]] bool exists() override { return m_indicator != nullptr; }
    [[nodiscard]] shell::Result<void> create() override;
    void remove() override;
    // The icon is registered with a StatusNotifierWatcher, that is a tray host shows it; an icon made a moment ago
    // counts as shown while a watcher is on the session bus (it registers with it shortly).
    [[nodiscard]] bool shown_by_host() override;

    // Builds the menu anew in the current language and installs it on the icon.
    [[nodiscard]] shell::Result<void> rebuild_menu();

private:
    static void on_connection_changed(AppIndicator* indicator, gboolean connected, gpointer self);
    GtkWidget* build_menu();

    std::string m_identifier;
    std::function<std::vector<background::TrayMenuEntry>()> m_menu_entries;
    std::function<void(std::string_view)> m_clicked;
    AppIndicator* m_indicator = nullptr;
    bool m_connected = false;
    bool m_connection_known = false; // the icon has reported its registration (or its loss) at least once
    std::filesystem::path m_image_directory; // empty until the image is written
};

// The embedded tray image.
[[nodiscard]] std::span<const unsigned char> tray_image_png();

// The application's icon (the tray image) at `size` by `size` pixels, a new reference; none when the embedded
// image cannot be read.
[[nodiscard]] GdkPixbuf* application_icon(int size);

// Writes the tray image as "<name>.png" into "<runtime directory>/<identifier>", a directory of the user's only
// (0700, refused when it is a link or belongs to someone else), and returns that directory.
[[nodiscard]] shell::Result<std::filesystem::path> write_tray_image(
    const std::filesystem::path& runtime_directory, std::string_view identifier, std::string_view name);

} // namespace desktop
