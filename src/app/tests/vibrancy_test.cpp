/*
 * Runs set_workspace against a fake backing that logs a word for each call, so the expectations
 * check the order of the calls as well as their presence.
 */
#include <gtest/gtest.h>

#include "shell/core/tests/test_support.hpp"
#include "src/app/privacy_overlay.hpp"
#include "src/app/vibrancy.hpp"

namespace {

struct FakeBacking final : vibrancy::WindowBacking {
    std::vector<std::string> calls;
    void set_window_backing(bool transparent) override { calls.push_back(transparent ? "tint" : "opaque"); }
    void clear_webview_background() override { calls.push_back("clear view"); }
    void restore_webview_background() override { calls.push_back("restore view"); }
};

TEST(Vibrancy, SwitchesTheTintAndTheViewTogether)
{
    shell::testing::TestApp app;
    vibrancy::set_workspace(app.handle, true); // no main window: nothing, no failure
    auto backing = std::make_shared<FakeBacking>();
    // The managed Backing shares ownership of the fake, so the test can still read the calls that
    // set_workspace made through it.
    app.state.manage(std::make_shared<vibrancy::Backing>(vibrancy::Backing{backing}));

    vibrancy::set_workspace(app.handle, true);
    EXPECT_EQ(backing->calls, (std::vector<std::string>{"clear view", "tint", "clear view"}));
    backing->calls.clear();
    vibrancy::set_workspace(app.handle, false);
    EXPECT_EQ(backing->calls, (std::vector<std::string>{"opaque", "restore view"}));

    backing->calls.clear();
    privacy_overlay::SHUTTING_DOWN = true;
    vibrancy::set_workspace(app.handle, true);
    // The flag is global to the process, so leaving it set would turn set_workspace into a no-op
    // for later tests.
    privacy_overlay::SHUTTING_DOWN = false;
    EXPECT_TRUE(backing->calls.empty()) << "nothing changes on a window about to go";
}

} // namespace
