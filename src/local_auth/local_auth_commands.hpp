#pragma once

#include "shell/core/dispatcher.hpp"
#include "src/host/host.hpp"

namespace commands {

// Local unlock through the desktop's polkit agent.
[[nodiscard]] shell::Result<void> define_local_auth_commands(shell::CommandRegistry& registry, HostServices& host);

} // namespace commands
