#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

#include "desktop/app_scheme.hpp"
#include "desktop/gobject.hpp"
#include "desktop/page_collection.hpp"
#include "desktop/page_events.hpp"
#include "desktop/web_policy.hpp"
#include "desktop/web_views.hpp"
#include "shell/core/app_config.hpp"
#include "shell/core/assets.hpp"
#include "shell/core/event_sink.hpp"
#include "shell/core/main_thread.hpp"
#include "shell/core/path_grants.hpp"
#include "shell/core/permissions.hpp"

namespace desktop {

// Whether WebKitWebDriver may drive the application (end-to-end tests only).
enum class Automation {
    off,
    allowed,
};

// Where the pages' console messages go.
enum class ConsoleMessages {
    hidden,
    to_stdout, // tests read them there
};

struct WebShellSettings {
    const shell::AppConfig* config = nullptr; // scheme, origin, policy, identity
    const shell::AssetTable* assets = nullptr;
    std::filesystem::path data_directory; // persistent website data (local storage must survive restarts)
    std::filesystem::path cache_directory;
    Automation automation = Automation::off;
    std::string automation_window = "main"; // the window whose view an automation session drives
    ConsoleMessages console = ConsoleMessages::hidden;
    // The note service's origin, handed to every bridged page as its host object's `serviceOrigin`; empty: none.
    std::string service_origin;
    // The folder holding the web process's extension that hands the page large reply bodies as memory; empty: none,
    // and every body goes through the scheme.
    std::filesystem::path web_extensions_directory;
    // Origins a view may show besides the app origin. Tests put a foreign page into a view with it, to show that
    // the bridge refuses it; the application never sets it.
    std::vector<std::string> dangerous_test_only_extra_origins;
};

// The web process's extension folder of a program at `executable` (<prefix>/bin/quillmark): <prefix>/lib/quillmark/
// web-extensions, in the build tree and in an install alike. Empty when the folder holds no extension.
[[nodiscard]] std::filesystem::path web_extensions_beside(const std::filesystem::path& executable);

// What the shell reports to the host's hooks, each on the main thread with the window's label.
struct WebShellHooks {
    std::function<void(std::string_view label)> page_load_started;
    // The page, or an automation session, asked to close the view's window.
    std::function<void(std::string_view label)> close_requested;
    // The user followed a link out of the app; the shell has checked it against the opener's scope.
    std::function<void(std::string_view url)> open_outside;
    // A text of the interface language by key ("dialog.ok"); without it the page's dialogs have English buttons.
    std::function<std::string(std::string_view key)> text;
};

// The web side of the application: one WebKit context with persistent website data, the app scheme that serves the
// embedded files and carries the command bridge, and the bridged web views, one per window. Each view shows only
// the app origin, opens no new windows, and gets the host object through which its page receives events.
// Main thread only, except `events()`.
class WebShell {
public:
    WebShell(WebShellSettings settings, const shell::PermissionAuthority& authority, shell::MainThread& main_thread);
    ~WebShell();
    WebShell(const WebShell&) = delete;
    WebShell& operator=(const WebShell&) = delete;

    // Set before the first page loads.
    void set_router(CommandRouter router);
    // The media path's route, served to the view of `window_label` only.
    void set_media_route(std::string window_label, shell::MediaRoute route);
    void set_hooks(WebShellHooks hooks);

    // Creates the bridged view of a window (a floating widget for the window to take). Null when the label has a
    // view already.
    [[nodiscard]] WebKitWebView* create_view(std::string label);
    // Loads a page of the embedded files ("index.html", "/index.html?x=1") into the window's view.
    void load_app_page(std::string_view label, std::string_view path);

    [[nodiscard]] WebKitWebContext* context() const { return m_context.get(); }
    [[nodiscard]] WebKitWebView* view(std::string_view label) const;
    [[nodiscard]] shell::EventSink& events() { return m_events; }
    [[nodiscard]] EventListeners& listeners() { return *m_listeners; }
    // The files handed to each window (dropped on it); the application shares it with the commands that read them.
    [[nodiscard]] const std::shared_ptr<shell::PathGrants>& path_grants() const { return m_path_grants; }

private:
    struct ViewSignals;

    static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_automation_view(WebKitAutomationSession* session, gpointer self);

    [[nodiscard]] bool may_show(std::string_view url) const;

    WebShellSettings m_settings;
    std::shared_ptr<WebViews> m_views = std::make_shared<WebViews>();
    std::shared_ptr<EventListeners> m_listeners = std::make_shared<EventListeners>();
    std::shared_ptr<shell::PathGrants> m_path_grants = std::make_shared<shell::PathGrants>();
    std::shared_ptr<AppSchemeState> m_scheme;
    PageEvents m_events;
    PageCollection m_collection;
    WebShellHooks m_hooks;
    GObjectPtr<WebKitWebContext> m_context;
};

} // namespace desktop
