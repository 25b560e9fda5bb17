#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "shell/core/result.hpp"
#include "vault-core/secret_bytes.hpp"

// The session-resume record: one opaque text the front end keeps in the system keyring so that a user who
// chose to stay unlocked for a while can reopen the application without the password. The host neither reads
// nor limits it, and keeps no copy.
namespace session_resume {

using SecretBytes = vault_core::SecretBytes;

inline constexpr std::string_view keyring_account = "short-lived-session";

// Where the record lives. A failure's text is the keyring's own and reaches the page unchanged.
class RecordStore {
public:
    virtual ~RecordStore() = default;
    // The record, or none when there is none. A locked keyring is a failure, never none.
    [[nodiscard]] virtual shell::Result<std::optional<SecretBytes>> load() = 0;
    // Replaces the record, or adds it.
    [[nodiscard]] virtual shell::Result<void> save(std::span<const std::uint8_t> record) = 0;
    // Removes the record; none to remove is success.
    [[nodiscard]] virtual shell::Result<void> clear() = 0;
};

// The record in the system keyring (secure_store), under the application's identifier.
[[nodiscard]] std::shared_ptr<RecordStore> keyring_store();

// Managed state: the record store and the queue its calls run on. Keyring calls block on D-Bus and may wait
// for an unlock prompt, so they run off the main thread; one at a time and in the order the page made them, so
// that a clear sent after a save always wins.
class SessionResumeState : public std::enable_shared_from_this<SessionResumeState> {
public:
    using SpawnJob = std::function<void(std::function<void()>)>;

    SessionResumeState(std::shared_ptr<RecordStore> store, SpawnJob spawn);

    [[nodiscard]] RecordStore& store() const { return *m_store; }

    // Runs `job` after every job queued before it. The state must be owned by a shared_ptr.
    void enqueue(std::function<void()> job);

private:
    void drain();

    const std::shared_ptr<RecordStore> m_store;
    const SpawnJob m_spawn;
    std::mutex m_mutex; // guards m_jobs and m_draining
    std::deque<std::function<void()>> m_jobs;
    bool m_draining = false; // a drain job is queued or running
};

} // namespace session_resume
