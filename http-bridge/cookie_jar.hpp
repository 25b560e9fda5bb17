#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "http-bridge/cookie_store.hpp"
#include "http-bridge/url.hpp"
#include "shell/core/result.hpp"

namespace http_bridge {

// Runs a job off the calling thread (the blocking pool in the application). An empty function runs it inline.
using SpawnJob = std::function<void(std::function<void()>)>;
using Clock = std::function<UtcSeconds()>;

[[nodiscard]] UtcSeconds system_now();

// The persistent cookie jar: the service session on this platform. Shared by the HTTP bridge and every other
// HTTP client of the application (the video client), each holding a shared reference.
//
// Saving: each change schedules a background save of a snapshot. Snapshots are numbered under the store lock,
// so a higher number always holds newer cookies; the one writer (the write lock) skips a snapshot older than
// the one already on disk, and writes through a temporary file that is synced and renamed into place. So the
// file always ends up holding the newest snapshot, and a reader (or a crash) only ever sees a whole jar.
//
// Locks: m_store_mutex and m_write_mutex are never held together.
class CookieJar : public std::enable_shared_from_this<CookieJar> {
    struct Private { };

public:
    // Reads the jar file at `path`. A missing, empty or invalid file gives an empty jar bound to the same path;
    // the file is left as it is until the next save replaces it.
    [[nodiscard]] static std::shared_ptr<CookieJar> open(std::filesystem::path path, SpawnJob spawn, Clock clock = {});

    CookieJar(Private, std::filesystem::path path, SpawnJob spawn, Clock clock);
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

    // The Cookie header value for a request to `url`, or nothing when no cookie matches.
    [[nodiscard]] std::optional<std::string> cookie_header(const ParsedUrl& url) const;

    // Takes the Set-Cookie values of one response to `url`. Values that are not UTF-8 or that the store refuses
    // are dropped. Schedules a save; the caller does not wait for it.
    void store_response_cookies(std::span<const std::string> set_cookie_values, const ParsedUrl& url);

    // Schedules a save of the cookies as they are now. The future turns true once this snapshot, or a newer
    // one, is on disk, and false when the write failed.
    std::shared_future<bool> request_save();

    // Writes the cookies as they are now on the calling thread (at exit).
    [[nodiscard]] shell::Result<void> save_now();

    // Every cookie in the jar, session cookies included.
    [[nodiscard]] std::vector<Cookie> cookies() const;

private:
    struct Snapshot {
        std::uint64_t generation;
        std::string text;
    };
    [[nodiscard]] Snapshot take_snapshot();
    [[nodiscard]] shell::Result<void> write_snapshot(const Snapshot& snapshot);

    const std::filesystem::path m_path;
    const SpawnJob m_spawn;
    const Clock m_clock;

    mutable std::mutex m_store_mutex; // guards m_store and m_next_generation
    CookieStore m_store;
    std::uint64_t m_next_generation = 1;

    std::mutex m_write_mutex; // held by the one writer for a whole file write; guards m_written_generation
    std::uint64_t m_written_generation = 0;
};

} // namespace http_bridge
