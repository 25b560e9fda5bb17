#pragma once

#include <memory>
#include <string_view>

#include "http-bridge/cookie_jar.hpp"
#include "modules/host/host.hpp"
#include "shell/core/app_config.hpp"
#include "shell/core/app_handle.hpp"
#include "shell/core/dispatcher.hpp"
#include "shell/core/result.hpp"

// The HTTP bridge's commands, its start-up and shutdown, and the session-resume record.
namespace http_commands {

// The HTTP bridge's five plug-in commands ("plugin:http|fetch" and the rest), the session-resume record and the
// removal of the legacy cookie jar.
[[nodiscard]] shell::Result<void> define(shell::CommandRegistry& registry, host::HostServices& host);

// Runs first among the setup steps: prepares the data directory and the cookie jar (migrating an older
// version's jar), builds the bridge's scope from the service origin, and registers the managed states
// `http_bridge::HttpBridge` and `session_resume::SessionResumeState`. A failure stops start-up.
[[nodiscard]] shell::Result<void> setup(shell::AppHandle& app, const shell::AppConfig& config);

// The run event "exit": writes the cookie jar once more, on this thread, before the process ends.
void save_cookie_jar_at_exit(shell::AppHandle& app);

// A web view's page is going away (a reload, or the view closed): the requests and bodies it held are dropped.
void drop_web_view(shell::AppHandle& app, std::string_view window_label);

// Another reference to the bridge's jar, for the video client. Calling it before `setup` is a bug and aborts.
[[nodiscard]] std::shared_ptr<http_bridge::CookieJar> cookie_store(shell::AppHandle& app);

} // namespace http_commands
