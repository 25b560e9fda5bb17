#pragma once

#include "modules/host/host.hpp"
#include "shell/core/dispatcher.hpp"

namespace ui_strings_commands {

// The native interface texts pushed by the front end.
[[nodiscard]] shell::Result<void> define(shell::CommandRegistry& registry, host::HostServices& host);

} // namespace ui_strings_commands
