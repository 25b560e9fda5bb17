#pragma once

#include "modules/host/host.hpp"
#include "shell/core/dispatcher.hpp"

namespace commands {

// The native interface texts pushed by the front end.
[[nodiscard]] shell::Result<void> define_ui_strings_commands(shell::CommandRegistry& registry, HostServices& host);

} // namespace commands
