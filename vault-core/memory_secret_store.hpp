#pragma once

#include <optional>

#include "vault-core/secret_store.hpp"

namespace vault_core {

// A key store that lives as long as the object: for the command-line harness and tests, never for the
// application, whose key belongs in the system keyring. The key is wiped when replaced or dropped.
class MemorySecretStore final : public SecretStore {
public:
    [[nodiscard]] VaultResult<std::optional<SecretBytes>> load() override
    {
        if (!m_key)
            return std::optional<SecretBytes>();
        return std::optional<SecretBytes>(
            SecretBytes::copy_of(std::string_view(reinterpret_cast<const char*>(m_key->data()), m_key->size())));
    }
    [[nodiscard]] VaultResult<void> create(const SecretBytes& key) override
    {
        m_key = SecretBytes::copy_of(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
        return {};
    }
    [[nodiscard]] VaultResult<void> clear() override
    {
        m_key.reset();
        return {};
    }

private:
    std::optional<SecretBytes> m_key;
};

} // namespace vault_core
