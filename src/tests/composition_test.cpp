/*
 * Checks start-up and each hook of the composition against a fake host and a test application. The
 * setup tests use a temporary directory and an HTTP bridge prepared beforehand, then look at the
 * registered state, the files on disk and the recorded desktop calls. Several of them stop setup
 * at a chosen step and check which state exists by then, which pins down the order of the steps.
 * The hook tests skip setup and register only the state that a case needs.
 */
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "modules/app/open_urls.hpp"
#include "modules/app/privacy_overlay.hpp"
#include "modules/capture/capture.hpp"
#include "modules/host/tests/host_fakes.hpp"
#include "modules/http/http_commands.hpp"
#include "modules/prefs/integration_prefs.hpp"
#include "modules/ui_strings/ui_strings.hpp"
#include "modules/vault/desktop_vault.hpp"
#include "modules/video/native_video.hpp"
#include "modules/video/tests/video_fixture.hpp"
#include "modules/video/video_http_client.hpp"
#include "src/composition.hpp"

namespace {

namespace fs = std::filesystem;
using host_testing::FakeHost;

class SetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.paths = shell::testing::paths_under(dir.path());
        // The HTTP bridge is set up before the hook, as the application does: the video client shares its jar.
        ASSERT_TRUE(http_commands::setup(app.handle, shell::generated_app_config()));
    }

    shell::testing::TempDir dir;
    shell::testing::TestApp app;
    FakeHost host;
};

// No preference file exists here, so the expected tray icon and shortcut come from the default
// preferences.
TEST_F(SetupTest, RegistersEveryStateInOrderAndCallsTheDesktop)
{
    ASSERT_TRUE(composition::setup(app.handle, host.services));
    EXPECT_EQ(app.state.try_get<vault::DesktopVaultState>()->directory(), dir.path() / "data" / "offline-vault");
    EXPECT_FALSE(fs::exists(dir.path() / "data" / "offline-vault")) << "the vault creates its directory when it opens";
    EXPECT_TRUE(app.state.has<ui_strings::UiStrings>());
    EXPECT_TRUE(app.state.has<capture::CaptureState>());
    EXPECT_TRUE(app.state.has<open_urls::PendingDeepLink>());
    EXPECT_TRUE(app.state.has<prefs::PrefsState>());
    EXPECT_TRUE(app.state.has<native_video::NativeVideoHttpClient>());

    struct stat info { };
    ASSERT_EQ(::stat((dir.path() / "data" / "incoming-share").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: 0700 gives access to the owner
    // only.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The whole list is compared, so an extra call or a changed order fails too. Preferences are
    // applied first, then the menu bar is installed, then the remaining services are registered.
    EXPECT_EQ(host.desktop.calls,
        (std::vector<std::string>{"tray:create", "shortcuts:clear", "shortcuts:register <Control><Alt>n", "menu",
            "privacy_overlay", "services", "reminders"}));
}

TEST_F(SetupTest, AbortsWhenAFileStandsWhereTheCaptureDirectoryGoes)
{
    // The parent directory is real and only the last path component is a regular file, so the
    // failure comes from that entry alone.
    fs::create_directories(dir.path() / "data");
    std::ofstream(dir.path() / "data" / "incoming-share") << "in the way";
    auto result = composition::setup(app.handle, host.services);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("incoming-share"), std::string::npos);
    EXPECT_TRUE(app.state.has<vault::DesktopVaultState>()) << "state registered before the failure stays";
    EXPECT_FALSE(app.state.has<capture::CaptureState>());
    // The capture directory is prepared before the first desktop call, so an abort at that step
    // leaves the desktop untouched.
    EXPECT_TRUE(host.desktop.calls.empty());
}

TEST_F(SetupTest, FailsWithoutDirectories)
{
    app.paths = shell::fail("HOME is not set");
    auto result = composition::setup(app.handle, host.services);
    ASSERT_FALSE(result);
    // The paths are checked before anything is registered, so not even the first state exists.
    EXPECT_FALSE(app.state.has<vault::DesktopVaultState>());
}

TEST_F(SetupTest, GoesOnWhenApplyingPreferencesFailsButNotWhenTheMenuFails)
{
    // The default shortcut is already taken, which makes applying the preferences fail while the
    // rest of the desktop works.
    host.desktop.fake_shortcuts.taken = {"<Control><Alt>n"};
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(composition::setup(app.handle, host.services));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "background integration: SHORTCUT_IN_USE\n");
    EXPECT_TRUE(app.state.has<prefs::PrefsState>());

    // A fresh application is needed because the first one already holds all the state. It borrows
    // the same paths but has no HTTP bridge; that does not matter, as the menu step fails before
    // the video client is built.
    shell::testing::TestApp second;
    second.paths = app.paths;
    FakeHost failing;
    failing.desktop.menu_fails = true;
    ASSERT_FALSE(composition::setup(second.handle, failing.services));
    // Preferences are registered before the menu step and the video client after it, so the two
    // checks place the failure between them.
    EXPECT_TRUE(second.state.has<prefs::PrefsState>());
    EXPECT_FALSE(second.state.has<native_video::NativeVideoHttpClient>());
}

TEST_F(SetupTest, StopsWhenTheVideoClientCannotBeBuilt)
{
    // Has valid paths but no HTTP bridge, so every earlier step passes and only the last one, the
    // video client, fails.
    shell::testing::TestApp without_bridge;
    without_bridge.paths = app.paths;
    auto result = composition::setup(without_bridge.handle, host.services);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "failed to build native video HTTP client: the HTTP bridge is not set up");
}

// Only the main window's page owns the video sessions: its loads end them, the quick-note window's do not.
TEST(PageLoadHook, ClearsTheVideoSessionsOfTheMainPage)
{
    shell::testing::TestApp app;
    auto sessions = std::make_shared<native_video::NativeVideoSessions>();
    app.state.manage(sessions);
    // No vault is registered in this test, so the main page load below also covers the hook's
    // handling of a missing vault.
    sessions->insert(video_fixture::session_for(video_fixture::download_url(), 65536, 1000));
    composition::on_page_load_started(app.handle, "quick-note");
    EXPECT_EQ(sessions->size(), 1u);
    composition::on_page_load_started(app.handle, "main");
    EXPECT_EQ(sessions->size(), 0u);
}

TEST_F(SetupTest, LoadsAndAppliesTheStoredPreferences)
{
    // The file has to be in place before setup, which loads the preferences from it.
    fs::create_directories(dir.path() / "config");
    std::ofstream(dir.path() / "config" / "integration.json") << R"({"keepInMenuBar": false, "lockAfterMinutes": 15})";
    ASSERT_TRUE(composition::setup(app.handle, host.services));
    // With keepInMenuBar false there is neither a tray icon nor a registered shortcut. The 15
    // minutes show that the other values of the file reach the managed state as well.
    EXPECT_FALSE(host.desktop.fake_tray.present);
    EXPECT_TRUE(host.desktop.fake_shortcuts.registered.empty());
    EXPECT_EQ(app.state.try_get<prefs::PrefsState>()->get().lock_after_minutes, 15u);
}

TEST(MenuHook, RoutesTrayItemsQuitAndEverythingElse)
{
    shell::testing::TestApp app;
    FakeHost host;
    composition::on_menu_event(app.handle, host.services, "tray_open");
    EXPECT_TRUE(host.quit.calls.empty());
    // The window is restored before it is shown and focused, and the list fixes that order.
    EXPECT_EQ(host.desktop.calls, (std::vector<std::string>{"unminimise:main", "show:main", "focus:main"}));
    ASSERT_EQ(app.events.sent.size(), 1u);
    EXPECT_EQ(app.events.sent.back().event, "window-shown") << "a tray item never reaches the page as a menu action";

    composition::on_menu_event(app.handle, host.services, "quit");
    EXPECT_EQ(host.quit.calls, std::vector<std::string>{"request"});

    // A known and an unknown id take the same path: the hook does not judge ids, it passes them to
    // the page as the payload.
    for (const char* id : {"settings", "an-id-nobody-knows"}) {
        composition::on_menu_event(app.handle, host.services, id);
        ASSERT_FALSE(app.events.sent.empty());
        EXPECT_EQ(app.events.sent.back().event, "menu-action");
        EXPECT_EQ(app.events.sent.back().payload, id);
        EXPECT_FALSE(app.events.sent.back().window_label) << "menu actions go to every web view";
    }

    // Nothing is checked afterwards; the test passes if the hook returns normally although the
    // emit fails.
    app.events.fail_next = true;
    composition::on_menu_event(app.handle, host.services, "help"); // a failed emit is ignored
}

TEST(WindowHook, NeverClosesAndHidesOrQuitsByPreference)
{
    struct Case {
        const char* name;
        const char* window;
        std::optional<bool> keep_in_menu_bar; // empty: preferences not registered
        bool tray_shown;
        std::vector<std::string> desktop_calls;
        std::vector<std::string> quit_calls;
        bool window_hidden_event;
    };
    // The quick-note window is hidden whatever the preferences say. The main window is hidden,
    // minimised when no tray icon is there to bring it back, or sent to the quit flow; missing
    // preferences lead to quitting too. Only hiding or minimising the main window tells the page
    // with an event.
    const Case cases[] = {
        {"quick note hides itself", "quick-note", true, true, {"hide:quick-note"}, {}, false},
        {"quick note even without prefs", "quick-note", std::nullopt, true, {"hide:quick-note"}, {}, false},
        {"main with keep-in-menu-bar", "main", true, true, {"hide:main"}, {}, true},
        {"main with no tray on screen is minimised", "main", true, false, {"minimise:main"}, {}, true},
        {"main without keep-in-menu-bar", "main", false, true, {}, {"request"}, false},
        {"main without registered prefs", "main", std::nullopt, true, {}, {"request"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell::testing::TestApp app;
        FakeHost host;
        host.desktop.fake_tray.present = c.tray_shown;
        // Rows without a value leave the preferences unregistered, so the lookup in the hook finds
        // nothing.
        if (c.keep_in_menu_bar) {
            prefs::IntegrationPrefs prefs;
            prefs.keep_in_menu_bar = *c.keep_in_menu_bar;
            // The preferences are passed in directly, so the path does not have to exist.
            app.state.manage(std::make_shared<prefs::PrefsState>("/nonexistent/integration.json", prefs));
        }
        EXPECT_EQ(
            composition::on_close_requested(app.handle, host.services, c.window), composition::CloseDecision::prevent);
        EXPECT_EQ(host.desktop.calls, c.desktop_calls);
        EXPECT_EQ(host.quit.calls, c.quit_calls);
        // The emptiness check comes first because back() on an empty list is undefined.
        EXPECT_EQ(!app.events.sent.empty() && app.events.sent.back().event == "window-hidden", c.window_hidden_event);
    }
}

TEST(WindowHook, DestroyingMainMarksShuttingDown)
{
    // The flag is global to the process, so it is cleared at the start for a known state and at
    // the end for the tests that follow.
    privacy_overlay::SHUTTING_DOWN = false;
    composition::on_window_destroyed("quick-note");
    EXPECT_FALSE(privacy_overlay::SHUTTING_DOWN.load());
    composition::on_window_destroyed("main");
    EXPECT_TRUE(privacy_overlay::SHUTTING_DOWN.load());
    privacy_overlay::SHUTTING_DOWN = false;
}

TEST(RunHook, RoutesEachRunEvent)
{
    shell::testing::TestApp app;
    FakeHost host;
    EXPECT_TRUE(composition::on_run_event(app.handle, host.services, {composition::RunEventKind::exit_requested, {}}))
        << "an exit request is prevented";
    EXPECT_EQ(host.quit.calls, std::vector<std::string>{"request"});

    composition::on_run_event(
        app.handle, host.services, {composition::RunEventKind::urls_opened, {"quillmark://note/x", "file:///tmp/a"}});
    // Both links arrive in one call instead of one call each.
    ASSERT_EQ(host.urls.handled.size(), 1u);
    EXPECT_EQ(host.urls.handled[0], (std::vector<std::string>{"quillmark://note/x", "file:///tmp/a"}))
        << "in the order given";

    composition::on_run_event(app.handle, host.services, {composition::RunEventKind::reopen, {}});
    EXPECT_EQ(host.desktop.calls, (std::vector<std::string>{"unminimise:main", "show:main", "focus:main"}));
    EXPECT_EQ(app.events.sent.back().event, "window-shown");

    composition::on_run_event(app.handle, host.services, {composition::RunEventKind::exit, {}});
    // Looks at the last entry because the list still holds the "request" from the exit request
    // above. The fake returns from terminate_process, which lets the test look at the call.
    EXPECT_EQ(host.quit.calls.back(), "terminate");
}

} // namespace
