/*
 * Runs https GET downloads on an engine owned by the Fetcher and reports them through callbacks.
 * fetch wraps the options and the sink in a Transfer and posts it to the engine, where begin sets
 * up the libcurl handle. libcurl then feeds the body to on_body, and transfer_done turns the
 * result code into one outcome for finish. get builds on fetch: it collects the body in a string
 * and delivers it through a future.
 */
#include "modules/updater/fetch.hpp"

#include <curl/curl.h>

#include "http-bridge/engine.hpp"

namespace updater {
namespace {

class Transfer final : public http_bridge::TransferOwner {
public:
    Transfer(FetchOptions options, FetchSink sink)
        : m_options(std::move(options))
        , m_sink(std::move(sink))
    {
    }

    // Network thread. Fails when libcurl refuses a setting.
    bool begin(http_bridge::Engine& engine, const std::string& url, const std::string& ca_file,
        const std::shared_ptr<Transfer>& self)
    {
        m_easy.reset(curl_easy_init());
        CURL* easy = m_easy.get();
        for (const auto& [name, value] : m_options.headers)
            m_headers.reset(curl_slist_append(m_headers.release(), (name + ": " + value).c_str()));
        // The chain stops at the first refusal and engine.add stands last, so only a fully
        // configured handle starts. FAILONERROR turns statuses of 400 and up into an error, so an
        // error page is not taken for the download. libcurl keeps the header list by pointer
        // without copying it, so m_headers must live as long as the transfer.
        return easy != nullptr && curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(m_options.timeout.count())) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_options.max_bytes)) ==
            CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_USERAGENT, "quillmark-updater") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_headers.get()) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK &&
            (ca_file.empty() || curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str()) == CURLE_OK) &&
            engine.add(easy, self);
    }

    void transfer_done(CURL*, CURLcode result) override
    {
        // libcurl makes no write callback for an empty body, so the sink hears `started` here,
        // still ahead of `done`.
        if (result == CURLE_OK && !m_started)
            start(); // an empty body
        // The flags are tested before the result code: when on_body returns 0, libcurl reports
        // only a write error, which would hide the real reason.
        if (m_too_large)
            finish(shell::fail("the answer is larger than expected"));
        else if (m_stopped)
            finish(shell::fail("the transfer was stopped"));
        else if (result == CURLE_HTTP_RETURNED_ERROR) {
            long status = 0;
            curl_easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &status);
            finish(shell::fail("the server answered " + std::to_string(status)));
        } else if (result == CURLE_FILESIZE_EXCEEDED)
            finish(shell::fail("the answer is larger than expected"));
        else if (result != CURLE_OK)
            finish(shell::fail(curl_easy_strerror(result)));
        else
            finish({});
    }

    void finish(shell::Result<void> outcome)
    {
        // The first outcome counts and later ones are dropped; the promise in get would throw if
        // it were set twice.
        if (m_finished)
            return;
        m_finished = true;
        if (m_sink.done)
            m_sink.done(std::move(outcome));
    }

private:
    void start()
    {
        m_started = true;
        // libcurl reports -1 when no length was announced. That becomes nullopt, while an
        // announced 0 stays 0.
        curl_off_t length = -1;
        curl_easy_getinfo(m_easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (m_sink.started)
            m_sink.started(
                length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto* self = static_cast<Transfer*>(user);
        const std::size_t bytes = size * count;
        if (!self->m_started)
            self->start();
        self->m_received += bytes;
        // Counts what really arrives, since a server need not announce a length. With a limit of
        // 1000 and 900 bytes received, a piece of 200 makes 1100: the sink never sees that piece,
        // and returning 0 makes libcurl abort. A total equal to the limit still passes.
        if (self->m_received > self->m_options.max_bytes) {
            self->m_too_large = true;
            return 0;
        }
        if (self->m_sink.data &&
            !self->m_sink.data(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), bytes))) {
            self->m_stopped = true;
            return 0;
        }
        return bytes;
    }

    FetchOptions m_options;
    FetchSink m_sink;
    http_bridge::CurlEasy m_easy;
    http_bridge::CurlSlist m_headers;
    std::uint64_t m_received = 0;
    bool m_started = false;
    bool m_too_large = false;
    bool m_stopped = false;
    bool m_finished = false;
};

} // namespace

Fetcher::Fetcher(std::string ca_file)
    : m_ca_file(std::move(ca_file))
    , m_engine(std::make_shared<http_bridge::Engine>())
{
}

Fetcher::~Fetcher()
{
    // Posted tasks hold the engine by raw pointer, so it is stopped before m_engine lets go of it.
    m_engine->stop();
}

void Fetcher::fetch(const std::string& url, FetchOptions options, FetchSink sink)
{
    auto transfer = std::make_shared<Transfer>(std::move(options), std::move(sink));
    // The task runs later on the engine's thread, so it carries its own copies of the URL and the
    // certificate path.
    m_engine->post([engine = m_engine.get(), transfer, url, ca_file = m_ca_file] {
        if (!transfer->begin(*engine, url, ca_file, transfer))
            transfer->finish(shell::fail("cannot prepare the transfer of " + url));
    });
}

// Do not wait for the future on the engine's thread: `done`, which fulfils it, runs there.
std::future<shell::Result<std::string>> Fetcher::get(const std::string& url, FetchOptions options)
{
    // std::function needs copyable callables and a promise can only be moved, so it sits behind a
    // shared pointer. The body is shared because `data` fills it and `done` hands it over.
    auto body = std::make_shared<std::string>();
    auto promise = std::make_shared<std::promise<shell::Result<std::string>>>();
    auto future = promise->get_future();
    fetch(url, std::move(options),
        FetchSink{
            .started = nullptr,
            .data =
                [body](std::span<const std::uint8_t> bytes) {
                    body->append(bytes.begin(), bytes.end());
                    return true;
                },
            .done =
                [body, promise](shell::Result<void> outcome) {
                    if (!outcome)
                        promise->set_value(tl::unexpected(outcome.error()));
                    else
                        promise->set_value(std::move(*body));
                },
        });
    return future;
}

} // namespace updater
