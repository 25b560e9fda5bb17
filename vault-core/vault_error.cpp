/*
 * Turns a vault failure code into its wire text through one switch that has a case for each
 * enumerator and keeps no state.
 */
#include "vault-core/vault_error.hpp"

#include <cstdlib>

namespace vault_core {

// The returned view points at a string literal, so it stays valid for the whole run and the caller
// frees nothing.
std::string_view to_text(VaultError error)
{
    // There is no default label, so a compiler that checks switches over enums can warn when a new
    // enumerator has no case here; without its case, that code would reach the abort below.
    switch (error) {
    case VaultError::IO:
        return "IO";
    case VaultError::SECURE_STORAGE:
        return "SECURE_STORAGE";
    case VaultError::MISSING_KEY:
        return "MISSING_KEY";
    case VaultError::INVALID_KEY:
        return "INVALID_KEY";
    case VaultError::OPEN_FAILED:
        return "OPEN_FAILED";
    case VaultError::SQL:
        return "SQL";
    case VaultError::CLOSED:
        return "CLOSED";
    case VaultError::INVALID_VALUE:
        return "INVALID_VALUE";
    case VaultError::INVALID_PATH:
        return "INVALID_PATH";
    case VaultError::ALREADY_OPEN:
        return "ALREADY_OPEN";
    case VaultError::MEDIA_FULL:
        return "MEDIA_FULL";
    case VaultError::DISK_FULL:
        return "DISK_FULL";
    case VaultError::CORRUPT:
        return "CORRUPT";
    case VaultError::STALE:
        return "STALE";
    }
    // Only a value cast from outside the enumeration gets here.
    std::abort();
}

} // namespace vault_core
