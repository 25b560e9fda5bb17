#pragma once

#include "modules/host/host.hpp"
#include "shell/core/dispatcher.hpp"

namespace local_auth_commands {

// Local unlock through the desktop's polkit agent.
[[nodiscard]] shell::Result<void> define(shell::CommandRegistry& registry, host::HostServices& host);

} // namespace local_auth_commands
