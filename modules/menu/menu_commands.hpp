#pragma once

#include "shell/core/dispatcher.hpp"

// The menu bar's items as the page enables and disables them.
namespace menu_commands {

[[nodiscard]] shell::Result<void> define(shell::CommandRegistry& registry);

} // namespace menu_commands
