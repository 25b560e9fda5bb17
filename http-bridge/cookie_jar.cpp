/*
 * Joins the in-memory cookie store to its file and lets several threads use both. Response cookies
 * enter the store under its lock; the cookies that have an expiry are then copied, numbered and
 * turned into text, and a job writes that text without touching the store again. The file is read
 * once, in open, and later requests are answered from memory.
 */
#include "http-bridge/cookie_jar.hpp"

#include <cstdio>

#include "http-bridge/http_message.hpp"
#include "shell/core/atomic_file.hpp"

namespace http_bridge {
namespace {

constexpr mode_t jar_file_mode = 0600;

CookieTarget target_of(const ParsedUrl& url)
{
    return {url.is_secure(), url.host(), url.path()};
}

} // namespace

UtcSeconds system_now()
{
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

CookieJar::CookieJar(Private, std::filesystem::path path, SpawnJob spawn, Clock clock)
    : m_path(std::move(path))
    , m_spawn(std::move(spawn))
    , m_clock(clock ? std::move(clock) : Clock(system_now))
{
}

std::shared_ptr<CookieJar> CookieJar::open(std::filesystem::path path, SpawnJob spawn, Clock clock)
{
    // The jar must be owned by a shared_ptr, because request_save calls shared_from_this. No lock
    // is taken while the store is filled: no other thread has the pointer yet.
    auto jar = std::make_shared<CookieJar>(Private{}, std::move(path), std::move(spawn), std::move(clock));
    if (auto text = shell::read_file(jar->m_path)) {
        if (auto cookies = parse_jar(*text)) {
            const UtcSeconds now = jar->m_clock();
            for (Cookie& cookie : *cookies)
                jar->m_store.restore(std::move(cookie), now);
        }
    }
    return jar;
}

std::optional<std::string> CookieJar::cookie_header(const ParsedUrl& url) const
{
    const UtcSeconds now = m_clock();
    std::lock_guard lock(m_store_mutex);
    return m_store.cookie_header(target_of(url), now);
}

void CookieJar::store_response_cookies(std::span<const std::string> set_cookie_values, const ParsedUrl& url)
{
    if (set_cookie_values.empty())
        return;
    const UtcSeconds now = m_clock();
    {
        // The block ends before request_save, which locks this same non-recursive mutex in
        // take_snapshot.
        std::lock_guard lock(m_store_mutex);
        for (const std::string& value : set_cookie_values)
            if (!utf8_error(value))
                m_store.insert(value, target_of(url), now);
    }
    (void)request_save();
}

CookieJar::Snapshot CookieJar::take_snapshot()
{
    std::vector<Cookie> persistent;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_store_mutex);
        persistent = m_store.persistent_cookies(m_clock());
        generation = m_next_generation++;
    }
    return {generation, serialize_jar(persistent)};
}

shell::Result<void> CookieJar::write_snapshot(const Snapshot& snapshot)
{
    std::lock_guard lock(m_write_mutex);
    // A newer snapshot is already on disk: writing this one would turn the clock back.
    if (snapshot.generation <= m_written_generation)
        return {};
    auto written = shell::write_file_atomically(m_path, snapshot.text, jar_file_mode, shell::SyncToDisk::yes);
    if (!written)
        return written;
    // Moves only after a successful write. If snapshot 5 is written before 4, then 4 <= 5 skips
    // the older one and still reports success.
    m_written_generation = snapshot.generation;
    return {};
}

std::shared_future<bool> CookieJar::request_save()
{
    auto done = std::make_shared<std::promise<bool>>();
    std::shared_future<bool> future = done->get_future().share();
    // The snapshot is taken here, on the calling thread, not when the job runs. The promise sits
    // behind a shared_ptr because std::function needs a copyable callable.
    auto job = [self = shared_from_this(), snapshot = take_snapshot(), done]() {
        auto written = self->write_snapshot(snapshot);
        if (!written)
            std::fprintf(stderr, "[http_bridge] cannot save the cookie jar: %s\n", written.error().message.c_str());
        done->set_value(written.has_value());
    };
    if (m_spawn)
        m_spawn(std::move(job));
    else
        job();
    return future;
}

shell::Result<void> CookieJar::save_now()
{
    // This snapshot outnumbers those queued before it, so older jobs that run later are skipped.
    return write_snapshot(take_snapshot());
}

std::vector<Cookie> CookieJar::cookies() const
{
    std::lock_guard lock(m_store_mutex);
    return m_store.cookies();
}

} // namespace http_bridge
