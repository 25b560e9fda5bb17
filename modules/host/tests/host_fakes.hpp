/*
 * Stands in for the desktop, quit and URL interfaces of the host module, so tests can drive code
 * that depends on them without a real desktop. The tray and the shortcuts write into the same call
 * list as the desktop object that owns them, so a test can compare the order of calls across all
 * three; quit calls and URLs go to lists of their own. Failures are switched on through public
 * fields set before the call. `FakeHost` ties the parts into one `HostServices`.
 */
#pragma once

#include <string>
#include <vector>

#include "modules/host/host.hpp"
#include "shell/core/tests/test_support.hpp"

namespace host_testing {

// A tray icon that records what is asked of it into a shared call list.
class FakeTray final : public host::TrayIcon {
public:
    explicit FakeTray(std::vector<std::string>& calls)
        : m_calls(calls)
    {
    }
    bool exists() override { return present; }
    shell::Result<void> create() override
    {
        // Logged before the failure check, so a refused creation still appears in the list while
        // `present` keeps its old value.
        m_calls.push_back("tray:create");
        if (!create_error.empty())
            return shell::fail(create_error);
        present = true;
        return {};
    }
    void remove() override
    {
        m_calls.push_back("tray:remove");
        present = false;
    }
    // Independent of `present`: a test can have an icon that exists but is not shown.
    bool shown_by_host() override { return host_present; }

    bool present = false;
    bool host_present = true;
    std::string create_error;

private:
    std::vector<std::string>& m_calls;
};

// A shortcut service holding the registered accelerators; a listed accelerator is taken by someone else.
class FakeShortcuts final : public host::GlobalShortcuts {
public:
    explicit FakeShortcuts(std::vector<std::string>& calls)
        : m_calls(calls)
    {
    }
    shell::Result<void> unregister_all() override
    {
        m_calls.push_back("shortcuts:clear");
        // `taken` is left alone, so a busy accelerator is still refused after a clear.
        registered.clear();
        return {};
    }
    shell::Result<void> register_accelerator(const std::string& accelerator) override
    {
        m_calls.push_back("shortcuts:register " + accelerator);
        // A busy accelerator is logged but never reaches `registered`. A free one registered twice
        // is listed twice.
        for (const auto& busy : taken)
            if (busy == accelerator)
                return shell::fail("taken");
        registered.push_back(accelerator);
        return {};
    }

    std::vector<std::string> registered;
    std::vector<std::string> taken;

private:
    std::vector<std::string>& m_calls;
};

// Keeps the setting in `on` and logs nothing. While `error` is non-empty, both the setter and the
// getter fail with it and `on` does not change.
class FakeLaunchAtLogin final : public host::LaunchAtLogin {
public:
    shell::Result<void> set_enabled(bool value) override
    {
        if (!error.empty())
            return shell::fail(error);
        on = value;
        return {};
    }
    shell::Result<bool> enabled() override
    {
        if (!error.empty())
            return shell::fail(error);
        return on;
    }
    bool on = false;
    std::string error;
};

// Records what the start-up logic asks of the desktop, and fails on request.
// A clipboard that gives a set snapshot at once, and converts nothing.
class FakeClipboard final : public host::ClipboardAccess {
public:
    void read(Selection selection, std::function<void(rich_clip::Snapshot)> done) override
    {
        reads.push_back(selection);
        // Runs the callback before `read` returns, and passes a copy, so repeated reads give the
        // same snapshot.
        done(snapshot);
    }
    std::optional<rich_clip::Bytes> image_to_png(std::string_view, const rich_clip::Bytes&) override
    {
        return std::nullopt;
    }

    rich_clip::Snapshot snapshot;
    std::vector<Selection> reads;
};

class FakeDesktop final : public host::DesktopIntegration {
public:
    host::TrayIcon& tray() override { return fake_tray; }
    // Clearing `has_clipboard` makes this null, for testing a desktop without clipboard access.
    host::ClipboardAccess* clipboard() override { return has_clipboard ? &fake_clipboard : nullptr; }
    host::GlobalShortcuts& shortcuts() override { return fake_shortcuts; }
    host::LaunchAtLogin& launch_at_login() override { return fake_launch; }
    shell::Result<void> install_menu_bar() override
    {
        calls.push_back("menu");
        if (menu_fails)
            return shell::fail("no menu bar here");
        return {};
    }
    void register_privacy_overlay() override { calls.push_back("privacy_overlay"); }
    void register_services_provider() override { calls.push_back("services"); }
    void register_reminders() override { calls.push_back("reminders"); }
    // The `post_` calls do not consult this: they log and succeed for other labels too.
    bool window_exists(std::string_view label) override { return label == "main" || label == "quick-note"; }
    shell::Result<void> post_hide(std::string_view label) override { return record("hide", label); }
    shell::Result<void> post_minimise(std::string_view label) override { return record("minimise", label); }
    shell::Result<void> post_show(std::string_view label) override { return record("show", label); }
    shell::Result<void> post_unminimise(std::string_view label) override { return record("unminimise", label); }
    shell::Result<void> post_focus(std::string_view label) override { return record("focus", label); }

    // The tray and the shortcuts hold references to this list. A copied `FakeDesktop` would have
    // its fakes still writing to the original's list.
    std::vector<std::string> calls;
    bool menu_fails = false;
    FakeTray fake_tray{calls};
    FakeClipboard fake_clipboard;
    bool has_clipboard = true;
    FakeShortcuts fake_shortcuts{calls};
    FakeLaunchAtLogin fake_launch;

private:
    // Logs "hide:main" for `post_hide("main")`, and always succeeds.
    shell::Result<void> record(std::string_view what, std::string_view label)
    {
        calls.push_back(std::string(what) + ":" + std::string(label));
        return {};
    }
};

class FakeQuit final : public host::QuitFlow {
public:
    void request() override { calls.push_back("request"); }
    void app_quit_ready() override { calls.push_back("ready"); }
    void terminate_process() override { calls.push_back("terminate"); }
    void restart_process(const std::filesystem::path& launcher, const std::vector<std::string>&) override
    {
        calls.push_back("restart " + launcher.string());
    }
    std::vector<std::string> calls;
};

class FakeUrls final : public host::UrlHandler {
public:
    // Each call stays a separate entry, so a test can tell one batch of two URLs from two batches
    // of one.
    void handle(const std::vector<std::string>& urls) override { handled.push_back(urls); }
    std::vector<std::vector<std::string>> handled;
};

struct FakeHost {
    FakeDesktop desktop;
    FakeQuit quit;
    FakeUrls urls;
    // Declared last because members are initialised in order, and this one is built from the three
    // above.
    host::HostServices services{desktop, quit, urls};
};

} // namespace host_testing
