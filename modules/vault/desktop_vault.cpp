/*
 * Keeps one vault behind a mutex and moves its write-ahead log into the database from a background
 * job. An operation that commits calls schedule_checkpoint_locked, which queues run_checkpoint or
 * wakes the one already waiting. m_checkpoint_queued, changed under the lock, holds this to one
 * job at a time. The job captures a bare `this`, so the destructor waits for that flag to clear
 * before the members go.
 */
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

DesktopVaultState::~DesktopVaultState()
{
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_checkpoint_wake.notify_all();
    m_checkpoint_left.wait(lock, [this] { return !m_checkpoint_queued; });
}

void DesktopVaultState::set_checkpoints(SpawnBlocking spawn, CheckpointPolicy policy)
{
    std::lock_guard lock(m_mutex);
    m_spawn = std::move(spawn);
    m_policy = policy;
}

void DesktopVaultState::schedule_checkpoint_locked()
{
    if (!m_spawn)
        return;
    m_last_write = std::chrono::steady_clock::now();
    if (m_checkpoint_queued) {
        m_checkpoint_wake.notify_all();
        return;
    }
    m_checkpoint_queued = true;
    // Called with m_mutex held, so the spawner must queue the job and not run it inline:
    // run_checkpoint locks the same mutex.
    m_spawn([this] { run_checkpoint(); });
}

void DesktopVaultState::run_checkpoint()
{
    std::unique_lock lock(m_mutex);
    // A closed vault has no log left: closing moved it into the database.
    while (!m_stopping && !m_poisoned && m_vault.log_pages() > 0) {
        // Worked out again on each pass, because a write may have come during the wait: with a
        // pause of 1500 ms, a write after 1000 ms moves the checkpoint to 2500 ms.
        const auto due = m_last_write + m_policy.quiet;
        if (m_vault.log_pages() < m_policy.log_pages && std::chrono::steady_clock::now() < due) {
            m_checkpoint_wake.wait_until(lock, due);
            continue;
        }
        // A failure leaves the log as it is; the next write queues another attempt, and closing checkpoints too.
        (void)m_vault.checkpoint();
        break;
    }
    m_checkpoint_queued = false;
    // Notified while the lock is held, so the destructor cannot go on and destroy the condition
    // variable during this call.
    m_checkpoint_left.notify_all();
}

void DesktopVaultState::close()
{
    std::lock_guard lock(m_mutex);
    if (m_poisoned)
        return;
    (void)m_vault.close_current();
    m_checkpoint_wake.notify_all();
}

} // namespace vault
