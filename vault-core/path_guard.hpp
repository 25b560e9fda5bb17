#pragma once

#include <filesystem>

#include <sys/types.h>

#include "vault-core/vault_error.hpp"

namespace vault_core {

enum class EntryType { Directory, File };
enum class Presence { Missing, Exists };

// Owner-only permission bits for the vault's directories and files.
constexpr ::mode_t vault_directory_mode = 0700;
constexpr ::mode_t vault_file_mode = 0600;
// What a new directory asks for before the process's file-creation mask; restrict() then tightens it.
constexpr ::mode_t new_directory_mode = 0777;

// Inspects a vault path without following a symbolic link: Missing when there is nothing, Exists when the
// entry has the expected type; "INVALID_PATH" for a link (wherever it points) or another type; "IO" when
// the inspection itself fails.
[[nodiscard]] VaultResult<Presence> check_entry(const std::filesystem::path& path, EntryType expected);

// Sets the owner-only mode (0700 for a directory, 0600 for a file); "IO" on failure. Only for paths that
// check_entry accepted or that the vault has just created.
[[nodiscard]] VaultResult<void> restrict(const std::filesystem::path& path, EntryType type);

} // namespace vault_core
