#pragma once

#include <string_view>

#include "shell/core/result.hpp"

namespace vault_core {

// The vault's only report of a failure: a code and nothing else. Each enumerator is spelled as its wire
// code, and the order is the codes' fixed numbering.
enum class VaultError {
    IO,
    SECURE_STORAGE,
    MISSING_KEY,
    INVALID_KEY,
    OPEN_FAILED,
    SQL,
    CLOSED,
    INVALID_VALUE,
    INVALID_PATH,
    ALREADY_OPEN,
    MEDIA_FULL,
    DISK_FULL,
    CORRUPT,
    STALE,
};

template <class T> using VaultResult = shell::Result<T, VaultError>;

// The wire text of a code, for example "CLOSED".
[[nodiscard]] std::string_view to_text(VaultError error);

} // namespace vault_core
