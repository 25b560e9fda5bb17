#pragma once

#include <string>
#include <vector>

#include "shell/core/tests/test_support.hpp"
#include "src/host/host.hpp"

namespace host_testing {

// Records what the start-up logic asks of the desktop, and fails on request.
class FakeDesktop final : public DesktopIntegration {
public:
    shell::Result<void> apply_integration(const IntegrationPrefs& prefs) override
    {
        // Recorded before the error check, so a call that fails still shows up in the list.
        calls.push_back("apply");
        applied = prefs;
        if (!apply_error.empty())
            return shell::fail(apply_error);
        return {};
    }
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
    bool handle_tray_menu(std::string_view id) override
    {
        calls.push_back("tray:" + std::string(id));
        // The prefix alone decides: "tray_open" counts as handled, "settings" does not.
        return id.starts_with("tray_");
    }
    bool window_exists(std::string_view label) override { return label == "main" || label == "quick-note"; }
    shell::Result<void> post_hide(std::string_view label) override { return record("hide", label); }
    shell::Result<void> post_show(std::string_view label) override { return record("show", label); }
    shell::Result<void> post_unminimise(std::string_view label) override { return record("unminimise", label); }
    shell::Result<void> post_focus(std::string_view label) override { return record("focus", label); }

    std::vector<std::string> calls;
    IntegrationPrefs applied;
    // Empty means apply_integration succeeds; any other text becomes its error message.
    std::string apply_error;
    bool menu_fails = false;

private:
    // Joins action and window into one entry, so hiding "quick-note" is recorded as
    // "hide:quick-note".
    shell::Result<void> record(std::string_view what, std::string_view label)
    {
        calls.push_back(std::string(what) + ":" + std::string(label));
        return {};
    }
};

class FakeQuit final : public QuitFlow {
public:
    void request() override { calls.push_back("request"); }
    void app_quit_ready() override { calls.push_back("ready"); }
    void terminate_process() override { calls.push_back("terminate"); }
    std::vector<std::string> calls;
};

class FakeUrls final : public UrlHandler {
public:
    void handle(const std::vector<std::string>& urls) override { handled.push_back(urls); }
    // One entry per call, so links handed over together stay together.
    std::vector<std::vector<std::string>> handled;
};

struct FakeHost {
    FakeDesktop desktop;
    FakeQuit quit;
    FakeUrls urls;
    // Holds references to the three members above. A copied FakeHost would still point at the
    // fakes of the original, so pass it by reference.
    HostServices services{desktop, quit, urls};
};

} // namespace host_testing
