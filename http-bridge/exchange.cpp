/*
 * Carries one HTTP request from sending to the end of its body, following redirects itself as a
 * series of hops. start posts start_hop to the engine's thread, where libcurl feeds header lines
 * and body pieces back, and transfer_done closes the hop and either starts the next or settles the
 * result. Body pieces wait in a queue that read empties, and a full queue pauses the transfer. The
 * phase, the queue and the waiting callbacks are shared between threads under m_mutex; callbacks
 * are called after the lock is released, so they may call back into the exchange. The easy handle
 * and the hop's own state belong to the network thread.
 */
#include "http-bridge/exchange.hpp"

#include <algorithm>
#include <cstring>

#include "http-bridge/http_message.hpp"

namespace http_bridge {
namespace {

// libcurl's receive buffer per transfer; larger reads mean fewer pieces for big bodies.
constexpr long receive_buffer_bytes = 256 * 1024;

char to_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view trim_ows(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Other 3xx codes, such as 304, go to the caller as ordinary responses.
bool is_redirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The comparison is exact, so the list must hold its names in the same case as `name`; this code
// asks in lower case.
bool has_header(const HeaderList& headers, std::string_view name)
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& header) { return header.first == name; });
}

void remove_headers(HeaderList& headers, std::initializer_list<std::string_view> names)
{
    std::erase_if(headers,
        [&](const auto& header) { return std::find(names.begin(), names.end(), header.first) != names.end(); });
}

// All values of one name together, names in the order they first arrived.
HeaderList group_by_name(const HeaderList& headers)
{
    HeaderList grouped;
    grouped.reserve(headers.size());
    std::vector<bool> taken(headers.size(), false);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (taken[i])
            continue;
        // Starting at i copies the header itself first, then its later namesakes: a, b, a becomes
        // a, a, b. The order of values within a name is kept.
        for (std::size_t j = i; j < headers.size(); ++j) {
            if (!taken[j] && headers[j].first == headers[i].first) {
                grouped.push_back(headers[j]);
                taken[j] = true;
            }
        }
    }
    return grouped;
}

FetchError network_error(std::string text)
{
    return {FetchErrorKind::network, std::move(text)};
}

FetchError canceled()
{
    return {FetchErrorKind::request_canceled, {}};
}

} // namespace

Exchange::Exchange(Private, std::optional<Transport> transport, std::optional<PreparedRequest> request)
    : m_transport(std::move(transport))
    , m_request(std::move(request))
{
}

Exchange::~Exchange() = default;

std::shared_ptr<Exchange> Exchange::create(Transport transport, PreparedRequest request)
{
    return std::make_shared<Exchange>(Private{}, std::move(transport), std::move(request));
}

// Builds an exchange that needs no network: it has no transport or request, and its body counts as
// complete from the start. start then delivers the head directly on the calling thread.
std::shared_ptr<Exchange> Exchange::ready(ResponseHead head, Bytes body)
{
    auto exchange = std::make_shared<Exchange>(Private{}, std::nullopt, std::nullopt);
    exchange->m_ready_head = std::move(head);
    // An empty body queues nothing, so the first read reports the end at once. The size is noted
    // before the move empties `body`.
    if (!body.empty()) {
        exchange->m_buffered = body.size();
        exchange->m_chunks.push_back(std::move(body));
    }
    exchange->m_body_complete = true;
    return exchange;
}

void Exchange::start(HeadCallback on_head)
{
    std::optional<ResponseHead> ready_head;
    {
        std::unique_lock lock(m_mutex);
        if (m_phase != Phase::idle) {
            lock.unlock();
            on_head(
                shell::fail(m_phase == Phase::canceled ? canceled() : network_error("the request was already sent")));
            return;
        }
        if (m_ready_head) {
            // The phase changes before the callback runs, so that the callback can call read
            // straight away.
            m_phase = Phase::streaming;
            ready_head = std::move(m_ready_head);
            m_ready_head.reset();
        } else {
            m_phase = Phase::sending;
            m_on_head = std::move(on_head);
        }
    }
    if (ready_head) {
        on_head(std::move(*ready_head));
        return;
    }
    // The job holds a reference to the exchange, which therefore outlives a caller that lets go of
    // it before the job runs.
    m_transport->engine->post([self = shared_from_this()] { self->start_hop(); });
}

void Exchange::cancel()
{
    stop(StopWhen::any_time);
}

// Ends the exchange unless it is already over, and answers a waiting start or read with a
// cancellation. With before_head, an exchange whose head has been delivered is left running.
void Exchange::stop(StopWhen when)
{
    HeadCallback on_head;
    ReadCallback on_read;
    {
        std::lock_guard lock(m_mutex);
        if (m_phase == Phase::ended || m_phase == Phase::failed || m_phase == Phase::canceled)
            return;
        if (when == StopWhen::before_head && m_phase == Phase::streaming)
            return;
        m_phase = Phase::canceled;
        // Whoever takes a callback out under the lock is the one that answers it, so a
        // cancellation and a network result cannot both do so.
        on_head = std::move(m_on_head);
        on_read = std::move(m_on_read);
        // Unread data is discarded, because read would otherwise hand it out before looking at the
        // phase.
        m_chunks.clear();
        m_buffered = 0;
    }
    // The easy handle may be touched only on the network thread. It leaves the multi handle before
    // it is freed, as libcurl requires. An exchange made by ready has no transfer to remove.
    if (m_transport) {
        m_transport->engine->post([self = shared_from_this()] {
            if (self->m_easy) {
                self->m_transport->engine->remove(self->m_easy.get());
                self->m_easy.reset();
            }
        });
    }
    if (on_head)
        on_head(shell::fail(canceled()));
    if (on_read)
        on_read(shell::fail(canceled()));
}

void Exchange::abort_send()
{
    stop(StopWhen::before_head);
}

// Answers at once when it can; otherwise keeps the callback for on_body_data or transfer_done. The
// queue is checked first, so data that arrived before a broken connection is still delivered, and
// the error comes after it.
void Exchange::read(ReadCallback on_read)
{
    std::unique_lock lock(m_mutex);
    if (!m_chunks.empty()) {
        bool resume = false;
        BodyChunk chunk = take_chunk_locked(resume);
        lock.unlock();
        // Only on_body_data sets m_paused, so `resume` is never true for an exchange without a
        // transport.
        if (resume)
            m_transport->engine->post([self = shared_from_this()] { self->resume_transfer(); });
        on_read(std::move(chunk));
        return;
    }
    if (m_phase == Phase::canceled) {
        lock.unlock();
        on_read(shell::fail(canceled()));
        return;
    }
    if (m_body_error) {
        // The error is copied, not moved, so later reads report it again.
        FetchError error = *m_body_error;
        lock.unlock();
        on_read(shell::fail(std::move(error)));
        return;
    }
    if (m_phase == Phase::ended || (m_phase == Phase::streaming && m_body_complete)) {
        m_phase = Phase::ended;
        lock.unlock();
        // The end is a chunk with the single byte 1, whereas data chunks carry a trailing 0. Reads
        // after the end get the same answer.
        on_read(BodyChunk{{1}, true});
        return;
    }
    if (m_phase != Phase::streaming) {
        lock.unlock();
        on_read(shell::fail(network_error("the response has not arrived")));
        return;
    }
    // One read may wait at a time; a second would replace the first callback, which would then
    // never be answered.
    if (m_on_read) {
        lock.unlock();
        on_read(shell::fail(network_error("another read of this body is still waiting")));
        return;
    }
    m_on_read = std::move(on_read);
}

// Joins queued pieces into one chunk. The caller holds m_mutex, has checked that the queue is not
// empty, and posts resume_transfer itself when `resume` comes back true.
BodyChunk Exchange::take_chunk_locked(bool& resume)
{
    std::size_t total = 0;
    std::size_t count = 0;
    for (const Bytes& piece : m_chunks) {
        // Pieces are never split, and the first is taken whatever its size. With a limit of 1000
        // and pieces of 600, 300 and 200, the first two make 900 and the third waits, since it
        // would make 1100.
        if (count > 0 && total + piece.size() > max_read_bytes)
            break;
        total += piece.size();
        ++count;
    }
    BodyChunk chunk;
    // A single piece is moved, which spares copying it.
    if (count == 1) {
        chunk.bytes = std::move(m_chunks.front());
    } else {
        chunk.bytes.reserve(total + 1);
        for (std::size_t i = 0; i < count; ++i)
            chunk.bytes.insert(chunk.bytes.end(), m_chunks[i].begin(), m_chunks[i].end());
    }
    m_chunks.erase(m_chunks.begin(), m_chunks.begin() + static_cast<std::ptrdiff_t>(count));
    // `total` was counted before the move and without the marker byte, so it matches what
    // on_body_data added.
    m_buffered -= total;
    chunk.bytes.push_back(0);
    // Clearing m_paused under the lock means that one pause leads to one resume. The separate
    // lower threshold keeps the transfer from stopping and starting with every read.
    if (m_paused && m_buffered < resume_below_bytes) {
        m_paused = false;
        resume = true;
    }
    return chunk;
}

void Exchange::resume_transfer()
{
    // The transfer may have ended or been canceled since this job was posted. libcurl can deliver
    // the held piece from inside this call, which enters on_body_data, so m_mutex must not be held
    // here.
    if (m_easy)
        curl_easy_pause(m_easy.get(), CURLPAUSE_CONT);
}

// Runs on the network thread, first as the job posted by start and then directly from
// transfer_done for each redirect.
void Exchange::start_hop()
{
    {
        std::lock_guard lock(m_mutex);
        // A cancellation may have come in before this hop began, and its callback has then been
        // answered already.
        if (m_phase != Phase::sending)
            return;
    }
    // Results of the previous hop must go, or transfer_done would act on an old redirect, failure
    // or error text.
    m_hop_headers.clear();
    m_next_hop.reset();
    m_hop_failure.reset();
    m_error_buffer[0] = '\0';
    m_easy = configure_hop();
    if (!m_easy) {
        fail_head(network_error("cannot create a transfer"));
        return;
    }
    // The engine now holds a reference to this exchange, which keeps alive the buffers and the
    // `this` pointer given to libcurl.
    if (!m_transport->engine->add(m_easy.get(), shared_from_this())) {
        m_easy.reset();
        fail_head(network_error("cannot start a transfer"));
    }
}

CurlEasy Exchange::configure_hop()
{
    CurlEasy easy(curl_easy_init());
    if (!easy)
        return nullptr;
    CURL* handle = easy.get();
    const PreparedRequest& request = *m_request;

    // libcurl refers to this URL handle without copying it, so request.url may change only after
    // the easy handle is gone.
    curl_easy_setopt(handle, CURLOPT_CURLU, request.url.handle());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are left to on_head_complete, which checks each target against the scope before
    // anything is sent to it.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, receive_buffer_bytes);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, m_error_buffer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Exchange::header_callback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Exchange::write_callback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    if (request.connect_timeout)
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));

    if (request.method == "HEAD") {
        // Tells libcurl not to wait for a body; naming HEAD as a custom method would leave it
        // waiting for one.
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (request.body) {
        // The explicit size lets the body contain zero bytes. libcurl does not copy the data, so
        // the request's body must stay unchanged until the handle is freed.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
        // POSTFIELDS makes the request a POST; this replaces only the method name, so a PUT still
        // sends its body.
        if (request.method != "POST")
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET") {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
        // On failure curl_slist_append returns null and the old list stays valid. Assigning that
        // null would lose the headers added so far.
        if (curl_slist* grown = curl_slist_append(list, line.c_str()))
            list = grown;
    };
    // libcurl takes "name:" as a request to leave the header out; "name;" is its form for sending
    // one with an empty value.
    for (const auto& [name, value] : request.headers)
        append(value.empty() ? name + ";" : name + ": " + value);
    // The jar is asked on every hop, so a cookie set by a redirect is already sent with the
    // request that follows it.
    if (auto cookies = m_transport->jar->cookie_header(request.url))
        append("cookie: " + *cookies);
    // libcurl would add "Expect: 100-continue" to large bodies and a form content type to every body.
    append("Expect:");
    if (request.body && !has_header(request.headers, "content-type"))
        append("Content-Type:");
    // libcurl keeps only the pointer, so the list has to live as long as the easy handle.
    m_header_list.reset(list);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);

    if (request.proxy) {
        const ProxySettings& proxy = *request.proxy;
        // The choice follows the URL of the current hop: a redirect from http to https can switch
        // proxies unless `all` is set.
        const std::optional<ProxyEntry>& chosen =
            proxy.all ? proxy.all : (request.url.is_secure() ? proxy.https : proxy.http);
        if (chosen) {
            curl_easy_setopt(handle, CURLOPT_PROXY, chosen->url.c_str());
            if (chosen->basic_auth) {
                curl_easy_setopt(handle, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
                curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, chosen->basic_auth->first.c_str());
                curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, chosen->basic_auth->second.c_str());
            }
            if (chosen->no_proxy)
                curl_easy_setopt(handle, CURLOPT_NOPROXY, chosen->no_proxy->c_str());
        } else {
            // A proxy record replaces the environment's proxies, also for the schemes it leaves out.
            curl_easy_setopt(handle, CURLOPT_PROXY, "");
        }
    }
    if (m_transport->extra_ca)
        m_transport->extra_ca->apply(handle);
    return easy;
}

std::size_t Exchange::header_callback(char* data, std::size_t size, std::size_t count, void* self)
{
    const std::size_t length = size * count;
    // Any count other than the full length makes libcurl abort the transfer. This is how a false
    // from on_header_line ends the hop.
    return static_cast<Exchange*>(self)->on_header_line(std::string_view(data, length)) ? length : 0;
}

std::size_t Exchange::write_callback(char* data, std::size_t size, std::size_t count, void* self)
{
    return static_cast<Exchange*>(self)->on_body_data(data, size * count);
}

// Receives one line per call, including the status line and the empty line that ends the head.
// False stops the transfer.
bool Exchange::on_header_line(std::string_view line)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_phase == Phase::streaming || m_phase == Phase::ended)
            return true; // trailers after the body
        if (m_phase != Phase::sending)
            return false;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // Each status line starts a new head, so headers of an earlier one are not mixed in.
        m_hop_headers.clear();
        return true;
    }
    if (line.empty()) {
        long status = 0;
        curl_easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status < 200) {
            m_hop_headers.clear(); // an interim response; the real one follows
            return true;
        }
        return on_head_complete();
    }
    if ((line.front() == ' ' || line.front() == '\t') && !m_hop_headers.empty()) {
        // An obsolete folded line continues the previous value.
        m_hop_headers.back().second += " ";
        // A value "a" followed by the line "  b" becomes "a b".
        m_hop_headers.back().second += trim_ows(line);
        return true;
    }
    const std::size_t colon = line.find(':');
    // A line without a name is skipped and does not fail the response.
    if (colon == std::string_view::npos || colon == 0)
        return true;
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), to_lower);
    m_hop_headers.emplace_back(std::move(name), std::string(trim_ows(line.substr(colon + 1))));
    return true;
}

// Decides what a finished head means: another hop, a failure or the response itself. The first two
// are only recorded here and return false; transfer_done acts on them once libcurl has let go of
// the handle.
bool Exchange::on_head_complete()
{
    long status = 0;
    curl_easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &status);
    const PreparedRequest& request = *m_request;

    std::vector<std::string> set_cookies;
    std::optional<std::string> location;
    for (const auto& [name, value] : m_hop_headers) {
        if (name == "set-cookie")
            set_cookies.push_back(value);
        else if (name == "location" && !location)
            location = value;
    }
    // Cookies are stored before the redirect is judged, so those of a redirect count even when it
    // is not followed.
    m_transport->jar->store_response_cookies(set_cookies, request.url);

    // With max_redirections at 0 the redirect itself is returned as the response.
    if (is_redirect(status) && location && request.max_redirections > 0) {
        // m_redirects counts the hops already followed. With a limit of 2, the redirects seen at 0
        // and 1 are followed, and the one seen at 2 fails.
        if (m_redirects >= request.max_redirections) {
            m_hop_failure = network_error(
                "too many redirections: at most " + std::to_string(request.max_redirections) + " are followed");
            return false;
        }
        // A Location that does not resolve leaves the redirect itself as the response.
        auto decision = judge_redirect(request.url, *location, *m_transport->scope);
        if (decision.verdict == RedirectDecision::Verdict::refuse) {
            m_hop_failure = FetchError{FetchErrorKind::url_not_allowed, decision.next->serialized()};
            return false;
        }
        if (decision.verdict == RedirectDecision::Verdict::follow) {
            m_next_hop = std::move(decision.next);
            return false; // ends this hop; transfer_done starts the next
        }
    }

    ResponseHead head;
    head.status = static_cast<std::uint16_t>(status);
    head.status_text = std::string(reason_phrase(static_cast<int>(status)));
    head.headers = group_by_name(m_hop_headers);
    // This is the URL of the last hop, which after redirects differs from the one first asked for.
    head.url = request.url.serialized();
    for (const auto& [name, value] : head.headers) {
        if (auto bad = utf8_error(value)) {
            m_hop_failure = FetchError{FetchErrorKind::invalid_utf8, *bad};
            return false;
        }
    }

    HeadCallback on_head;
    {
        std::lock_guard lock(m_mutex);
        // The phase is checked again because another thread may have canceled while the head was
        // being processed.
        if (m_phase != Phase::sending)
            return false;
        m_phase = Phase::streaming;
        on_head = std::move(m_on_head);
    }
    on_head(std::move(head));
    return true;
}

// Queues one piece, or hands it straight to a waiting read. Returning 0 for a canceled exchange
// makes libcurl abort the transfer.
std::size_t Exchange::on_body_data(const char* data, std::size_t size)
{
    ReadCallback on_read;
    BodyChunk chunk;
    {
        std::lock_guard lock(m_mutex);
        if (m_phase != Phase::streaming)
            return 0;
        // The check comes before the piece is added, so the queue can pass the threshold by up to
        // one piece.
        if (m_buffered >= pause_above_bytes) {
            // libcurl keeps this piece and hands it over again when resumed.
            m_paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
        m_chunks.emplace_back(bytes, bytes + size);
        m_buffered += size;
        if (m_on_read) {
            on_read = std::move(m_on_read);
            m_on_read = nullptr;
            bool resume = false;
            chunk = take_chunk_locked(resume);
        }
    }
    if (on_read)
        on_read(std::move(chunk));
    return size;
}

// Reports a failure only while the head is still awaited; after a cancellation the caller has
// already had its answer.
void Exchange::fail_head(FetchError error)
{
    HeadCallback on_head;
    {
        std::lock_guard lock(m_mutex);
        if (m_phase != Phase::sending)
            return;
        m_phase = Phase::failed;
        on_head = std::move(m_on_head);
    }
    if (on_head)
        on_head(shell::fail(std::move(error)));
}

// Settles a hop after the engine has released its handle. A recorded failure or redirect is looked
// at before `result`, because on_head_complete aborts the transfer in both cases and `result` then
// shows only that abort.
void Exchange::transfer_done(CURL* easy, CURLcode result)
{
    if (easy != m_easy.get())
        return;
    // The text and the status are fetched before the reset below, which frees the handle.
    // libcurl's detailed message is preferred, with the general one for the code as fallback.
    const std::string error_text = m_error_buffer[0] ? std::string(m_error_buffer) : curl_easy_strerror(result);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // The handle goes before the header list it points to.
    m_easy.reset();
    m_header_list.reset();

    if (m_hop_failure) {
        fail_head(std::move(*m_hop_failure));
        return;
    }
    if (m_next_hop) {
        PreparedRequest& request = *m_request;
        // As browsers do: 303 turns any method but HEAD into GET, and 301 and 302 turn POST into GET.
        if ((status == 303 && request.method != "HEAD") ||
            ((status == 301 || status == 302) && request.method == "POST")) {
            // A POST answered with 302 continues as a GET without body or content headers, while a
            // PUT answered with 302, or any method with 307 or 308, is repeated unchanged.
            request.method = "GET";
            request.body.reset();
            remove_headers(request.headers,
                {"content-type", "content-length", "content-encoding", "content-language", "content-location"});
        }
        // Credentials meant for one origin are not sent to another. The comparison needs the old
        // URL, so it comes before the assignment below.
        if (m_next_hop->origin() != request.url.origin())
            remove_headers(request.headers, {"authorization", "www-authenticate"});
        request.url = std::move(*m_next_hop);
        m_next_hop.reset();
        ++m_redirects;
        start_hop();
        return;
    }

    HeadCallback on_head;
    ReadCallback on_read;
    std::optional<FetchError> read_error;
    {
        std::lock_guard lock(m_mutex);
        // The transfer ended before a head could be delivered, so start's callback gets the error.
        if (m_phase == Phase::sending) {
            m_phase = Phase::failed;
            on_head = std::move(m_on_head);
        } else if (m_phase == Phase::streaming) {
            if (result == CURLE_OK)
                m_body_complete = true;
            else
                m_body_error = network_error(error_text);
            // A read that is already waiting is answered now. Without one, the flag or error just
            // set is found by the next read, once the queue is empty.
            if (m_on_read && m_chunks.empty()) {
                on_read = std::move(m_on_read);
                m_on_read = nullptr;
                read_error = m_body_error;
                // After an error the phase stays at streaming, and m_body_error answers further
                // reads.
                if (m_body_complete)
                    m_phase = Phase::ended;
            }
        }
    }
    if (on_head)
        on_head(shell::fail(network_error(error_text)));
    if (on_read) {
        if (read_error)
            on_read(shell::fail(std::move(*read_error)));
        else
            on_read(BodyChunk{{1}, true});
    }
}

} // namespace http_bridge
