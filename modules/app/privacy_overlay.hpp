#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

#include "shell/core/app_handle.hpp"
#include "shell/core/result.hpp"

// The privacy cover: while the notes are unlocked, an opaque cover in the window background's colour hides the
// main window's content whenever the main window stops being the active one (the user switched to another
// application, or to another of ours). It only hides; it never locks. The user can switch it off
// ("hideContentWhenInactive" among the device preferences).
//
//   event                          cover
//   application becomes inactive   shown (rule A)
//   main window stops being active shown (rule A)
//   application becomes active     hidden when the main window is active, else rule A
//   main window becomes active     hidden
//   shutting down                  stays as it is from then on
//
// Rule A shows the cover only while the session is unlocked, the setting is on and the process is not ending.
namespace privacy_overlay {

// The setting: the cover is wanted at all (the stored preference from registration on).
extern std::atomic<bool> HIDE_WHEN_INACTIVE;
// The page's vault session is open: there is something to hide.
extern std::atomic<bool> SESSION_UNLOCKED;
// Set once the main window is going away or the process is ending; the cover then stays as it is.
extern std::atomic<bool> SHUTTING_DOWN;

struct Colour {
    double red;
    double green;
    double blue;
    bool operator==(const Colour&) const = default;
};
// The window background of the light and dark appearance.
inline constexpr Colour light_colour{0.965, 0.957, 0.937};
inline constexpr Colour dark_colour{0.07, 0.08, 0.07};
[[nodiscard]] constexpr Colour cover_colour(bool dark)
{
    return dark ? dark_colour : light_colour;
}

// The main window and the desktop as the cover sees them; the shell implements it. Called on the main thread.
class CoverWindow {
public:
    virtual ~CoverWindow() = default;
    // The main window exists and is on screen.
    [[nodiscard]] virtual bool main_shown() = 0;
    // The main window has the keyboard focus (is the active window).
    [[nodiscard]] virtual bool main_is_active() = 0;
    // One of the application's windows is the active window.
    [[nodiscard]] virtual bool application_is_active() = 0;
    // The appearance the page's light or dark scheme follows.
    [[nodiscard]] virtual bool dark() = 0;
    virtual void show_cover(Colour colour) = 0;
    virtual void hide_cover() = 0;
    // Takes the main window off the screen at once.
    virtual void hide_main_window() = 0;
};

// Managed state: the main window's cover.
struct Cover {
    std::shared_ptr<CoverWindow> window;
};

// Reads the setting and keeps the cover as managed state; the shell then reports the events below.
void register_cover(
    shell::AppHandle& app, std::shared_ptr<CoverWindow> window, const std::filesystem::path& config_dir);

void on_application_inactive(CoverWindow& window);
void on_application_active(CoverWindow& window);
void on_main_inactive(CoverWindow& window);
void on_main_active(CoverWindow& window);
void on_will_terminate();

// The commands' bodies. Writing the setting comes first: when it fails nothing else changes.
[[nodiscard]] shell::Result<void> set_enabled(
    shell::AppHandle& app, const std::filesystem::path& config_dir, bool enabled);
[[nodiscard]] bool get_enabled();
void set_session_unlocked(shell::AppHandle& app, bool unlocked);

// The quit flow's step for the main window: from here on the cover stays, and the window leaves the screen.
void prepare_window_for_exit(shell::AppHandle& app);

} // namespace privacy_overlay
