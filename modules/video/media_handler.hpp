#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http-bridge/url.hpp"
#include "shell/core/app_handle.hpp"
#include "shell/core/media_route.hpp"
#include "shell/core/result.hpp"

// The media path's request handler: answers a registered session's ranged requests with decrypted bytes,
// fetching only the encrypted chunks the answer needs. Transport-neutral: a request record in, a response record
// out; the encrypted chunks come through a CipherFetcher (the service in the application, memory in tests).
namespace native_video {

struct VideoSession;
class NativeVideoSessions;

inline constexpr std::uint64_t tag_bytes = 16;
inline constexpr std::string_view log_prefix = "[native_video] read_plaintext_window failed: ";

// One answer of the service to a chunk request.
struct CipherAnswer {
    int status = 0;
    std::vector<std::uint8_t> body;
    std::uint64_t dropped_bytes = 0; // body bytes beyond what the client keeps: counted, not held
};

// Sends a GET for an address with the headers "Range" (the given value) and then "Accept-Encoding: identity".
// A transport failure (connection, TLS, time-out, reading the body) is the client's own error text.
class CipherFetcher {
public:
    virtual ~CipherFetcher() = default;
    [[nodiscard]] virtual shell::Result<CipherAnswer> get_range(
        const http_bridge::ParsedUrl& address, std::string_view range) = 0;
};

// The token of a media path "/__media/play/<token>/...": the segment after "/__media/" must be exactly "play";
// leading slashes before the token are skipped. Nothing for another segment or an empty token.
[[nodiscard]] std::optional<std::string> token_from_uri(std::string_view path);

struct WholeRange { };
struct PartialRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0; // inclusive
    bool operator==(const PartialRange&) const = default;
};
struct UnsatisfiableRange { };
using PlainRange = std::variant<WholeRange, PartialRange, UnsatisfiableRange>;

// Reads a Range header against a plaintext of `size` bytes (at least 1). Anything not understood is no Range.
[[nodiscard]] PlainRange parse_plain_range(std::optional<std::string_view> header, std::uint64_t size);

// What one answer serves: at most 2 x chunk size bytes from the start; partial (206) when the request was, or
// when the window stops before the last byte.
struct PlainWindow {
    std::uint64_t start = 0;
    std::uint64_t end = 0; // inclusive
    bool partial = false;
    bool operator==(const PlainWindow&) const = default;
};
[[nodiscard]] PlainWindow plan_window(const PlainRange& range, std::uint64_t chunk_size, std::uint64_t plain_size);

// AES-256-GCM opening of chunk `index` with the session's key, nonce and associated data.
[[nodiscard]] shell::Result<shell::WipedBytes> decrypt_chunk(
    std::span<const std::uint8_t> cipher, const VideoSession& session, std::uint64_t index);

// One ranged GET for exactly the chunk's bytes and its tag; the status must be 200 or 206 and the body exactly
// that long.
[[nodiscard]] shell::Result<std::vector<std::uint8_t>> fetch_cipher_chunk(
    CipherFetcher& fetcher, const VideoSession& session, std::uint64_t index);

// The chunk's plaintext from the session's cache, or fetched, decrypted and cached.
[[nodiscard]] shell::Result<shell::WipedBytes> load_chunk(
    CipherFetcher& fetcher, VideoSession& session, std::uint64_t index);

// The plaintext bytes start..end (inclusive), chunk by chunk; the first error ends it.
[[nodiscard]] shell::Result<shell::WipedBytes> read_plaintext_window(
    CipherFetcher& fetcher, VideoSession& session, std::uint64_t start, std::uint64_t end);

[[nodiscard]] shell::MediaResponse error_response(int status);
[[nodiscard]] shell::MediaResponse unsatisfiable_response(std::uint64_t plain_size);

// The whole answer to one request of the media path.
[[nodiscard]] shell::MediaResponse handle_request(
    const NativeVideoSessions& sessions, CipherFetcher& fetcher, const shell::MediaRequest& request);

// The route the app scheme serves: each request runs on the blocking pool with the fetcher `fetcher_of` gives
// at that moment (none: every chunk fails as not set up).
using FetcherLookup = std::function<std::shared_ptr<CipherFetcher>()>;
[[nodiscard]] shell::MediaRoute media_route(shell::AppHandle& app, FetcherLookup fetcher_of);

} // namespace native_video
