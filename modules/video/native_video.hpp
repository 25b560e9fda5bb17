#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "http-bridge/scope.hpp"
#include "http-bridge/url.hpp"
#include "modules/video/chunk_cache.hpp"
#include "shell/core/app_handle.hpp"
#include "shell/core/media_route.hpp"
#include "shell/core/result.hpp"
#include "vault-core/secret_bytes.hpp"

// Encrypted videos played while they stream: the page registers a session holding what it takes to fetch and
// decrypt one attachment, and the media path on the app origin answers the player's ranged requests with
// decrypted bytes (media_handler.hpp). Sessions live in memory only.
namespace native_video {

inline constexpr std::string_view invalid_session_text = "invalid V2 video session";
inline constexpr std::string_view invalid_url_text = "invalid encrypted video URL";
inline constexpr std::string_view invalid_hex_text = "invalid hexadecimal input";
inline constexpr std::string_view invalid_layout_text = "invalid V2 video layout";

inline constexpr std::size_t key_bytes = 32;
inline constexpr std::size_t base_iv_bytes = 12;
inline constexpr std::uint64_t min_chunk_size = 64 * 1024;
inline constexpr std::uint64_t max_chunk_size = 32 * 1024 * 1024;
// The largest size a page's number holds exactly; anything above cannot be a real attachment and would let the
// window and offset arithmetic come near 2^64.
inline constexpr std::uint64_t max_plain_size = (std::uint64_t{1} << 53) - 1;
inline constexpr std::size_t min_mime_bytes = 6;
inline constexpr std::size_t max_mime_bytes = 200;

// The argument "options" of native_video_register. The two hexadecimal texts hold key material and are wiped.
struct RegisterOptions {
    std::string attachment_id;
    std::string ciphertext_url;
    vault_core::SecretBytes key_hex;
    vault_core::SecretBytes base_iv_hex;
    std::uint64_t chunk_size = 0;
    std::uint64_t plain_size = 0;
    std::uint64_t total_chunks = 0;
    std::string mime_type;
};

// Reads "options": every key present with its JSON type, sizes as non-negative integers. Fails with the
// dispatcher's argument error naming "options" and the field.
[[nodiscard]] shell::Result<RegisterOptions> read_register_options(const nlohmann::json& options);

// Exactly 2 x `count` lower-case hexadecimal digits, high nibble first; otherwise "invalid hexadecimal input".
[[nodiscard]] shell::Result<vault_core::SecretBytes> decode_hex(std::string_view text, std::size_t count);

// The type the player is told: video/quicktime and video/x-m4v play as video/mp4 (parameters kept); every
// other type unchanged.
[[nodiscard]] std::string html_video_mime_type(std::string_view mime_type);

// "webm" when the playback type's base is video/webm, "mp4" otherwise.
[[nodiscard]] std::string_view playback_extension(std::string_view mime_type);

// Whether a text is a UUID in one of its standard forms (hyphenated, 32 digits, braces, URN), any letter case.
[[nodiscard]] bool is_uuid_text(std::string_view text);

// A new random UUID version 4, lower-case hyphenated, from the system's cryptographic generator.
[[nodiscard]] std::string new_token();

struct VideoLayout {
    std::uint64_t chunk_size = 0; // plaintext bytes per chunk
    std::uint64_t plain_size = 0; // plaintext bytes of the whole file
    std::uint64_t total_chunks = 0;
};

// One registered session, shared by the registry and every request serving it. Only the cache changes after
// registration; the key and base IV are wiped when the last holder lets go.
struct VideoSession {
    VideoSession(std::string token, std::string attachment_id, std::string ciphertext_url,
        http_bridge::ParsedUrl address, vault_core::SecretBytes key, vault_core::SecretBytes base_iv,
        std::string playback_mime_type, VideoLayout layout);
    VideoSession(const VideoSession&) = delete;
    VideoSession& operator=(const VideoSession&) = delete;

    const std::string token;
    const std::string attachment_id; // lower case: it goes into each chunk's associated data
    const std::string ciphertext_url; // as the page sent it
    const http_bridge::ParsedUrl address; // the same address as checked, handed to the HTTP client
    const vault_core::SecretBytes key; // 32 bytes
    const vault_core::SecretBytes base_iv; // 12 bytes
    const std::string playback_mime_type;
    const VideoLayout layout;

    std::mutex cache_mutex; // guards cache; held only around one get or put, never with the registry's lock
    ChunkCache cache;
};

// The checks of a registration in their order, each failing with its text; then the session under a new token.
// `service_scope` is the HTTP bridge's scope: the encrypted download must be an https address it admits,
// without user information, query or fragment, as the bridge's own parser reads it. Without a scope no address
// is admitted.
[[nodiscard]] shell::Result<std::shared_ptr<VideoSession>> build_session(
    const RegisterOptions& options, const http_bridge::Scope* service_scope);

struct RegisterResult {
    std::string token;
    std::string url; // <app origin>/__media/play/<token>/video.<webm|mp4>
};

[[nodiscard]] nlohmann::ordered_json to_json(const RegisterResult& result);

// The media address of a session on the app origin.
[[nodiscard]] std::string media_url(std::string_view app_origin, std::string_view token, std::string_view mime_type);

// Managed state: the registered sessions by token. The lock is held only for one insert, removal, lookup or
// clear; a lookup hands out a shared reference, so removing a session never disturbs a request using it.
class NativeVideoSessions {
public:
    void insert(std::shared_ptr<VideoSession> session);
    // Byte-for-byte token match.
    [[nodiscard]] std::shared_ptr<VideoSession> get(std::string_view token) const;
    void remove(std::string_view token);
    void clear();
    [[nodiscard]] std::size_t size() const;

private:
    mutable std::mutex m_mutex; // guards m_sessions
    std::unordered_map<std::string, std::shared_ptr<VideoSession>> m_sessions;
};

// Builds a session from the options, registers it and answers with its token and media address.
[[nodiscard]] shell::Result<RegisterResult> register_session(NativeVideoSessions& sessions,
    const RegisterOptions& options, const http_bridge::Scope* service_scope, std::string_view app_origin);

// Registers an empty NativeVideoSessions and returns the media route the app scheme serves to the main window:
// each request runs on the blocking pool through the NativeVideoHttpClient the setup hook builds.
[[nodiscard]] shell::MediaRoute attach(shell::AppHandle& app);

} // namespace native_video
