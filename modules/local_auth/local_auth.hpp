#pragma once

#include <string>
#include <string_view>

// Local unlock: the device owner proves their presence (their password, or whatever the desktop's polkit
// agent offers, fingerprint included) before the front end opens the offline vault without the service or
// resumes a stored session. It asks polkit for the application's own action, which the installed .policy file
// gives the default "auth_self" (never "auth_self_keep", so every call prompts again).
//
// It is a presence check only: the vault key stays readable in the keyring without it.
namespace local_auth {

enum class Outcome {
    authenticated,
    canceled, // the user dismissed the prompt
    failed, // the check failed, or the answer never came
    unavailable, // no polkit, no agent to show a prompt, or the action is not installed
};

// The rejection text of every outcome but `authenticated`: "canceled", "failed" or "unavailable".
[[nodiscard]] std::string_view rejection_word(Outcome outcome);

// The action the application ships in its .policy file: "<bundle identifier>.unlock".
[[nodiscard]] std::string unlock_action_id();

// Asks polkit on the system bus (DBUS_SYSTEM_BUS_ADDRESS when set) whether this process may perform the action,
// letting the agent prompt the user. Blocks the calling thread until the user answers: run it on the blocking
// pool. The prompt's text is the action's message from the .policy file, because polkit refuses details (a
// caller's own message among them) from unprivileged callers.
[[nodiscard]] Outcome authenticate(std::string_view action_id);

} // namespace local_auth
