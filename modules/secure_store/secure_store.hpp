#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "shell/core/result.hpp"
#include "vault-core/secret_bytes.hpp"

// The program's only access to the system keyring (the Secret Service, through libsecret). It keeps one
// generic-password item per (service, account) pair and knows nothing of what the items hold; each caller
// passes its own account name and decides what a failure becomes in its own codes.
//
// Every call blocks the calling thread on D-Bus, and may wait for the user to answer an unlock prompt, so
// callers run it on the blocking pool. The module keeps no state and no lock.
//
// A failure is a short English text for the log; it never contains the secret. A keyring that is locked, or
// whose unlock prompt is dismissed or cannot be shown, is a failure and never reads as "no item": a caller that
// took it for "missing" would make a new key, or offer to delete data that the old key still protects. With no
// Secret Service on the session bus every call fails; nothing ever falls back to a file.
//
// Note: the Secret Service has no per-application access list. While the user's collection is unlocked, any
// process of the same user can read these items.
namespace secure_store {

using SecretBytes = vault_core::SecretBytes;

// Loads the item's bytes, or none when no item exists. The bytes must be UTF-8 text (every account stores text).
[[nodiscard]] shell::Result<std::optional<SecretBytes>> load_for(std::string_view service, std::string_view account);

// Adds a new item; fails when an item for the account already exists, and leaves that item unchanged.
[[nodiscard]] shell::Result<void> create_for(
    std::string_view service, std::string_view account, std::span<const std::uint8_t> data);

// Replaces the item's bytes, or adds the item when there is none.
[[nodiscard]] shell::Result<void> save_for(
    std::string_view service, std::string_view account, std::span<const std::uint8_t> data);

// Removes the item; succeeds when there is none.
[[nodiscard]] shell::Result<void> clear_for(std::string_view service, std::string_view account);

// The same operations with the application's bundle identifier as the service, which every caller uses.
[[nodiscard]] shell::Result<std::optional<SecretBytes>> load(std::string_view account);
[[nodiscard]] shell::Result<void> create(std::string_view account, std::span<const std::uint8_t> data);
[[nodiscard]] shell::Result<void> save(std::string_view account, std::span<const std::uint8_t> data);
[[nodiscard]] shell::Result<void> clear(std::string_view account);

} // namespace secure_store
