/*
 * Checks vibrancy::set_workspace against a fake window backing that writes down each change as a
 * word, so both the returned value and the exact sequence of calls can be compared. Each test
 * builds its own application and registers the fake as managed state, which is where set_workspace
 * looks it up. The second test covers the cases in which the window must stay untouched.
 */
#include <gtest/gtest.h>

#include "modules/app/privacy_overlay.hpp"
#include "modules/app/vibrancy.hpp"
#include "shell/core/tests/test_support.hpp"

namespace {

struct FakeBacking final : vibrancy::WindowBacking {
    bool see_through = true;
    // The whole list is compared, so an extra, missing or swapped call fails a case just as a
    // wrong result does.
    std::vector<std::string> calls;
    bool can_show_through() const override { return see_through; }
    void set_window_backing(bool transparent) override { calls.push_back(transparent ? "transparent" : "opaque"); }
    void clear_webview_background() override { calls.push_back("clear view"); }
    void restore_webview_background() override { calls.push_back("restore view"); }
};

TEST(Vibrancy, ShowsThroughOnlyWhereTheScreenCanBlend)
{
    struct Case {
        const char* name;
        bool see_through;
        bool enabled;
        bool shown;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"composited, on", true, true, true, {"clear view", "transparent", "clear view"}},
        {"composited, off", true, false, false, {"opaque", "restore view"}},
        // Without a compositor a transparent view is blended with black: the page paints its own colours.
        {"not composited, on", false, true, false, {"opaque", "restore view"}},
        {"not composited, off", false, false, false, {"opaque", "restore view"}},
    };
    for (const auto& c : cases) {
        shell::testing::TestApp app;
        auto backing = std::make_shared<FakeBacking>();
        backing->see_through = c.see_through;
        // The test keeps its own shared pointer to the fake, so the recorded calls can still be
        // read afterwards.
        app.state.manage(std::make_shared<vibrancy::Backing>(vibrancy::Backing{backing}));
        EXPECT_EQ(vibrancy::set_workspace(app.handle, c.enabled), c.shown) << c.name;
        EXPECT_EQ(backing->calls, c.calls) << c.name;
    }
}

TEST(Vibrancy, ChangesNothingWithoutAWindowOrWhileEnding)
{
    shell::testing::TestApp app;
    EXPECT_FALSE(vibrancy::set_workspace(app.handle, true)) << "no main window: nothing, no failure";
    auto backing = std::make_shared<FakeBacking>();
    app.state.manage(std::make_shared<vibrancy::Backing>(vibrancy::Backing{backing}));

    privacy_overlay::SHUTTING_DOWN = true;
    EXPECT_FALSE(vibrancy::set_workspace(app.handle, true));
    // The flag is global to the process: left true, it would make set_workspace return false in
    // any test that runs later.
    privacy_overlay::SHUTTING_DOWN = false;
    EXPECT_TRUE(backing->calls.empty()) << "nothing changes on a window about to go";
}

} // namespace
