#pragma once

#include "modules/host/host.hpp"
#include "shell/core/dispatcher.hpp"

namespace capture_commands {

// The capture queue: preparing, draining and clearing it, and adding text and files.
[[nodiscard]] shell::Result<void> define(shell::CommandRegistry& registry, host::HostServices& host);

} // namespace capture_commands
