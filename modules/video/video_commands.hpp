#pragma once

#include "shell/core/dispatcher.hpp"
#include "shell/core/result.hpp"

namespace video_commands {

// native_video_register, native_video_unregister and native_video_clear_sessions.
[[nodiscard]] shell::Result<void> define(shell::CommandRegistry& registry);

} // namespace video_commands
