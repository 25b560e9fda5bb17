/*
 * Checks what lies at a path and sets owner-only modes, as two separate steps that callers run in
 * that order.
 */
#include "vault-core/path_guard.hpp"

#include <cerrno>

#include <sys/stat.h>

namespace vault_core {

VaultResult<Presence> check_entry(const std::filesystem::path& path, EntryType expected)
{
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return Presence::Missing;
        return shell::fail(VaultError::IO);
    }
    // lstat describes a link itself, so a link matches neither type.
    const bool matches = expected == EntryType::Directory ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode);
    if (!matches)
        return shell::fail(VaultError::INVALID_PATH);
    return Presence::Exists;
}

// chmod follows links, which is why the path must have been checked first.
VaultResult<void> restrict(const std::filesystem::path& path, EntryType type)
{
    const ::mode_t mode = type == EntryType::Directory ? vault_directory_mode : vault_file_mode;
    if (::chmod(path.c_str(), mode) != 0)
        return shell::fail(VaultError::IO);
    return {};
}

} // namespace vault_core
