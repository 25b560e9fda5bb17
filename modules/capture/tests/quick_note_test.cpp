/*
 * Checks what `quick_note::show` asks of its window and when the page hears of it. Each test
 * registers the interface texts and a fake window in the app's state before the first show. The
 * fake logs each request and keeps the callbacks given to `post_present`, so a test can look at
 * the sent events before and after running one.
 */
#include <gtest/gtest.h>

#include "modules/capture/quick_note.hpp"
#include "modules/ui_strings/ui_strings.hpp"
#include "shell/core/tests/test_support.hpp"

namespace {

// A quick-note window that records what it was asked; posted work runs when the test says so.
class FakeQuickNote final : public quick_note::Window {
public:
    bool exists() override { return built; }
    shell::Result<void> build(const std::string& title, std::uint32_t event_time) override
    {
        // Logged before the refusal, so failed attempts leave an entry too.
        log.push_back("build " + title + " " + std::to_string(event_time));
        if (refuse)
            return shell::fail("no display");
        // From here `exists` answers true, which moves the next show from building to presenting.
        built = true;
        return {};
    }
    void post_present(std::uint32_t event_time, std::function<void()> then) override
    {
        log.push_back("present " + std::to_string(event_time));
        // Held back rather than run, so the test can tell an event sent by the callback from one
        // sent directly by `show`.
        queued.push_back(std::move(then));
    }
    void post_title(std::string title) override { log.push_back("title " + title); }

    bool built = false;
    bool refuse = false;
    std::vector<std::string> log;
    std::vector<std::function<void()>> queued;
};

TEST(QuickNote, BuildsOnceThenPresentsAndTellsOnlyItsOwnPage)
{
    shell::testing::TestApp app;
    app.state.manage(std::make_shared<ui_strings::UiStrings>());
    app.state.try_get<ui_strings::UiStrings>()->replace({{"quickNote.title", "Schnellnotiz"}});
    auto window = std::make_shared<FakeQuickNote>();
    app.state.manage<quick_note::Window>(window);

    quick_note::show(app.handle, 42);
    EXPECT_EQ(window->log, std::vector<std::string>{"build Schnellnotiz 42"});
    EXPECT_TRUE(app.events.sent.empty()); // a new panel focuses its own field

    quick_note::show(app.handle, 43);
    EXPECT_EQ(window->log, (std::vector<std::string>{"build Schnellnotiz 42", "present 43"}));
    EXPECT_TRUE(app.events.sent.empty()) << "the event follows the window requests";
    ASSERT_EQ(window->queued.size(), 1u);
    // Stands in for the event loop reaching the posted work; the event may appear only now.
    window->queued[0]();
    ASSERT_EQ(app.events.sent.size(), 1u);
    EXPECT_EQ(app.events.sent[0].event, "quick-note-shown");
    EXPECT_EQ(app.events.sent[0].window_label, std::optional<std::string>("quick-note"));
    EXPECT_TRUE(app.events.sent[0].payload.is_null());
}

TEST(QuickNote, AWindowThatCannotBeBuiltIsReportedOnStandardErrorOnly)
{
    shell::testing::TestApp app;
    app.state.manage(std::make_shared<ui_strings::UiStrings>());
    auto window = std::make_shared<FakeQuickNote>();
    window->refuse = true;
    app.state.manage<quick_note::Window>(window);

    ::testing::internal::CaptureStderr();
    quick_note::show(app.handle);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "quick note panel failed to open: no display\n");
    EXPECT_TRUE(app.events.sent.empty());
    quick_note::show(app.handle); // tried again on the next show
    // `built` stayed false after the refusal, so the second show adds a second entry to the log.
    EXPECT_EQ(window->log.size(), 2u);
}

} // namespace
