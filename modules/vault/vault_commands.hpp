#pragma once

#include "modules/host/host.hpp"
#include "shell/core/dispatcher.hpp"

namespace commands {

// The offline vault's thirteen commands.
[[nodiscard]] shell::Result<void> define_vault_commands(shell::CommandRegistry& registry, HostServices& host);

} // namespace commands
