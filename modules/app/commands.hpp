#pragma once

#include "modules/host/host.hpp"
#include "shell/core/dispatcher.hpp"

namespace commands {

// Defines every application command of the table: the bodies built so far, and for the rest a rejection that
// names the missing module. Fails when a definition does not match the table.
[[nodiscard]] shell::Result<void> define_all(shell::CommandRegistry& registry, HostServices& host);

} // namespace commands
