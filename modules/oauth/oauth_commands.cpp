/*
 * Registers the commands that start and cancel a provider sign-in over one managed session:
 * starting hands its reply on, to be answered when the sign-in ends, while cancelling queues its
 * work and returns null without waiting for it.
 */
#include "modules/oauth/oauth_commands.hpp"

#include "modules/oauth/oauth_session.hpp"

namespace oauth_commands {

shell::Result<void> define(shell::CommandRegistry& registry, host::HostServices&)
{
    using oauth_session::OAuthSession;
    auto opened = registry.define(
        "oauth_open", {shell::needs<OAuthSession>("session")}, [](shell::CommandContext& context, shell::Reply reply) {
            oauth_session::open(context.state<OAuthSession>(), context.app().main_thread,
                std::string(context.args().text("url")), std::move(reply));
        });
    // Stops at the first failed definition, so oauth_cancel is then not defined either.
    if (!opened)
        return opened;
    return registry.define("oauth_cancel", {shell::needs<OAuthSession>("session")},
        shell::returning([](shell::CommandContext& context) -> shell::CommandResponse {
            oauth_session::cancel(context.state<OAuthSession>(), context.app().main_thread);
            return nullptr;
        }));
}

} // namespace oauth_commands
