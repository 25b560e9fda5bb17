/*
 * Puts three commands into the registry that add, remove and clear playback sessions held in the
 * shared NativeVideoSessions state. Each handler looks that state up when it runs, so define needs
 * no session store of its own. Registering parses the options, passes them on with the HTTP
 * bridge's scope and the app origin, and answers with a token and a URL; unregistering takes a
 * token.
 */
#include "modules/video/video_commands.hpp"

#include "http-bridge/bridge.hpp"
#include "modules/video/native_video.hpp"
#include "shell/core/app_config.hpp"

namespace video_commands {
namespace {

using native_video::NativeVideoSessions;
using shell::CommandContext;
using shell::CommandResponse;
using shell::Rejection;

constexpr std::string_view not_set_up_text = "video playback is not set up";

} // namespace

shell::Result<void> define(shell::CommandRegistry& registry)
{
    std::vector<shell::Result<void>> results;

    results.push_back(
        registry.define("native_video_register", {}, shell::returning([](CommandContext& context) -> CommandResponse {
            auto options = native_video::read_register_options(context.args().value("options"));
            if (!options)
                return Rejection{options.error().message};
            auto sessions = context.app().state.try_get<NativeVideoSessions>();
            if (!sessions)
                return Rejection{std::string(not_set_up_text)};
            // The encrypted download must lie within the HTTP bridge's scope: the service and nothing else.
            auto bridge = context.app().state.try_get<http_bridge::HttpBridge>();
            // Without a bridge the scope is null and still handed on, so register_session decides
            // what a missing scope means.
            const http_bridge::Scope* scope = bridge ? bridge->settings().scope.get() : nullptr;
            auto registered =
                native_video::register_session(*sessions, *options, scope, shell::generated_app_config().app_origin);
            if (!registered)
                return Rejection{registered.error().message};
            return nlohmann::json{{"token", registered->token}, {"url", registered->url}};
        })));

    results.push_back(registry.mark_carries_keys("native_video_register")); // the video key and base IV
    results.push_back(
        registry.define("native_video_unregister", {}, shell::returning([](CommandContext& context) -> CommandResponse {
            // A missing store means there is nothing to remove, so the answer is null, where
            // native_video_register rejects the call.
            if (auto sessions = context.app().state.try_get<NativeVideoSessions>())
                sessions->remove(context.args().text("token"));
            return nullptr;
        })));

    results.push_back(registry.define(
        "native_video_clear_sessions", {}, shell::returning([](CommandContext& context) -> CommandResponse {
            if (auto sessions = context.app().state.try_get<NativeVideoSessions>())
                sessions->clear();
            return nullptr;
        })));

    // Each registration above has been tried by now, whatever became of the earlier ones; the
    // first failure in that order is the one reported.
    for (auto& result : results)
        if (!result)
            return result;
    return {};
}

} // namespace video_commands
