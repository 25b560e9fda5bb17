#pragma once

#include "modules/host/host.hpp"
#include "shell/core/dispatcher.hpp"

namespace reminder_commands {

// The four reminder commands: schedule, cancel, and the two permission questions.
[[nodiscard]] shell::Result<void> define(shell::CommandRegistry& registry, host::HostServices& host);

} // namespace reminder_commands
