/*
 * Checks the desktop action that turns selected text into a note: its registration, the reading of
 * the selection into the capture store, and the hiding of the main window when the application was
 * started for the request. Usable text is stored in the background and announced by an event, so
 * the test waits for that event before it reads the store. With nothing usable, the failure event
 * is already there when the call returns.
 */
#include <thread>

#include <gtest/gtest.h>

#include "modules/app/launch_reason.hpp"
#include "modules/app/services.hpp"
#include "modules/capture/capture.hpp"
#include "modules/capture/tests/capture_test_support.hpp"
#include "modules/host/tests/host_fakes.hpp"
#include "modules/prefs/integration_prefs.hpp"
#include "modules/ui_strings/ui_strings.hpp"
#include "shell/core/tests/test_support.hpp"

namespace {

using host_testing::FakeHost;
using Calls = std::vector<std::string>;

rich_clip::Bytes bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

struct SelectionFixture : capture_testing::StoreFixture {
    SelectionFixture()
    {
        app.state.manage(std::make_shared<ui_strings::UiStrings>());
        // The capture state shares the fixture's store, so a test can read back through `store`
        // what the action put in.
        app.state.manage(std::make_shared<capture::CaptureState>(store));
    }

    // Waits until the background capture has reported.
    bool wait_for_events(std::size_t count)
    {
        // Polls at most 1000 times with 5 ms between, about five seconds in all. The size is
        // compared once more at the end, so a timeout gives false instead of blocking the test.
        for (int i = 0; i < 1000 && app.events.sent.size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return app.events.sent.size() >= count;
    }

    shell::testing::TestApp app;
    FakeHost host;
};

TEST(Services, RegisteringOffTheMainThreadLeavesTheActionOut)
{
    shell::testing::TestApp app;
    FakeHost host;
    services::register_action(app.handle, host.desktop);
    EXPECT_EQ(host.desktop.calls, Calls{"services"});

    FakeHost other;
    ::testing::internal::CaptureStderr();
    // The thread is joined before the captured output and the recorded calls are read, so the
    // message is complete and nothing is still writing to `other`.
    std::thread([&] { services::register_action(app.handle, other.desktop); }).join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
        "services: not on the main thread; New Note from Selection is unavailable\n");
    EXPECT_TRUE(other.desktop.calls.empty());
}

TEST(Services, TheSelectedTextBecomesACaptureAndFilesAreNotTaken)
{
    SelectionFixture fixture;
    // The store is prepared for "u1" before the capture, and the capture is fetched below under
    // the same id.
    ASSERT_EQ(capture_testing::outcome(fixture.store->prepare("u1")), "ok");
    // What a file manager offers for a selected file, beside its name as text.
    fixture.host.desktop.fake_clipboard.snapshot.targets = {
        {"x-special/gnome-copied-files", bytes("copy\nfile:///home/someone/plan.txt")},
        {"text/uri-list", bytes("file:///home/someone/plan.txt\r\n")},
        {"UTF8_STRING", bytes("Selected words")},
    };
    services::new_note(fixture.app.handle, fixture.host.desktop);
    // Exactly one read, and of the primary selection, which holds the marked text, not of the
    // clipboard filled by copying.
    EXPECT_EQ(fixture.host.desktop.fake_clipboard.reads,
        std::vector<host::ClipboardAccess::Selection>{host::ClipboardAccess::Selection::primary});
    ASSERT_TRUE(fixture.wait_for_events(1));
    EXPECT_EQ(fixture.app.events.sent[0].event, "capture-queued");

    auto manifest = fixture.store->next("u1", std::nullopt);
    // Two layers are tested: the call itself succeeded, and it found a capture waiting.
    ASSERT_TRUE(manifest && *manifest);
    EXPECT_EQ((**manifest)["version"], 3);
    EXPECT_EQ((**manifest)["text"], "Selected words");
    // Passes when "files" is missing as well as when it is an empty list.
    EXPECT_FALSE((**manifest).contains("files") && !(**manifest)["files"].empty());
}

TEST(Services, NothingSelectedIsTheEmptyCapture)
{
    const std::vector<std::pair<std::string, rich_clip::Snapshot>> cases{
        {"no selection", {}},
        {"only files", {{{"text/uri-list", bytes("file:///home/someone/plan.txt\r\n")}}}},
        {"blank text", {{{"UTF8_STRING", bytes(" \n\t")}}}},
    };
    // A new fixture for each case keeps the event count at exactly 1; a shared one would add up
    // the failures.
    for (const auto& [name, snapshot] : cases) {
        SCOPED_TRACE(name);
        SelectionFixture fixture;
        fixture.host.desktop.fake_clipboard.snapshot = snapshot;
        services::new_note(fixture.app.handle, fixture.host.desktop);
        ASSERT_EQ(fixture.app.events.sent.size(), 1u);
        EXPECT_EQ(fixture.app.events.sent[0].event, "capture-failed");
        EXPECT_EQ(fixture.app.events.sent[0].payload, "CAPTURE_EMPTY");
    }

    // A desktop that offers no clipboard at all is reported just like an empty selection.
    SelectionFixture without_clipboard;
    without_clipboard.host.desktop.has_clipboard = false;
    services::new_note(without_clipboard.app.handle, without_clipboard.host.desktop);
    ASSERT_EQ(without_clipboard.app.events.sent.size(), 1u);
    EXPECT_EQ(without_clipboard.app.events.sent[0].payload, "CAPTURE_EMPTY");
}

TEST(Services, AStartForTheRequestKeepsTheMainWindowOutOfSight)
{
    SelectionFixture fixture;
    fixture.host.desktop.fake_tray.present = true;
    fixture.app.state.manage(
        std::make_shared<prefs::PrefsState>("/nonexistent/integration.json", prefs::IntegrationPrefs{}));
    // The launch kind of a start through the request.
    launch_reason::KIND = launch_reason::kind_unknown;
    // The launch reason lives in globals shared by the whole test program, so both are set to
    // their starting values here and again at the end.
    launch_reason::USED = false;
    launch_reason::mark_started();
    launch_reason::observe_launch(launch_reason::LaunchEvent::capture_request);
    ASSERT_EQ(launch_reason::KIND.load(), launch_reason::kind_other);
    services::new_note(fixture.app.handle, fixture.host.desktop);
    EXPECT_EQ(fixture.host.desktop.calls, Calls{"hide:main"});
    // The first call used up the launch reason, so the list still holds the single "hide:main"
    // from before.
    services::new_note(fixture.app.handle, fixture.host.desktop); // once only
    EXPECT_EQ(fixture.host.desktop.calls, Calls{"hide:main"});
    launch_reason::KIND = launch_reason::kind_unknown;
    launch_reason::USED = false;
}

} // namespace
