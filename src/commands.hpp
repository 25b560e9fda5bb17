#pragma once

#include "modules/host/host.hpp"
#include "shell/core/dispatcher.hpp"

// The one list of the page's commands: each module defines its own, and this list gathers them. Adding a command
// touches its module and, for a new module, this list. The desktop layer's own operations (windows, events, the
// opener, file saving) need the display and are defined by the application beside this list.
namespace commands {

// Defines every command of the table and the self-update operations. Fails when a definition does not match the
// table, or when a command of the table has no definition.
[[nodiscard]] shell::Result<void> define_all(shell::CommandRegistry& registry, host::HostServices& host);

} // namespace commands
