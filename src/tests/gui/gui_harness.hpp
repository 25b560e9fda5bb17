#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "desktop/glib_main_thread.hpp"
#include "desktop/web_shell.hpp"
#include "desktop/windows.hpp"
#include "modules/host/tests/host_fakes.hpp"
#include "shell/core/app_handle.hpp"
#include "shell/core/dispatcher.hpp"
#include "shell/core/permissions.hpp"

// The embedded pages of the GUI tests and the bridge benchmark (src/tests/page).
namespace gui_test_page {
const shell::AssetTable& embedded_assets();
}

namespace gui_testing {

// A directory removed with everything in it when the test ends.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The real web shell, windows and dispatcher, with the test pages instead of the front end and with extra grants
// for the test commands. Everything runs on the calling thread's GLib main loop.
// Whether the web processes load the extension that hands the page large reply bodies as memory (the build tree's).
enum class ReplyExtension {
    loaded,
    absent,
};

struct Harness {
    // `config` replaces the application's configuration (its policy, say); it must outlive the harness.
    explicit Harness(std::vector<shell::GrantRule> extra_rules,
        std::vector<std::string> dangerous_test_only_extra_origins = {}, const shell::AppConfig* config = nullptr,
        ReplyExtension extension = ReplyExtension::loaded);
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Opens a window with a bridged view under the label, showing an embedded test page.
    GtkWindow* open_window(const std::string& label, const std::string& page);
    // Runs the main loop until `done` holds or the limit passes; returns whether it holds.
    bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60));

    TempDir directory;
    desktop::GlibMainThread main_thread;
    shell::StateRegistry state;
    shell::Executors executors;
    shell::Result<shell::AppPaths> paths = shell::fail("no application directories in the GUI tests");
    shell::PermissionAuthority authority;
    desktop::WebShell web;
    shell::AppHandle handle{state, web.events(), main_thread, executors, paths};
    desktop::Windows windows;
    shell::CommandRegistry registry{shell::command_table()};
    shell::Dispatcher dispatcher{registry, handle};
    host_testing::FakeHost host; // the application commands' desktop, quit flow and URL handler
    std::vector<std::string> page_loads; // window labels, one per page load started
    std::vector<GtkWindow*> opened;
};

// A rule granting a test command to a window.
shell::GrantRule grant(std::string command, std::string window);

} // namespace gui_testing
