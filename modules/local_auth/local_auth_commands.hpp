#pragma once

#include "modules/host/host.hpp"
#include "shell/core/dispatcher.hpp"

namespace commands {

// Local unlock through the desktop's polkit agent.
[[nodiscard]] shell::Result<void> define_local_auth_commands(shell::CommandRegistry& registry, HostServices& host);

} // namespace commands
