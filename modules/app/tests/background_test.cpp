/*
 * Runs the menu bar icon, the global shortcut, the stored preferences, the launch hiding and the
 * tray menu against a FakeHost that records desktop calls as text in order. Call lists are
 * compared whole, so an extra or reordered call fails a test. The fakes also hold state, such as
 * the registered shortcuts, and refuse on demand through a taken list or an error text. The
 * preference command tests add a file in a temporary directory, to compare disk, memory and
 * desktop.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "modules/app/background.hpp"
#include "modules/host/tests/host_fakes.hpp"
#include "modules/ui_strings/ui_strings.hpp"

namespace {

using host_testing::FakeHost;
using Calls = std::vector<std::string>;

// The fields not set here keep their defaults; a shortcut of nullopt means that none is wanted.
prefs::IntegrationPrefs prefs_with(bool keep, std::optional<std::string> shortcut)
{
    prefs::IntegrationPrefs prefs;
    prefs.keep_in_menu_bar = keep;
    prefs.quick_note_shortcut = std::move(shortcut);
    return prefs;
}

TEST(BackgroundApply, KeepsTheIconAndShortcutInLineWithThePreferences)
{
    // One desktop through a sequence of applies, as the settings dialog would change them.
    struct Step {
        const char* name;
        prefs::IntegrationPrefs prefs;
        const char* error; // empty: succeeds
        Calls calls;
        bool icon;
        // What is registered after the step. It differs from the calls when a registration is
        // refused: for the taken <Control><Shift>n the attempt is in the calls while this list is
        // empty.
        Calls registered;
    };
    // The order of the steps matters, since each starts from the desktop the one before left. The
    // icon is created when it is absent, as in the first and third steps, and a shortcut change
    // leaves it alone. The old shortcut is cleared before a new one is tried, and it stays cleared
    // when the new text is unreadable or refused.
    const Step steps[] = {
        {"start with the defaults", prefs_with(true, "Control+Alt+KeyN"), "",
            {"tray:create", "shortcuts:clear", "shortcuts:register <Control><Alt>n"}, true, {"<Control><Alt>n"}},
        {"off removes both", prefs_with(false, "Control+Alt+KeyN"), "", {"tray:remove", "shortcuts:clear"}, false, {}},
        {"on again brings both back", prefs_with(true, "Control+Alt+KeyN"), "",
            {"tray:create", "shortcuts:clear", "shortcuts:register <Control><Alt>n"}, true, {"<Control><Alt>n"}},
        {"a shortcut change keeps the icon", prefs_with(true, "Control+Alt+Space"), "",
            {"shortcuts:clear", "shortcuts:register <Control><Alt>space"}, true, {"<Control><Alt>space"}},
        {"no shortcut keeps the icon", prefs_with(true, std::nullopt), "", {"shortcuts:clear"}, true, {}},
        {"an unreadable shortcut", prefs_with(true, "Control+Alt+Enter"), "Unknown shortcut Control+Alt+Enter",
            {"shortcuts:clear"}, true, {}},
        {"a taken shortcut", prefs_with(true, "Control+Shift+KeyN"), "SHORTCUT_IN_USE",
            {"shortcuts:clear", "shortcuts:register <Control><Shift>n"}, true, {}},
        {"the shortcut does not count while off", prefs_with(false, "Bogus"), "", {"tray:remove", "shortcuts:clear"},
            false, {}},
    };
    FakeHost host;
    host.desktop.fake_shortcuts.taken = {"<Control><Shift>n"};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Drops the calls of the earlier steps, so that each expected list covers one apply; the
        // fake's icon and shortcuts stay.
        host.desktop.calls.clear();
        auto applied = background::apply(host.desktop, step.prefs);
        if (*step.error == '\0') {
            EXPECT_TRUE(applied);
        } else {
            ASSERT_FALSE(applied);
            EXPECT_EQ(applied.error().message, step.error);
        }
        EXPECT_EQ(host.desktop.calls, step.calls);
        EXPECT_EQ(host.desktop.fake_tray.present, step.icon);
        EXPECT_EQ(host.desktop.fake_shortcuts.registered, step.registered);
    }
}

TEST(BackgroundApply, AnIconThatCannotBeMadeStopsBeforeTheShortcuts)
{
    FakeHost host;
    host.desktop.fake_tray.create_error = "no icon today";
    auto applied = background::apply(host.desktop, prefs::IntegrationPrefs{});
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message, "no icon today");
    // The failed attempt is recorded and nothing follows it, so a shortcut registered earlier
    // would not even be cleared.
    EXPECT_EQ(host.desktop.calls, Calls{"tray:create"});
}

TEST(BackgroundShortcut, TextsBecomeGtkAccelerators)
{
    // An empty expected text stands for a refusal. Modifiers come before the key and may not
    // repeat, and names must match in exact case. KeyN becomes n and Digit0 becomes 0, while
    // function keys keep their names from F1 to F12 without a leading zero, so F01 is refused. A
    // key without modifiers is accepted.
    const std::pair<const char*, const char*> cases[] = {
        {"Control+Alt+KeyN", "<Control><Alt>n"},
        {"Control+Alt+Space", "<Control><Alt>space"},
        {"Alt+Super+KeyN", "<Alt><Super>n"},
        {"Control+Shift+KeyN", "<Control><Shift>n"},
        {"Shift+Digit0", "<Shift>0"},
        {"Control+F1", "<Control>F1"},
        {"Control+F12", "<Control>F12"},
        {"KeyZ", "z"},
        {"Control+F13", ""},
        {"Control+F0", ""},
        {"Control+F01", ""},
        {"Control+Control+KeyN", ""},
        {"Control+KeyN+Alt", ""},
        {"Ctrl+KeyN", ""},
        {"Control+Keyn", ""},
        {"Control+", ""},
        {"", ""},
        {" Control+Alt+KeyN", ""},
        {"Control+Alt+N", ""},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(background::gtk_accelerator(text).value_or(""), expected);
    }
}

class PrefsCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = std::filesystem::path(dir.path()) / "config" / "integration.json";
        state = prefs::PrefsState::load(path);
        // The commands find this state through the application handle, while the fixture keeps a
        // pointer to the same object to look at what they stored.
        app.state.manage(state);
        // Brings the fake desktop in line with the loaded record, so that the tests start with its
        // icon and shortcut in place.
        ASSERT_TRUE(background::apply(host.desktop, state->get()));
    }

    // Reads the file anew on each call, so it can show a stored record that differs from the one
    // in memory.
    std::string file() const
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    shell::testing::TempDir dir;
    std::filesystem::path path;
    std::shared_ptr<prefs::PrefsState> state;
    shell::testing::TestApp app;
    FakeHost host;
};

TEST_F(PrefsCommandTest, SetStoresAppliesAndAnswersTheSettings)
{
    // The record passed in says nothing about opening at login; openAtLogin in the answer comes
    // from this fake service.
    host.desktop.fake_launch.on = true;
    auto next = prefs_with(true, "Control+Alt+Space");
    next.lock_after_minutes = 30; // normalised to never
    auto settings = background::integration_prefs_set(app.handle, host.desktop, next);
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(settings->dump(),
        R"({"keepInMenuBar":true,"quickNoteShortcut":"Control+Alt+Space","lockAfterMinutes":0,)"
        R"("reminders":{"enabled":false,"hour":8,"minute":0,"showTaskNames":false},"openAtLogin":true})");
    EXPECT_EQ(host.desktop.fake_shortcuts.registered, Calls{"<Control><Alt>space"});
    EXPECT_EQ(state->get().quick_note_shortcut, "Control+Alt+Space");
}

TEST_F(PrefsCommandTest, AShortcutThatFailsPutsTheWorkingOneBack)
{
    host.desktop.fake_shortcuts.taken = {"<Control><Shift>n"};
    // A first change to a working shortcut gives the failures below a record to return to that is
    // not the default one.
    ASSERT_TRUE(background::integration_prefs_set(app.handle, host.desktop, prefs_with(true, "Alt+Super+KeyN")));
    const std::string stored = file();

    // The two shortcuts fail at different points: the first is readable but taken, the second
    // cannot be read at all. Because a failure restores the earlier record, the second round
    // starts from the same state as the first.
    for (const auto& [shortcut, error] : std::vector<std::pair<std::string, std::string>>{
             {"Control+Shift+KeyN", "SHORTCUT_IN_USE"}, {"Hyper+KeyN", "Unknown shortcut Hyper+KeyN"}}) {
        SCOPED_TRACE(shortcut);
        auto settings = background::integration_prefs_set(app.handle, host.desktop, prefs_with(true, shortcut));
        ASSERT_FALSE(settings);
        EXPECT_EQ(settings.error().message, error);
        EXPECT_EQ(state->get().quick_note_shortcut, "Alt+Super+KeyN") << "memory holds the working record";
        EXPECT_EQ(file(), stored) << "so does the file";
        EXPECT_EQ(host.desktop.fake_shortcuts.registered, Calls{"<Alt><Super>n"}) << "and it is registered again";
    }
}

TEST_F(PrefsCommandTest, AShortcutThatNeverWorkedKeepsTheRestOfTheChange)
{
    // No global shortcuts at all (a Wayland session): the stored one fails on every apply.
    host.desktop.fake_shortcuts.taken = {"<Control><Alt>n"};
    prefs::IntegrationPrefs next = state->get();
    next.lock_after_minutes = 15;
    auto settings = background::integration_prefs_set(app.handle, host.desktop, next);
    // The failure is reported and the new record still stays. Its shortcut is the one already
    // stored, so going back to the old record would lose the new interval and mend nothing.
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().message, "SHORTCUT_IN_USE");
    EXPECT_EQ(state->get().lock_after_minutes, 15u) << "the lock interval is saved";
    // A second load from the same path shows that the interval reached the file and not just the
    // memory.
    EXPECT_EQ(prefs::PrefsState::load(path)->get().lock_after_minutes, 15u);
}

TEST_F(PrefsCommandTest, OtherApplyFailuresKeepTheNewRecord)
{
    // Turns the icon off first: while one is present apply does not create another, and the error
    // set below would not be met.
    ASSERT_TRUE(background::integration_prefs_set(app.handle, host.desktop, prefs_with(false, std::nullopt)));
    host.desktop.fake_tray.create_error = "no icon today";
    auto settings = background::integration_prefs_set(app.handle, host.desktop, prefs_with(true, std::nullopt));
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().message, "no icon today");
    // Unlike the refused shortcut, a failed icon does not bring the earlier record back, so the
    // preference says on while the desktop has no icon.
    EXPECT_TRUE(state->get().keep_in_menu_bar);
}

TEST_F(PrefsCommandTest, GetReadsOpenAtLoginAsFalseWhenTheServiceFails)
{
    host.desktop.fake_launch.on = true;
    host.desktop.fake_launch.error = "no autostart directory";
    // The fake is on, yet its error turns the answer into false: reading the settings goes on
    // where changing the switch reports the error.
    EXPECT_EQ(background::integration_prefs_get(app.handle, host.desktop)["openAtLogin"], false);
    auto set = background::integration_set_open_at_login(host.desktop, true);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message, "no autostart directory");

    host.desktop.fake_launch.error.clear();
    EXPECT_EQ(background::integration_set_open_at_login(host.desktop, true), true);
    EXPECT_EQ(background::integration_prefs_get(app.handle, host.desktop)["openAtLogin"], true);
    EXPECT_EQ(background::integration_set_open_at_login(host.desktop, false), false);
}

TEST(BackgroundLaunch, HidesOnceForACaptureLaunchWithinEightSeconds)
{
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        std::optional<milliseconds> since_start;
        std::uint8_t kind;
        bool used_before;
        bool keep_in_menu_bar;
        bool hidden;
        bool used_after;
    };
    // Kind 2 is the capture launch, 1 the default launch and 0 one not yet known. The limit is
    // exclusive: 7900 ms hides the window and 8000 ms does not. A capture launch in time spends
    // the flag even when the preference forbids the hiding, whereas a late launch or another kind
    // leaves it unspent.
    const Case cases[] = {
        {"capture launch at 7.9 s", milliseconds(7900), 2, false, true, true, true},
        {"capture launch at 8.0 s", milliseconds(8000), 2, false, true, false, false},
        {"default launch", milliseconds(100), 1, false, true, false, false},
        {"launch not yet known", milliseconds(100), 0, false, true, false, false},
        {"start never recorded", std::nullopt, 2, false, true, false, false},
        {"second call", milliseconds(200), 2, true, true, false, true},
        {"preference off still uses the flag", milliseconds(100), 2, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell::testing::TestApp app;
        FakeHost host;
        host.desktop.fake_tray.present = true;
        app.state.manage(
            std::make_shared<prefs::PrefsState>("/nonexistent/integration.json", prefs_with(c.keep_in_menu_bar, {})));
        std::atomic<bool> used{c.used_before};
        // Time, kind and flag are passed in, so a case needs no waiting and spends no flag but its
        // own.
        background::stay_in_menu_bar_if_launched_for_capture(app.handle, host.desktop, {c.since_start, c.kind, &used});
        EXPECT_EQ(host.desktop.calls == Calls{"hide:main"}, c.hidden);
        // A case that does not hide must make no desktop call at all, which the comparison above
        // would not tell.
        EXPECT_EQ(host.desktop.calls.empty(), !c.hidden);
        EXPECT_EQ(used.load(), c.used_after);
    }
}

TEST(BackgroundMenu, HandlesTheFiveTrayItems)
{
    shell::testing::TestApp app;
    app.state.manage(std::make_shared<ui_strings::UiStrings>());
    FakeHost host;

    EXPECT_TRUE(background::handle_menu(app.handle, host.services, "tray_settings"));
    EXPECT_EQ(host.desktop.calls, (Calls{"unminimise:main", "show:main", "focus:main"}));
    // The window is announced as shown before the action is sent, so whoever handles the action
    // does so with the window already brought back.
    ASSERT_EQ(app.events.sent.size(), 2u);
    EXPECT_EQ(app.events.sent[0].event, "window-shown");
    EXPECT_EQ(app.events.sent[1].event, "menu-action");
    EXPECT_EQ(app.events.sent[1].payload, "settings");

    EXPECT_TRUE(background::handle_menu(app.handle, host.services, "tray_quit"));
    // Quitting goes to the host as a request, which the fake just records.
    EXPECT_EQ(host.quit.calls, Calls{"request"});

    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(background::handle_menu(app.handle, host.services, "tray_quick_note"));
    // No quick-note window on this desktop: said on standard error.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("quick note panel failed to open"), std::string::npos);
    // An id that is not a tray item is answered with false, so that the caller can tell it was not
    // handled.
    EXPECT_FALSE(background::handle_menu(app.handle, host.services, "save"));

    std::vector<std::string> labels;
    // An entry with an empty id is a separator and is written as a dash, which puts the grouping
    // into the comparison too.
    for (const auto& entry : background::tray_menu(app.handle))
        labels.push_back(entry.id.empty() ? "-" : entry.id + "=" + entry.label);
    EXPECT_EQ(labels,
        (Calls{"tray_quick_note=Quick Note\u2026", "tray_paste=Paste as Note", "-", "tray_open=Open Quillmark",
            "tray_settings=Settings\u2026", "-", "tray_quit=Quit Quillmark"}));
}

// Paste as Note reads what the user copied, with files taken, and hands it to the background capture: an empty
// clipboard is the empty failure (toast, then "capture-failed"); a desktop without a clipboard reads nothing.
TEST(BackgroundMenu, PasteAsNoteCapturesTheClipboard)
{
    shell::testing::TestApp app;
    app.state.manage(std::make_shared<ui_strings::UiStrings>());
    FakeHost host;

    EXPECT_TRUE(background::handle_menu(app.handle, host.services, "tray_paste"));
    // The clipboard selection is read here, whereas New Note from Selection reads the PRIMARY one.
    EXPECT_EQ(host.desktop.fake_clipboard.reads,
        std::vector<host::ClipboardAccess::Selection>{host::ClipboardAccess::Selection::clipboard});
    ASSERT_EQ(app.events.sent.size(), 1u);
    EXPECT_EQ(app.events.sent[0].event, "capture-failed");
    EXPECT_EQ(app.events.sent[0].payload, "CAPTURE_EMPTY");

    host.desktop.has_clipboard = false;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(background::handle_menu(app.handle, host.services, "tray_paste"));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("no clipboard"), std::string::npos);
    // The count is still the one from the empty clipboard: a desktop without a clipboard adds a
    // line on standard error but no event.
    EXPECT_EQ(app.events.sent.size(), 1u);
}

} // namespace
