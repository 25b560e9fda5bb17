#pragma once

#include "shell/core/dispatcher.hpp"
#include "src/host.hpp"

namespace commands {

// Defines every application command of the table: the bodies built so far, and for the rest a rejection that
// names the missing module. Fails when a definition does not match the table.
[[nodiscard]] shell::Result<void> define_all(shell::CommandRegistry& registry, HostServices& host);

// The native interface texts pushed by the front end.
[[nodiscard]] shell::Result<void> define_ui_strings_commands(shell::CommandRegistry& registry, HostServices& host);

// Local unlock through the desktop's polkit agent.
[[nodiscard]] shell::Result<void> define_local_auth_commands(shell::CommandRegistry& registry, HostServices& host);

// The offline vault's twelve commands.
[[nodiscard]] shell::Result<void> define_vault_commands(shell::CommandRegistry& registry, HostServices& host);

// The capture queue: preparing, draining and clearing it, and adding text and files.
[[nodiscard]] shell::Result<void> define_capture_commands(shell::CommandRegistry& registry, HostServices& host);

// The HTTP bridge's five plug-in commands ("plugin:http|fetch" and the rest), the session-resume record and the
// removal of the legacy cookie jar.
[[nodiscard]] shell::Result<void> define_http_commands(shell::CommandRegistry& registry, HostServices& host);

} // namespace commands
