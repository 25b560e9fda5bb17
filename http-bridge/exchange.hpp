#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http-bridge/cookie_jar.hpp"
#include "http-bridge/engine.hpp"
#include "http-bridge/extra_ca.hpp"
#include "http-bridge/fetch_error.hpp"
#include "http-bridge/scope.hpp"
#include "http-bridge/url.hpp"
#include "shell/core/result.hpp"

namespace http_bridge {

using Bytes = std::vector<std::uint8_t>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ProxyEntry {
    std::string url;
    std::optional<std::pair<std::string, std::string>> basic_auth; // username, password
    std::optional<std::string> no_proxy; // comma-separated host names that go direct
};

// A proxy record replaces the system's proxy settings (the environment) for its request.
struct ProxySettings {
    std::optional<ProxyEntry> all = std::nullopt; // every scheme; wins over the two below
    std::optional<ProxyEntry> http = std::nullopt;
    std::optional<ProxyEntry> https = std::nullopt;
};

inline constexpr std::uint32_t default_max_redirections = 10;

// A request ready to go on the wire: every header the bridge adds is in `headers` already, except the
// Cookie header, which the jar gives for each hop.
struct PreparedRequest {
    std::string method;
    ParsedUrl url;
    HeaderList headers; // names in lower case, in order, repeats kept
    std::optional<Bytes> body;
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::uint32_t max_redirections = default_max_redirections; // 0: a redirect is the response
    std::optional<ProxySettings> proxy;
};

// What every transfer of the bridge shares.
struct Transport {
    std::shared_ptr<Engine> engine;
    std::shared_ptr<CookieJar> jar;
    std::shared_ptr<const Scope> scope; // judges every redirect hop
    std::shared_ptr<const ExtraCertificates> extra_ca; // null outside development builds
};

struct ResponseHead {
    std::uint16_t status = 0;
    std::string status_text;
    HeaderList headers; // lower-case names, the values of one name together, in arrival order
    std::string url; // the final address, after redirections
};

// One answer to a body read: the bytes with the flag byte appended (0: more may follow), or the single byte 1
// at the end of the body.
struct BodyChunk {
    Bytes bytes;
    bool ended = false;
};

using HeadCallback = std::function<void(shell::Result<ResponseHead, FetchError>)>;
using ReadCallback = std::function<void(shell::Result<BodyChunk, FetchError>)>;

// Upper bound of one body read's data: queued pieces are joined up to this size, which saves round trips
// through the command bridge for large bodies.
inline constexpr std::size_t max_read_bytes = 1024 * 1024;
// The transfer pauses when this much body waits unread, and resumes below `resume_below_bytes`.
inline constexpr std::size_t pause_above_bytes = 4 * 1024 * 1024;
inline constexpr std::size_t resume_below_bytes = 1024 * 1024;

// One HTTP exchange: the request with its redirect hops, then the response body as it arrives.
//
// Redirects are followed here, not by libcurl: each hop's address is resolved with the same parser, judged
// again by the scope, and never allowed to fall from https to http; cookies are taken from and given to the
// jar on every hop.
//
// Threads: the hop machinery runs on the network thread; `start`, `read` and `cancel` may be called from any
// thread. m_mutex guards the members marked so; it is never held while calling out.
class Exchange final : public TransferOwner, public std::enable_shared_from_this<Exchange> {
    struct Private { };

public:
    [[nodiscard]] static std::shared_ptr<Exchange> create(Transport transport, PreparedRequest request);
    // An exchange whose response is already complete (a data: URL).
    [[nodiscard]] static std::shared_ptr<Exchange> ready(ResponseHead head, Bytes body);

    Exchange(Private, std::optional<Transport> transport, std::optional<PreparedRequest> request);
    ~Exchange() override;

    // Sends the request; `on_head` is called exactly once: with the final response head, with the failure,
    // or with "Request canceled" when `cancel` comes first.
    void start(HeadCallback on_head);

    // Reads the next part of the body; one read at a time.
    void read(ReadCallback on_read);

    // Stops the exchange at whatever point it is; a waiting `start` or `read` is answered "Request canceled".
    void cancel();

    // Stops the exchange only while its response head has not arrived (the abort signal of a request).
    void abort_send();

    void transfer_done(CURL* easy, CURLcode result) override;

private:
    enum class Phase { idle, sending, streaming, ended, failed, canceled };
    enum class StopWhen { any_time, before_head };

    void stop(StopWhen when);

    // Network thread.
    void start_hop();
    [[nodiscard]] CurlEasy configure_hop();
    bool on_header_line(std::string_view line);
    [[nodiscard]] bool on_head_complete();
    std::size_t on_body_data(const char* data, std::size_t size);
    void fail_head(FetchError error);
    void resume_transfer();

    static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* self);

    // Caller holds m_mutex.
    [[nodiscard]] BodyChunk take_chunk_locked(bool& resume);

    const std::optional<Transport> m_transport;

    // Network thread only.
    std::optional<PreparedRequest> m_request; // changes as redirects turn a POST into a GET
    CurlEasy m_easy;
    CurlSlist m_header_list;
    char m_error_buffer[CURL_ERROR_SIZE] = {};
    HeaderList m_hop_headers;
    std::uint32_t m_redirects = 0;
    std::optional<ParsedUrl> m_next_hop; // set when the current hop ends in a redirect we follow
    std::optional<FetchError> m_hop_failure; // set when a callback stopped the hop

    std::mutex m_mutex;
    Phase m_phase = Phase::idle; // guarded
    HeadCallback m_on_head; // guarded
    ReadCallback m_on_read; // guarded
    std::deque<Bytes> m_chunks; // guarded
    std::size_t m_buffered = 0; // guarded: bytes in m_chunks
    bool m_paused = false; // guarded: the write callback paused the transfer
    bool m_body_complete = false; // guarded: libcurl has delivered the whole body
    std::optional<FetchError> m_body_error; // guarded
    std::optional<ResponseHead> m_ready_head; // guarded: the head of a response that needs no transfer
};

} // namespace http_bridge
