#pragma once

#include <optional>

#include "vault-core/secret_bytes.hpp"
#include "vault-core/vault_error.hpp"

namespace vault_core {

// Where the vault keeps its database key. The application's store is the system keyring; tests and the
// command-line harness use a store in memory.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The stored key text, or none when no key is stored. A locked or failing store is an error, never none.
    [[nodiscard]] virtual VaultResult<std::optional<SecretBytes>> load() = 0;
    // Stores a new key; fails when the store refuses it.
    [[nodiscard]] virtual VaultResult<void> create(const SecretBytes& key) = 0;
    // Removes the stored key; succeeds when there is none.
    [[nodiscard]] virtual VaultResult<void> clear() = 0;

protected:
    SecretStore() = default;
    SecretStore(const SecretStore&) = default;
    SecretStore& operator=(const SecretStore&) = default;
};

} // namespace vault_core
