#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include <webkit2/webkit2.h>

#include "desktop/web_views.hpp"
#include "shell/core/app_config.hpp"
#include "shell/core/assets.hpp"
#include "shell/core/command_call.hpp"
#include "shell/core/main_thread.hpp"
#include "shell/core/media_route.hpp"
#include "shell/core/permissions.hpp"

namespace desktop {

// Hands a call the permission authority let through to whatever serves its name (the application's dispatcher
// and the shell's own families); false when nothing does.
using CommandRouter = std::function<bool(shell::CommandCall call, shell::Reply& reply)>;

// What the handler tells of the bridge's calls, on the main thread: a call let through, and its answer handed back
// (or dropped with its page) with the answer's size. Either may be empty.
struct BridgeTraffic {
    std::function<void()> call_started;
    std::function<void(std::size_t answer_bytes)> call_finished;
};

// What the app scheme's handler works with. Shared with the replies still on their way, which may arrive after
// the shell has gone (they are then dropped).
struct AppSchemeState {
    const shell::AppConfig& config;
    const shell::AssetTable& assets;
    const shell::PermissionAuthority& authority;
    shell::MainThread& main_thread;
    std::shared_ptr<WebViews> views;
    CommandRouter router; // set once before the first page loads
    // The media path's route and the one window whose view it answers; set once before the first page loads.
    shell::MediaRoute media_route;
    std::string media_window;
    BridgeTraffic traffic; // set once before the first page loads
};

// Registers the app's own scheme on the context, secure and CORS-enabled (WebKit bypasses the handler for
// top-level loads of a scheme that is not CORS-enabled). It serves the embedded files to GET requests and answers
// POST /__ipc/<command> as the command bridge:
//   1. the calling view names the window (a view that is not bridged belongs to no window);
//   2. the page origin is the view's address, overruled by a foreign Origin or Referer header;
//   3. the permission authority judges (command, window, origin): "Command <name> not allowed by ACL";
//   4. the router runs the call: "Command <name> not found" when nothing serves it;
//   5. the answer is finished on the main thread, unless the view has loaded another page since, or is gone.
// Requests under /__media/ go to the media route, only from the media window's view showing the app origin
// (with the same origin checks as a call); any other view, or a page of another origin, gets 404. The answer is
// finished on the main thread under the same rule as a call's.
void register_app_scheme(WebKitWebContext* context, const std::shared_ptr<AppSchemeState>& state);

} // namespace desktop
