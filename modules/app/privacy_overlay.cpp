/*
 * Decides when the privacy cover appears from three process-wide flags and the window's current
 * state. Window events and changes of the setting or session all end in show or hide, which both
 * refuse to act once shutdown has begun. The flags are updated before the cover is re-evaluated,
 * because show reads them again itself.
 */
#include "modules/app/privacy_overlay.hpp"

#include "modules/prefs/device_prefs.hpp"

namespace privacy_overlay {

std::atomic<bool> HIDE_WHEN_INACTIVE{true};
std::atomic<bool> SESSION_UNLOCKED{false};
std::atomic<bool> SHUTTING_DOWN{false};

namespace {

void show(CoverWindow& window)
{
    // Every path that shows the cover passes through here, so this one test holds all the
    // conditions, including that the main window is on screen.
    if (SHUTTING_DOWN.load() || !SESSION_UNLOCKED.load() || !HIDE_WHEN_INACTIVE.load() || !window.main_shown())
        return;
    // The appearance may have changed since the last time.
    window.show_cover(cover_colour(window.dark()));
}

void hide(CoverWindow& window)
{
    if (!SHUTTING_DOWN.load())
        window.hide_cover();
}

void rule_a(CoverWindow& window)
{
    if (!SHUTTING_DOWN.load() && SESSION_UNLOCKED.load())
        show(window);
}

// Shown unless the application is active with the main window as its active window.
void key_window_test(CoverWindow& window)
{
    if (SHUTTING_DOWN.load())
        return;
    // This can only add the cover; when the main window is active it leaves the present state
    // alone. With another of the application's windows active, the second test is true and the
    // cover is shown.
    if (!window.application_is_active() || !window.main_is_active())
        show(window);
}

CoverWindow* cover_of(shell::AppHandle& app)
{
    // Null when no cover was registered; callers then change the flags only.
    auto cover = app.state.try_get<Cover>();
    return cover && cover->window ? cover->window.get() : nullptr;
}

} // namespace

void register_cover(shell::AppHandle& app, std::shared_ptr<CoverWindow> window, const std::filesystem::path& config_dir)
{
    // The preference is loaded before the cover becomes reachable, and counts as on when none is
    // stored.
    HIDE_WHEN_INACTIVE.store(device_prefs::read_bool(config_dir, device_prefs::hide_when_inactive_key, true));
    app.state.manage(std::make_shared<Cover>(Cover{std::move(window)}));
}

void on_application_inactive(CoverWindow& window)
{
    rule_a(window);
}

void on_application_active(CoverWindow& window)
{
    // A cover shown when the application was left stays until the main window itself is active again.
    if (window.main_is_active())
        hide(window);
    else
        rule_a(window);
}

void on_main_inactive(CoverWindow& window)
{
    rule_a(window);
}

void on_main_active(CoverWindow& window)
{
    hide(window);
}

void on_will_terminate()
{
    SHUTTING_DOWN.store(true);
}

shell::Result<void> set_enabled(shell::AppHandle& app, const std::filesystem::path& config_dir, bool enabled)
{
    if (auto written = device_prefs::write_bool(config_dir, device_prefs::hide_when_inactive_key, enabled); !written)
        return written;
    // Must precede key_window_test: with the old false still in place, show would return without
    // covering anything.
    HIDE_WHEN_INACTIVE.store(enabled);
    if (auto* window = cover_of(app)) {
        if (enabled)
            key_window_test(*window);
        else
            hide(*window);
    }
    return {};
}

bool get_enabled()
{
    return HIDE_WHEN_INACTIVE.load();
}

void set_session_unlocked(shell::AppHandle& app, bool unlocked)
{
    // Recorded even during shutdown, though the cover is then left untouched.
    SESSION_UNLOCKED.store(unlocked);
    if (SHUTTING_DOWN.load())
        return;
    if (auto* window = cover_of(app)) {
        if (unlocked)
            key_window_test(*window);
        else
            hide(*window);
    }
}

void prepare_window_for_exit(shell::AppHandle& app)
{
    // The flag is set first, so focus changes caused by hiding the window cannot move the cover.
    SHUTTING_DOWN.store(true);
    if (auto* window = cover_of(app))
        window->hide_main_window();
}

} // namespace privacy_overlay
