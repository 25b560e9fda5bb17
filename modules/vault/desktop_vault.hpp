#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "shell/core/exception_text.hpp"
#include "vault-core/secret_store.hpp"
#include "vault-core/vault.hpp"

namespace vault {

// The keyring account that holds the vault's database key: 64 hexadecimal characters, as UTF-8 text.
inline constexpr std::string_view vault_key_account = "offline-vault-v1";

// The application's key store for the vault: one item in the system keyring (secure_store), under the bundle
// identifier and vault_key_account. Every operation goes to the keyring; any failure there, a locked keyring
// included, is "SECURE_STORAGE", and the keyring's own failure text goes no further.
class DesktopSecrets final : public vault_core::SecretStore {
public:
    [[nodiscard]] vault_core::VaultResult<std::optional<vault_core::SecretBytes>> load() override;
    [[nodiscard]] vault_core::VaultResult<void> create(const vault_core::SecretBytes& key) override;
    [[nodiscard]] vault_core::VaultResult<void> clear() override;
};

// When the host moves the vault's write-ahead log into the database: once no write came for `quiet`, or at once
// (still after the write's answer) when the log holds `log_pages` pages, so steady writing cannot grow it for long.
struct CheckpointPolicy {
    std::chrono::milliseconds quiet;
    int log_pages;
};

// A pause between two saves while typing is shorter than this; a page is 4 KiB, so the log stays under about 4 MiB.
inline constexpr CheckpointPolicy default_checkpoint_policy{std::chrono::milliseconds(1500), 1000};

// Queues a job on the blocking pool.
using SpawnBlocking = std::function<void(std::function<void()>)>;

// Managed state of the offline vault: the vault directory and the one vault every command and hook shares,
// behind one lock, so that calls arriving together reach the vault one after another. Created closed by the
// setup hook; nothing on disk is touched until the front end opens it.
class DesktopVaultState {
public:
    explicit DesktopVaultState(std::filesystem::path directory);
    // Tests and the command-line harness keep the key somewhere other than the keyring.
    DesktopVaultState(std::filesystem::path directory, std::unique_ptr<vault_core::SecretStore> secrets);
    DesktopVaultState(const DesktopVaultState&) = delete;
    DesktopVaultState& operator=(const DesktopVaultState&) = delete;
    // Stops a waiting checkpoint and waits until its job has left.
    ~DesktopVaultState();

    // From now on, the writes of vault operations are followed by a checkpoint under the policy, run by a job of
    // `spawn` that takes the vault's lock between operations. Without it, the vault checkpoints only at its backstop
    // and when it closes.
    void set_checkpoints(SpawnBlocking spawn, CheckpointPolicy policy = default_checkpoint_policy);

    [[nodiscard]] const std::filesystem::path& directory() const { return m_directory; }

    // Runs one vault operation with the vault to itself, waiting while another holds it. The work returns a
    // VaultResult. An operation that throws leaves the vault in a state nobody can vouch for, so the state is
    // poisoned: this and every later operation answer "CLOSED" for the rest of the run. The code carries no text, so
    // what was thrown goes to the log.
    template <class Work> auto access(Work&& work) -> std::invoke_result_t<Work, vault_core::Vault&>
    {
        std::lock_guard lock(m_mutex);
        if (m_poisoned)
            return shell::fail(vault_core::VaultError::CLOSED);
        try {
            const std::uint64_t commits = m_vault.log_commits();
            auto result = std::forward<Work>(work)(m_vault);
            if (m_vault.log_commits() != commits)
                schedule_checkpoint_locked();
            return result;
        } catch (...) {
            m_poisoned = true;
            std::fprintf(stderr, "[vault] an operation threw; the vault stays closed for this run: %s\n",
                shell::current_exception_text().c_str());
            return shell::fail(vault_core::VaultError::CLOSED);
        }
    }

    // Closes the open vault, if any, rolling back an unfinished transaction; the outcome is dropped. Called on
    // the main window's page load, at termination and before an update restart. Waits for a running vault
    // operation; does nothing once the state is poisoned.
    void close();

private:
    // After an operation that committed, with m_mutex held: notes the write and makes sure a checkpoint job waits.
    void schedule_checkpoint_locked();
    // The checkpoint job: waits, releasing the lock, until the vault was quiet for the policy's pause or its log
    // reached the policy's size, then checkpoints under the lock.
    void run_checkpoint();

    std::filesystem::path m_directory; // "offline-vault" in the application's local data directory
    std::mutex m_mutex; // guards every member below
    bool m_poisoned = false; // an operation threw while holding the lock
    vault_core::Vault m_vault;
    SpawnBlocking m_spawn; // empty until set_checkpoints
    CheckpointPolicy m_policy = default_checkpoint_policy;
    std::chrono::steady_clock::time_point m_last_write; // when the latest committing operation ended
    bool m_checkpoint_queued = false; // a checkpoint job is queued or waiting
    bool m_stopping = false; // the state is being destroyed: the job leaves without waiting
    std::condition_variable m_checkpoint_wake; // a write, a full log or the end; waited on by the job
    std::condition_variable m_checkpoint_left; // the job left; waited on by the destructor
};

} // namespace vault
