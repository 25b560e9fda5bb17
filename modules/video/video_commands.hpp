#pragma once

#include "shell/core/dispatcher.hpp"
#include "shell/core/result.hpp"

namespace commands {

// native_video_register, native_video_unregister and native_video_clear_sessions.
[[nodiscard]] shell::Result<void> define_video_commands(shell::CommandRegistry& registry);

} // namespace commands
