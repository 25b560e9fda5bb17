#pragma once

#include "modules/host/host.hpp"
#include "shell/core/dispatcher.hpp"

namespace commands {

// The four reminder commands: schedule, cancel, and the two permission questions.
[[nodiscard]] shell::Result<void> define_reminder_commands(shell::CommandRegistry& registry, HostServices& host);

} // namespace commands
