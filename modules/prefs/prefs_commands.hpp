#pragma once

#include "shell/core/dispatcher.hpp"

// The device preferences as the page reads and sets them (the integration preferences are the application's:
// they act on the desktop as they change).
namespace prefs_commands {

[[nodiscard]] shell::Result<void> define(shell::CommandRegistry& registry);

} // namespace prefs_commands
