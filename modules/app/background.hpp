#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/host/host.hpp"
#include "modules/prefs/integration_prefs.hpp"
#include "shell/core/app_handle.hpp"
#include "shell/core/result.hpp"

// The desktop side of the integration preferences: the tray icon and its menu, the global quick-note shortcut,
// hiding and showing the main window, and the three preference commands' bodies.
namespace background {

inline constexpr std::string_view main_window = "main";
inline constexpr std::string_view tray_id = "quillmark";
inline constexpr std::string_view tray_title = "Quillmark";
inline constexpr std::string_view shortcut_in_use_text = "SHORTCUT_IN_USE";
inline constexpr std::string_view unknown_shortcut_prefix = "Unknown shortcut ";

// One entry of the tray menu; an empty id is a separator.
struct TrayMenuEntry {
    std::string id;
    std::string label;
};

// The tray menu in order, labelled in the interface language: Quick Note, Paste as Note, —, Open, Settings, —,
// Quit.
[[nodiscard]] std::vector<TrayMenuEntry> tray_menu(const shell::AppHandle& app);

// The GTK accelerator for a shortcut text of the preferences ("Control+Alt+KeyN" gives "<Control><Alt>n"):
// the modifiers Control, Alt, Shift and Super, each at most once, then one key KeyA to KeyZ, Digit0 to Digit9,
// Space or F1 to F12. Anything else gives nothing.
[[nodiscard]] std::optional<std::string> gtk_accelerator(std::string_view shortcut);

// Puts the tray icon and the quick-note shortcut in line with the preferences: the icon exists exactly while
// "keepInMenuBar" is on (an existing one is kept as it is), and the stored shortcut is registered only then.
// Fails with the tray's text, "Unknown shortcut " and the text, or "SHORTCUT_IN_USE".
[[nodiscard]] shell::Result<void> apply(host::DesktopIntegration& desktop, const prefs::IntegrationPrefs& prefs);

// Reads a selection of the desktop and captures what it holds in the background (files only when allowed); the
// toast reports the outcome. False, and nothing read, when the desktop has no clipboard.
bool capture_selection(const shell::AppHandle& app, host::DesktopIntegration& desktop,
    host::ClipboardAccess::Selection selection, bool files_allowed);

// Shows the quick-note window; `event_time` is that of the key press or click that asked for it (0: now).
void show_quick_note(const shell::AppHandle& app, std::uint32_t event_time = 0);

// The quick-note shortcut was pressed; `event_time` is the key event's, for the window that takes focus.
void on_shortcut_pressed(shell::AppHandle& app, std::uint32_t event_time);

// Handles the tray menu's items; false for any other id.
[[nodiscard]] bool handle_menu(shell::AppHandle& app, host::HostServices& host, std::string_view id);

// Hides the main window, or minimises it when no tray host shows the icon (the window must stay reachable), then
// tells every page "window-hidden".
void hide_main_window(shell::AppHandle& app, host::DesktopIntegration& desktop);

// Posts unminimise, show and focus for the main window (failures ignored), then tells every page "window-shown".
void show_main_window(shell::AppHandle& app, host::DesktopIntegration& desktop);

// The launch facts the capture decision reads; `current_launch` takes them from launch_reason.
struct LaunchFacts {
    std::optional<std::chrono::steady_clock::duration> since_start; // none when the start was never recorded
    std::uint8_t kind = 0;
    std::atomic<bool>* used = nullptr;
};
[[nodiscard]] LaunchFacts current_launch();

// Hides the main window once when the application was started to capture something less than 8 whole seconds
// ago and stays in the menu bar. The one-time flag is used up by the first qualifying call, even when the
// preference is off.
void stay_in_menu_bar_if_launched_for_capture(
    shell::AppHandle& app, host::DesktopIntegration& desktop, const LaunchFacts& launch = current_launch());

// The command bodies. IntegrationSettings is the record plus "openAtLogin".
[[nodiscard]] nlohmann::ordered_json integration_prefs_get(shell::AppHandle& app, host::DesktopIntegration& desktop);
// Stores and applies the record. When a changed shortcut cannot be taken the previous record is stored and applied
// again before the call fails, so the stored shortcut is always the working one.
[[nodiscard]] shell::Result<nlohmann::ordered_json> integration_prefs_set(
    shell::AppHandle& app, host::DesktopIntegration& desktop, const prefs::IntegrationPrefs& next);
[[nodiscard]] shell::Result<bool> integration_set_open_at_login(host::DesktopIntegration& desktop, bool enabled);

} // namespace background
