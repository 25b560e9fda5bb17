#include "modules/vault/desktop_vault.hpp"

#include "modules/secure_store/secure_store.hpp"

namespace vault {

using vault_core::VaultError;
using vault_core::VaultResult;

VaultResult<std::optional<vault_core::SecretBytes>> DesktopSecrets::load()
{
    auto loaded = secure_store::load(vault_key_account);
    if (!loaded)
        return shell::fail(VaultError::SECURE_STORAGE);
    return std::move(*loaded);
}

VaultResult<void> DesktopSecrets::create(const vault_core::SecretBytes& key)
{
    if (!secure_store::create(vault_key_account, key.bytes()))
        return shell::fail(VaultError::SECURE_STORAGE);
    return {};
}

VaultResult<void> DesktopSecrets::clear()
{
    if (!secure_store::clear(vault_key_account))
        return shell::fail(VaultError::SECURE_STORAGE);
    return {};
}

DesktopVaultState::DesktopVaultState(std::filesystem::path directory)
    : DesktopVaultState(std::move(directory), std::make_unique<DesktopSecrets>())
{
}

DesktopVaultState::DesktopVaultState(std::filesystem::path directory, std::unique_ptr<vault_core::SecretStore> secrets)
    : m_directory(std::move(directory))
    , m_vault(m_directory, std::move(secrets))
{
}

void DesktopVaultState::close()
{
    std::lock_guard lock(m_mutex);
    if (m_poisoned)
        return;
    (void)m_vault.close_current();
}

} // namespace vault
