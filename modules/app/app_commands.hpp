#pragma once

#include "modules/host/host.hpp"
#include "shell/core/dispatcher.hpp"

// The application's own commands: the quick-note and update-restart flags, the quit flow's answer, the integration
// preferences, the privacy cover, the workspace's vibrancy, the pending deep link and the read of a dropped file.
namespace app_commands {

[[nodiscard]] shell::Result<void> define(shell::CommandRegistry& registry, host::HostServices& host);

} // namespace app_commands
