/*
 * Runs queued jobs one at a time and in order, even when the spawner has many threads. enqueue
 * starts a drain only when none is queued or running, and drain takes jobs from the front until
 * the deque is empty. KeyringStore passes each record call on to secure_store under one account.
 */
#include "modules/http/session_resume.hpp"

#include "modules/secure_store/secure_store.hpp"

namespace session_resume {
namespace {

class KeyringStore final : public RecordStore {
public:
    shell::Result<std::optional<SecretBytes>> load() override { return secure_store::load(keyring_account); }
    shell::Result<void> save(std::span<const std::uint8_t> record) override
    {
        return secure_store::save(keyring_account, record);
    }
    shell::Result<void> clear() override { return secure_store::clear(keyring_account); }
};

} // namespace

std::shared_ptr<RecordStore> keyring_store()
{
    return std::make_shared<KeyringStore>();
}

SessionResumeState::SessionResumeState(std::shared_ptr<RecordStore> store, SpawnJob spawn)
    : m_store(std::move(store))
    , m_spawn(std::move(spawn))
{
}

void SessionResumeState::enqueue(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_draining)
            return;
        m_draining = true;
    }
    m_spawn([self = shared_from_this()] { self->drain(); });
}

void SessionResumeState::drain()
{
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(m_mutex);
            if (m_jobs.empty()) {
                // Cleared under the lock that saw the empty queue, so a job pushed afterwards
                // finds the flag false and spawns a new drain.
                m_draining = false;
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

} // namespace session_resume
