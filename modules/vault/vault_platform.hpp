#pragma once

#include <filesystem>

#include "vault-core/vault_error.hpp"

namespace vault_platform {

// Prepares a directory that holds encrypted user data: creates it (with missing parents) when absent, refuses
// anything that is not a plain directory (a symbolic link included, whatever it points to) with "INVALID_PATH",
// sets mode 0700 and requires a UTF-8 path. Any other failure is "IO". Steps already done stay done when a later
// one fails. Desktop Linux has no standard way to exclude a directory from backups, so that step succeeds
// without doing anything; a cache marker would be wrong, because the vault can hold work not yet synced.
[[nodiscard]] vault_core::VaultResult<void> protect_directory(const std::filesystem::path& directory);

} // namespace vault_platform
