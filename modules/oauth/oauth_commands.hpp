#pragma once

#include "modules/host/host.hpp"
#include "shell/core/dispatcher.hpp"

namespace oauth_commands {

// `oauth_open` and `oauth_cancel`, over the managed `oauth_session::OAuthSession` the shell registers.
[[nodiscard]] shell::Result<void> define(shell::CommandRegistry& registry, host::HostServices& host);

} // namespace oauth_commands
