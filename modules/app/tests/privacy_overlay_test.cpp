#include <fstream>

#include <gtest/gtest.h>

#include "modules/app/privacy_overlay.hpp"
#include "modules/prefs/device_prefs.hpp"
#include "shell/core/tests/test_support.hpp"

namespace {

using privacy_overlay::Colour;

// The main window as the rules see it: focus and appearance set by the test, the cover's state recorded.
struct FakeWindow final : privacy_overlay::CoverWindow {
    bool shown = true;
    bool main_active = true;
    bool app_active = true;
    bool is_dark = false;
    std::optional<Colour> cover; // shown, with its colour
    bool main_hidden = false;

    bool main_shown() override { return shown; }
    bool main_is_active() override { return main_active; }
    bool application_is_active() override { return app_active; }
    bool dark() override { return is_dark; }
    void show_cover(Colour colour) override { cover = colour; }
    void hide_cover() override { cover.reset(); }
    void hide_main_window() override { main_hidden = true; }
};

class PrivacyCover : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        privacy_overlay::HIDE_WHEN_INACTIVE = true;
        privacy_overlay::SESSION_UNLOCKED = false;
        privacy_overlay::SHUTTING_DOWN = false;
    }

    // Focus leaves the application, as the shell reports it.
    void switch_away()
    {
        window->main_active = false;
        window->app_active = false;
        privacy_overlay::on_application_inactive(*window);
        privacy_overlay::on_main_inactive(*window);
    }
    void come_back_to(bool main_window)
    {
        window->app_active = true;
        window->main_active = main_window;
        privacy_overlay::on_application_active(*window);
        if (main_window)
            privacy_overlay::on_main_active(*window);
    }

    std::filesystem::path config = std::filesystem::temp_directory_path() /
        ("qm-cover-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    shell::testing::TestApp app;
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
};

TEST_F(PrivacyCover, FollowsTheStateTable)
{
    privacy_overlay::register_cover(app.handle, window, config);

    // Locked: nothing to hide.
    switch_away();
    EXPECT_FALSE(window->cover) << "locked";
    come_back_to(true);

    // Unlocked and away: covered, in the appearance's colour.
    privacy_overlay::set_session_unlocked(app.handle, true);
    EXPECT_FALSE(window->cover) << "unlocking while the main window is active";
    switch_away();
    EXPECT_EQ(window->cover, privacy_overlay::light_colour) << "away";

    // Back to another of our windows: still covered; back to the main window: uncovered.
    come_back_to(false);
    EXPECT_TRUE(window->cover) << "back to another window";
    window->main_active = true;
    privacy_overlay::on_main_active(*window);
    EXPECT_FALSE(window->cover) << "back";

    // The appearance changed meanwhile: the next cover is dark.
    window->is_dark = true;
    switch_away();
    EXPECT_EQ(window->cover, privacy_overlay::dark_colour);

    // Switched off while shown: hidden at once, and not shown again.
    ASSERT_TRUE(privacy_overlay::set_enabled(app.handle, config, false));
    EXPECT_FALSE(window->cover) << "disable shown";
    privacy_overlay::on_application_inactive(*window);
    EXPECT_FALSE(window->cover);
    EXPECT_FALSE(privacy_overlay::get_enabled());

    // Switched on while away: shown at once.
    ASSERT_TRUE(privacy_overlay::set_enabled(app.handle, config, true));
    EXPECT_TRUE(window->cover) << "enable away";

    // Locking hides it.
    privacy_overlay::set_session_unlocked(app.handle, false);
    EXPECT_FALSE(window->cover) << "lock";

    // Shutting down: the cover stays as it is and the main window leaves the screen.
    privacy_overlay::set_session_unlocked(app.handle, true);
    EXPECT_TRUE(window->cover);
    privacy_overlay::prepare_window_for_exit(app.handle);
    EXPECT_TRUE(window->main_hidden);
    come_back_to(true);
    privacy_overlay::set_session_unlocked(app.handle, false);
    EXPECT_TRUE(window->cover) << "shutting down";
    std::filesystem::remove_all(config);
}

TEST_F(PrivacyCover, AHiddenMainWindowIsNotCovered)
{
    privacy_overlay::register_cover(app.handle, window, config);
    privacy_overlay::set_session_unlocked(app.handle, true);
    window->shown = false;
    switch_away();
    EXPECT_FALSE(window->cover);
}

TEST_F(PrivacyCover, TheSettingIsReadAtRegistrationAndWrittenFirst)
{
    ASSERT_TRUE(device_prefs::write_bool(config, device_prefs::hide_when_inactive_key, false));
    privacy_overlay::register_cover(app.handle, window, config);
    EXPECT_FALSE(privacy_overlay::get_enabled());

    // The file changed behind the application's back: the value of this run holds.
    ASSERT_TRUE(device_prefs::write_bool(config, device_prefs::hide_when_inactive_key, true));
    EXPECT_FALSE(privacy_overlay::get_enabled());

    // A setting that cannot be stored changes nothing.
    const auto blocked = config / "a-file";
    {
        std::ofstream(blocked) << "x";
    }
    EXPECT_FALSE(privacy_overlay::set_enabled(app.handle, blocked, true));
    EXPECT_FALSE(privacy_overlay::get_enabled());
    std::filesystem::remove_all(config);
}

} // namespace
