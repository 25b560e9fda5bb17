/*
 * Registers four commands that fetch the shared RemindersState from the app and turn its results
 * into a response or a Rejection. Scheduling and the permission request pass failures on to the
 * caller, while cancelling and the permission query give an ordinary answer even when there is no
 * state.
 */
#include "modules/reminders/reminder_commands.hpp"

#include "modules/reminders/reminders.hpp"

namespace reminder_commands {
namespace {

using reminders::RemindersState;
using shell::CommandContext;
using shell::CommandResponse;
using shell::Rejection;

std::shared_ptr<RemindersState> state_of(const CommandContext& context)
{
    return context.app().state.try_get<RemindersState>();
}

} // namespace

shell::Result<void> define(shell::CommandRegistry& registry, host::HostServices&)
{
    std::vector<shell::Result<void>> results;

    // Asynchronous: the body runs on the blocking pool, where writing the file may wait for the keyring.
    results.push_back(
        registry.define("reminders_schedule", {}, shell::returning([](CommandContext& context) -> CommandResponse {
            // The list is parsed before the state is looked up, so a malformed argument gets its
            // own error even where notifications are unavailable. One bad entry rejects the whole
            // list and nothing is added.
            auto list = reminders::read_reminders(context.args().value("reminders"));
            if (!list)
                return Rejection{list.error().message};
            auto state = state_of(context);
            // The state can be null: register_state manages none when the app has no paths.
            if (!state || !state->center())
                return Rejection{std::string(reminders::unavailable_code)};
            if (auto added = state->add_requests(*list); !added)
                return Rejection{added.error().message};
            return nullptr;
        })));

    results.push_back(
        registry.define("reminders_cancel", {}, shell::returning([](CommandContext& context) -> CommandResponse {
            auto state = state_of(context);
            // Cancelling answers null in every case, also for ids that are not pending. A failed
            // file write is only logged by the state, not reported here.
            if (state && state->center()) {
                const auto ids = context.args().u32_list("ids");
                state->cancel(ids);
            }
            return nullptr;
        })));

    // Linux has no per-application permission: a notification server that answers is the permission.
    results.push_back(
        registry.define("reminders_permission", {}, shell::returning([](CommandContext& context) -> CommandResponse {
            auto state = state_of(context);
            // Each call asks the notification server again, and every kind of failure becomes
            // "unavailable".
            return state && state->status() ? "granted" : "unavailable";
        })));

    results.push_back(registry.define(
        "reminders_request_permission", {}, shell::returning([](CommandContext& context) -> CommandResponse {
            auto state = state_of(context);
            if (!state)
                return Rejection{std::string(reminders::unavailable_code)};
            // Asks the same question as reminders_permission, but here the error code reaches the
            // caller, so no server and no reply can be told apart.
            if (auto answered = state->status(); !answered)
                return Rejection{answered.error().message};
            return true;
        })));

    // All four definitions have been tried by now; the first failure is the one returned.
    for (auto& result : results)
        if (!result)
            return result;
    return {};
}

} // namespace reminder_commands
