#include <memory>

#include "modules/local_auth/local_auth.hpp"
#include "modules/local_auth/local_auth_commands.hpp"

namespace local_auth_commands {

shell::Result<void> define(shell::CommandRegistry& registry, host::HostServices&)
{
    // A synchronous command whose answer waits for the user: the reply is kept, the question waits on the
    // blocking pool, and the answer is sent on the main thread, so no window stops drawing meanwhile. The
    // reason text is not shown: polkit shows the action's own translated message (see local_auth.hpp).
    return registry.define("local_auth_authenticate", {}, [](shell::CommandContext& context, shell::Reply reply) {
        shell::MainThread& main_thread = context.app().main_thread;
        auto kept = std::make_shared<shell::Reply>(std::move(reply));
        context.app().executors.blocking.spawn([&main_thread, kept] {
            const local_auth::Outcome outcome = local_auth::authenticate(local_auth::unlock_action_id());
            main_thread.post([kept, outcome] {
                if (outcome == local_auth::Outcome::authenticated)
                    kept->resolve(nullptr);
                else
                    kept->reject(std::string(local_auth::rejection_word(outcome)));
            });
        });
    });
}

} // namespace local_auth_commands
