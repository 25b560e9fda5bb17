#pragma once

#include <filesystem>

#include "shell/core/result.hpp"

namespace vault_platform {

// Creates the directory when missing, refuses a path that exists but is not a directory (a symbolic link
// included), and sets mode 0700. Backup exclusion has no counterpart on Linux and is skipped.
[[nodiscard]] shell::Result<void> protect_directory(const std::filesystem::path& directory);

} // namespace vault_platform
