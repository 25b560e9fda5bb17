/*
 * Tests the capture toast from the choice of its text to the last step of its fade, without a
 * screen or a real clock. The detail keys, the layout and the placement are checked by plain calls
 * with expected values. For the timing tests a ToastController gets its timers from FakeClock and
 * its surface from a factory that returns a LoggingSurface, so show() and failed() end up as
 * entries in a SurfaceLog that the tests read. Time passes only through advance(), so each check
 * holds for an exact moment.
 */
#include <map>

#include <gtest/gtest.h>

#include "modules/capture/capture_feedback.hpp"
#include "modules/ui_strings/ui_strings.hpp"
#include "shell/core/tests/test_support.hpp"

namespace {

using namespace capture_feedback;
using namespace std::chrono_literals;

TEST(CaptureFeedback, ChoosesTheDetailByCode)
{
    // The match is exact and case-sensitive: the lower-case code and the empty one get the general
    // tryAgain text, as do CAPTURE_IO, CAPTURE_UNREADABLE and CAPTURE_KEY_MISSING.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"CAPTURE_EMPTY", "capture.empty"},
        {"CAPTURE_NOT_READY", "capture.signInFirst"},
        {"CAPTURE_ACCOUNT_MISMATCH", "capture.signInFirst"},
        {"CAPTURE_TOO_LARGE", "capture.tooLarge"},
        {"CAPTURE_QUEUE_FULL", "capture.queueFull"},
        {"CAPTURE_UNSUPPORTED", "capture.unsupported"},
        {"CAPTURE_IO", "capture.tryAgain"},
        {"CAPTURE_UNREADABLE", "capture.tryAgain"},
        {"CAPTURE_KEY_MISSING", "capture.tryAgain"},
        {"capture_empty", "capture.tryAgain"},
        {"", "capture.tryAgain"},
    };
    for (const auto& [code, key] : cases)
        EXPECT_EQ(detail_key(code), key) << code;
}

TEST(CaptureFeedback, LaysOutTheToastWithAndWithoutDetail)
{
    // The icon is centred in the height, (84 - 40) / 2 = 22, and the title ends at 16 + 20 = 36,
    // where the detail begins. Both texts end at 68 + 238 = 306, 8 short of the close button.
    const Layout with = layout(true);
    EXPECT_EQ(with.width, 340);
    EXPECT_EQ(with.height, 84);
    EXPECT_EQ(with.close, (Rect{314, 8, 18, 18}));
    EXPECT_EQ(with.icon, (Rect{16, 22, 40, 40}));
    EXPECT_EQ(with.title, (Rect{68, 16, 238, 20}));
    EXPECT_EQ(with.detail, (Rect{68, 36, 238, 36}));

    const Layout without = layout(false);
    EXPECT_EQ(without.height, 64);
    EXPECT_EQ(without.icon, (Rect{16, 12, 40, 40}));
    EXPECT_EQ(without.title, (Rect{68, 22, 238, 20})); // centred: 22 above, 22 below
    EXPECT_FALSE(without.detail.has_value());
}

TEST(CaptureFeedback, PlacesTheToastOverTheMainWindowOrUnderThePointer)
{
    const Geometry::Monitor left{{0, 0, 1920, 1080}, {0, 32, 1920, 1048}};
    const Geometry::Monitor right{{1920, 0, 1280, 1024}, {1920, 0, 1280, 990}};
    struct Case {
        std::string name;
        Geometry geometry;
        std::pair<int, int> expected;
    };
    // Over the main window the toast is centred, 100 + (1000 - 340) / 2 = 430, and sits 64 below
    // the top edge, although the pointer is on the other monitor. Otherwise it is centred in the
    // work area, the second rectangle of a monitor, 16 below its top: y is 32 + 16 = 48 on the
    // left one, x is 1920 + (1280 - 340) / 2 = 2390 on the right one. The last member of a
    // geometry is the index of the primary monitor.
    const std::vector<Case> cases{
        {"main window shown", {Rect{100, 200, 1000, 700}, std::pair{3000, 10}, {left, right}, 0}, {430, 264}},
        // A minimised or hidden main window, or one on another workspace, is not given to the placement.
        {"main window out of sight, pointer on the first monitor", {std::nullopt, std::pair{50, 50}, {left, right}, 0},
            {790, 48}},
        {"pointer on the second monitor", {std::nullopt, std::pair{2000, 500}, {left, right}, 0}, {2390, 16}},
        {"right edge belongs to the next monitor", {std::nullopt, std::pair{1920, 0}, {left, right}, 0}, {2390, 16}},
        {"pointer outside every monitor: the primary", {std::nullopt, std::pair{-5, 5}, {left, right}, 1}, {2390, 16}},
        {"no pointer: the primary", {std::nullopt, std::nullopt, {left, right}, 0}, {790, 48}},
        {"no monitor", {std::nullopt, std::pair{10, 10}, {}, std::nullopt}, {0, 0}},
        {"no primary and the pointer nowhere", {std::nullopt, std::pair{-5, 5}, {left}, std::nullopt}, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(origin(c.geometry, 340, 84), c.expected) << c.name;
}

// A clock that only moves when the test says so; timers fire in order of their due time.
struct FakeClock {
    std::chrono::milliseconds now{0};
    std::multimap<std::chrono::milliseconds, std::function<void()>> due;

    ToastTimers timers()
    {
        // The returned function keeps a pointer to this clock, so the clock must stay in place and
        // outlive whoever holds the timers.
        return [this](std::chrono::milliseconds delay, std::function<void()> job) {
            due.emplace(now + delay, std::move(job));
        };
    }
    void advance(std::chrono::milliseconds by)
    {
        const auto until = now + by;
        // The head is read afresh on each turn, so a timer added by a job runs in this same call
        // if it falls due by then.
        while (!due.empty() && due.begin()->first <= until) {
            auto next = due.begin();
            // The clock stands at the job's own due time while it runs, so a delay asked for
            // inside the job counts from there and not from the end of the jump.
            now = next->first;
            auto job = std::move(next->second);
            // The entry goes before the job runs, because the job may add timers to the map.
            due.erase(next);
            job();
        }
        now = until;
    }
};

struct SurfaceLog {
    std::vector<std::string> presented; // titles, with the detail after " / "
    std::optional<Layout> last_layout;
    std::string close_text;
    double opacity = 0;
    bool visible = false;
    // Counted by the fixture's factory, not by the surface itself.
    int made = 0;
};

class LoggingSurface final : public ToastSurface {
public:
    explicit LoggingSurface(SurfaceLog& log)
        : m_log(log)
    {
    }
    void present(const ToastContent& content) override
    {
        m_log.presented.push_back(content.title + (content.detail ? " / " + *content.detail : ""));
        m_log.last_layout = content.layout;
        m_log.close_text = content.close_text;
        // Presenting counts as fully opaque, so a lower value in the log can only come from a
        // later set_opacity().
        m_log.opacity = 1;
        m_log.visible = true;
    }
    void set_opacity(double opacity) override { m_log.opacity = opacity; }
    void hide() override { m_log.visible = false; }

private:
    SurfaceLog& m_log;
};

class ToastTimeline : public ::testing::Test {
protected:
    ToastTimeline()
    {
        app.state.manage(std::make_shared<ui_strings::UiStrings>());
        toast = std::make_shared<ToastController>(
            app.handle,
            [this](std::function<void()> dismiss) {
                ++log.made;
                close_button = std::move(dismiss);
                return std::make_unique<LoggingSurface>(log);
            },
            clock.timers());
    }

    // Members are destroyed in reverse order, so the fixture lets go of the controller before the
    // log its surface writes to and the clock its timers point at.
    shell::testing::TestApp app; // the test thread is the main thread: posts run at once
    FakeClock clock;
    SurfaceLog log;
    std::shared_ptr<ToastController> toast;
    std::function<void()> close_button;
};

TEST_F(ToastTimeline, ANewerToastReplacesTheOlderAndOwnsTheTimers)
{
    toast->show("First", std::nullopt);
    EXPECT_EQ(log.presented, std::vector<std::string>{"First"});
    EXPECT_EQ(log.last_layout->height, 64);
    EXPECT_EQ(log.close_text, "Close");

    clock.advance(2s);
    toast->show("Second", "two lines");
    EXPECT_EQ(log.presented, (std::vector<std::string>{"First", "Second / two lines"}));
    EXPECT_EQ(log.last_layout->height, 84);

    // The clock now stands at 5.4 s. That is 5 s of showing and 400 ms of fading for the first
    // toast, but only 3.4 s for the second, so a timer of the first that still acted would show
    // here.
    clock.advance(3s + 400ms); // the first toast's fade would be over by now
    EXPECT_TRUE(log.visible);
    EXPECT_DOUBLE_EQ(log.opacity, 1.0);

    clock.advance(1600ms); // five seconds after the second toast: the fade starts
    EXPECT_TRUE(log.visible);
    // Half of the 400 ms fade has passed, so the opacity is near 0.5; the range leaves room for
    // the size of a step.
    clock.advance(200ms);
    EXPECT_GT(log.opacity, 0.4);
    EXPECT_LT(log.opacity, 0.6);
    clock.advance(199ms);
    EXPECT_TRUE(log.visible);
    clock.advance(1ms);
    EXPECT_FALSE(log.visible);
    EXPECT_TRUE(clock.due.empty());
    EXPECT_EQ(log.made, 1); // one surface for every toast
}

TEST_F(ToastTimeline, CloseDuringTheFadeHidesAtOnceAndTheNextToastIsOpaque)
{
    toast->show("Saved", std::nullopt);
    clock.advance(5s + 200ms);
    ASSERT_LT(log.opacity, 1.0);
    close_button();
    EXPECT_FALSE(log.visible);
    clock.advance(10s); // the pending fade steps of the closed toast do nothing
    EXPECT_FALSE(log.visible);

    toast->show("Again", std::nullopt);
    EXPECT_TRUE(log.visible);
    EXPECT_DOUBLE_EQ(log.opacity, 1.0);
    clock.advance(1s);
    EXPECT_DOUBLE_EQ(log.opacity, 1.0);
}

TEST_F(ToastTimeline, FailuresShowTheTranslatedTitleAndDetail)
{
    // Only two keys are replaced, and only after the controller was built. The title and close
    // text must therefore be looked up later than construction, while the details, whose keys are
    // absent, keep their default English.
    app.state.try_get<ui_strings::UiStrings>()->replace(
        {{"capture.failed", "Nicht gespeichert"}, {"capture.close", "Schließen"}});
    toast->failed("CAPTURE_ACCOUNT_MISMATCH");
    toast->failed("CAPTURE_IO");
    EXPECT_EQ(log.presented,
        (std::vector<std::string>{
            "Nicht gespeichert / Open Quillmark and sign in first.", "Nicht gespeichert / Try again."}));
    EXPECT_EQ(log.close_text, "Schließen");
}

TEST(ToastThreads, AToastAskedForOffTheMainThreadIsDrawnOnIt)
{
    shell::testing::TestApp app;
    FakeClock clock;
    SurfaceLog log;
    auto toast = std::make_shared<ToastController>(
        app.handle, [&log](std::function<void()>) { return std::make_unique<LoggingSurface>(log); }, clock.timers());
    // Off the main thread the posts wait for run_pending(). The join ends both calls before the
    // log is read.
    std::thread([&] {
        toast->show("One", std::nullopt);
        toast->show("Two", std::nullopt);
    }).join();
    EXPECT_TRUE(log.presented.empty());
    app.main_thread.run_pending();
    // The first post finds a newer toast already asked for and leaves the screen to it.
    EXPECT_EQ(log.presented, std::vector<std::string>{"Two"});
}

} // namespace
