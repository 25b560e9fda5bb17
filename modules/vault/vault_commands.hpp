#pragma once

#include "modules/host/host.hpp"
#include "shell/core/dispatcher.hpp"

namespace vault_commands {

// The offline vault's thirteen commands.
[[nodiscard]] shell::Result<void> define(shell::CommandRegistry& registry, host::HostServices& host);

} // namespace vault_commands
