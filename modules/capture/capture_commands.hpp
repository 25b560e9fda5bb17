#pragma once

#include "modules/host/host.hpp"
#include "shell/core/dispatcher.hpp"

namespace commands {

// The capture queue: preparing, draining and clearing it, and adding text and files.
[[nodiscard]] shell::Result<void> define_capture_commands(shell::CommandRegistry& registry, HostServices& host);

} // namespace commands
