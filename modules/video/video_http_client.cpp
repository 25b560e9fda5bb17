/*
 * Fetches byte ranges of encrypted video over HTTPS with libcurl and hands back status, body and
 * overflow count. setup_http_client takes the cookie jar and extra certificates from the HTTP
 * bridge, which must already be in the app state, and stores one client there. Each get_range call
 * uses its own easy handle and Transfer, which on_header and on_body fill while the transfer runs.
 * Calls have in common the jar and the share handle, whose locks live in the client.
 */
#include "modules/video/video_http_client.hpp"

#include <string>
#include <vector>

#include "http-bridge/bridge.hpp"
#include "http-bridge/engine.hpp"
#include "modules/video/native_video.hpp"

namespace native_video {
namespace {

constexpr std::string_view build_failure_text = "failed to build native video HTTP client";
// No chunk is longer than the largest chunk size and its tag; bytes past that are counted but never held, so a
// service that sends a whole large file in place of a chunk cannot fill the memory.
constexpr std::uint64_t kept_body_limit = max_chunk_size + tag_bytes;

// What one transfer collects from libcurl's callbacks.
struct Transfer {
    // Raw values of the latest response's Set-Cookie headers, in order of arrival.
    std::vector<std::string> set_cookies;
    std::vector<std::uint8_t> body;
    // Bytes received beyond kept_body_limit; body.size() plus this is the full length received.
    std::uint64_t dropped = 0;
};

// Header lines reach the callback with their line end, so " a=1; Path=/\r\n" becomes "a=1;
// Path=/".
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Called by libcurl for each header line, the status line and the closing blank line included. The
// data is not null-terminated, hence the view with a length. Any return value other than the full
// size would make libcurl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/"))
        transfer->set_cookies.clear(); // a new response (after an interim one) starts
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        // Header names are case-insensitive; plain ASCII lowering keeps the comparison independent
        // of the locale.
        for (char& c : name)
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (name == "set-cookie")
            transfer->set_cookies.emplace_back(trim(line.substr(colon + 1)));
    }
    return size * count;
}

// Returns the full length even when bytes are dropped, because a smaller number makes libcurl fail
// with a write error. With room for 10 bytes and 16 arriving, 10 are kept, dropped grows by 6 and
// 16 is returned.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const std::size_t room = transfer->body.size() < kept_body_limit ? kept_body_limit - transfer->body.size() : 0;
    const std::size_t kept = std::min(room, length);
    transfer->body.insert(transfer->body.end(), data, data + kept);
    transfer->dropped += length - kept;
    return length;
}

} // namespace

// The client is built before the share is configured because the lock callbacks need its address
// as user data. That address stays fixed: the object lives on the heap and cannot be copied.
shell::Result<std::shared_ptr<NativeVideoHttpClient>> NativeVideoHttpClient::create(VideoHttpSettings settings)
{
    if (!settings.jar)
        return shell::fail(std::string(build_failure_text) + ": no cookie jar");
    CURLSH* share = curl_share_init();
    if (share == nullptr)
        return shell::fail(std::string(build_failure_text));
    auto client = std::make_shared<NativeVideoHttpClient>(Private{}, std::move(settings), share);
    const bool shared =
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &NativeVideoHttpClient::lock_share) == CURLSHE_OK &&
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &NativeVideoHttpClient::unlock_share) == CURLSHE_OK &&
        curl_share_setopt(share, CURLSHOPT_USERDATA, client.get()) == CURLSHE_OK &&
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
    // No cleanup of the share here: the client has owned it since construction and releases it as
    // this pointer goes away.
    if (!shared)
        return shell::fail(std::string(build_failure_text));
    return client;
}

NativeVideoHttpClient::NativeVideoHttpClient(Private, VideoHttpSettings settings, CURLSH* share)
    : m_settings(std::move(settings))
    , m_share(share)
{
}

// Cleaning up the share calls the lock callbacks, so it has to happen in the destructor body,
// while m_share_locks still exists. Transfers must have ended by then, since libcurl refuses to
// free a share that is in use.
NativeVideoHttpClient::~NativeVideoHttpClient()
{
    curl_share_cleanup(m_share);
}

// The kind of data is the index of the mutex. The requested access is ignored, so readers also
// take the lock exclusively.
void NativeVideoHttpClient::lock_share(CURL*, curl_lock_data data, curl_lock_access, void* self)
{
    static_cast<NativeVideoHttpClient*>(self)->m_share_locks.at(static_cast<std::size_t>(data)).lock();
}

void NativeVideoHttpClient::unlock_share(CURL*, curl_lock_data data, void* self)
{
    static_cast<NativeVideoHttpClient*>(self)->m_share_locks.at(static_cast<std::size_t>(data)).unlock();
}

// Blocks until the answer is complete, fails or times out. An error result means the transfer
// itself failed; a 404 or 500 comes back as a normal CipherAnswer for the caller to judge by its
// status.
shell::Result<CipherAnswer> NativeVideoHttpClient::get_range(
    const http_bridge::ParsedUrl& address, std::string_view range)
{
    // libcurl connects to a copy of the very address that was checked at registration, never to a text.
    const http_bridge::ParsedUrl target(address);
    http_bridge::CurlEasy easy(curl_easy_init());
    if (!easy)
        return shell::fail("cannot create a transfer");
    CURL* handle = easy.get();
    Transfer transfer;
    char error_buffer[CURL_ERROR_SIZE] = {};

    // libcurl keeps this pointer and makes no copy; target is declared before easy and so outlives
    // the handle.
    curl_easy_setopt(handle, CURLOPT_CURLU, target.handle());
    curl_easy_setopt(handle, CURLOPT_SHARE, m_share);
    // Keeps libcurl from using signals for timeouts, which does not suit a process with several
    // threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    // The default of 30 seconds becomes 30000. libcurl reads 0 as no time limit at all.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(m_settings.total_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

    curl_slist* list = nullptr;
    // curl_slist_append copies the text, so temporaries may be passed. It returns null on failure
    // and leaves the old list intact, which is why list is replaced only by a non-null result.
    const auto append = [&list](const std::string& line) {
        if (curl_slist* grown = curl_slist_append(list, line.c_str()))
            list = grown;
    };
    append("Range: " + std::string(range));
    // A compressed answer would no longer hold the very bytes that the range names.
    append("Accept-Encoding: identity");
    if (auto cookies = m_settings.jar->cookie_header(target))
        append("Cookie: " + *cookies);
    append("Accept:"); // libcurl's default "Accept: */*" is not sent
    // Frees the list at the end of the function; libcurl does not copy it, so it must last through
    // curl_easy_perform.
    const http_bridge::CurlSlist headers(list);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
    if (m_settings.extra_ca)
        m_settings.extra_ca->apply(handle);

    const CURLcode result = curl_easy_perform(handle);
    // Cookies the answer set land in the jar even when the transfer then failed.
    m_settings.jar->store_response_cookies(transfer.set_cookies, target);
    // The buffer holds the detailed message when libcurl wrote one; otherwise the general text for
    // the code is used.
    if (result != CURLE_OK)
        return shell::fail(error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(result));
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return CipherAnswer{static_cast<int>(status), std::move(transfer.body), transfer.dropped};
}

shell::Result<void> setup_http_client(shell::AppHandle& app)
{
    auto bridge = app.state.try_get<http_bridge::HttpBridge>();
    if (!bridge)
        return shell::fail(std::string(build_failure_text) + ": the HTTP bridge is not set up");
    auto client = NativeVideoHttpClient::create(
        VideoHttpSettings{bridge->cookie_store(), bridge->settings().extra_ca, chunk_request_timeout});
    if (!client)
        return tl::unexpected(client.error());
    app.state.manage(std::move(*client));
    return {};
}

} // namespace native_video
