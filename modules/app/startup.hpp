#pragma once

#include "shell/core/app_context.hpp"

namespace startup {

inline constexpr std::size_t context_thread_stack_bytes = 8 * 1024 * 1024;

// Builds the application context on a thread of its own with an 8 MiB stack and joins it at once. When that
// thread cannot be created the process stops with "unable to create thread with 8MiB stack"; when the build
// fails it prints one line on standard error and exits with status 101. Start-up never goes on without a context.
[[nodiscard]] shell::AppContext build_context_or_exit(const shell::AppConfig& config, const shell::AssetTable& assets);

} // namespace startup
