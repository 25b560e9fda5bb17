#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "http-bridge/cookie_jar.hpp"
#include "http-bridge/extra_ca.hpp"
#include "modules/video/media_handler.hpp"
#include "shell/core/app_handle.hpp"

namespace native_video {

inline constexpr std::chrono::seconds chunk_request_timeout{30};

struct VideoHttpSettings {
    std::shared_ptr<http_bridge::CookieJar> jar; // the HTTP bridge's jar: the service session goes both ways
    std::shared_ptr<const http_bridge::ExtraCertificates> extra_ca; // development builds only
    std::chrono::milliseconds total_timeout = chunk_request_timeout; // connecting through the last body byte
};

// Managed state: the one HTTP client of the media path, over libcurl. Each chunk is one GET on the calling
// thread (a blocking-pool job); connections and TLS sessions are shared between requests. Redirects are never
// followed: a 3xx is an answer like any other.
class NativeVideoHttpClient final : public CipherFetcher {
public:
    [[nodiscard]] static shell::Result<std::shared_ptr<NativeVideoHttpClient>> create(VideoHttpSettings settings);

    NativeVideoHttpClient(const NativeVideoHttpClient&) = delete;
    NativeVideoHttpClient& operator=(const NativeVideoHttpClient&) = delete;
    ~NativeVideoHttpClient() override;

    [[nodiscard]] shell::Result<CipherAnswer> get_range(
        const http_bridge::ParsedUrl& address, std::string_view range) override;

private:
    struct Private { };

public:
    NativeVideoHttpClient(Private, VideoHttpSettings settings, CURLSH* share);

private:
    static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock_share(CURL*, curl_lock_data data, void* self);

    const VideoHttpSettings m_settings;
    CURLSH* m_share; // owned; connections, TLS sessions and DNS answers shared by every request
    std::array<std::mutex, CURL_LOCK_DATA_LAST> m_share_locks; // one per kind of shared data, as libcurl asks
};

// The setup hook's step: builds the client over the HTTP bridge's jar and development authority and registers it.
// Fails with "failed to build native video HTTP client".
[[nodiscard]] shell::Result<void> setup_http_client(shell::AppHandle& app);

} // namespace native_video
