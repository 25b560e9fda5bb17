/*
 * Runs a page's HTTP requests in steps that are linked by numbers. fetch checks a request and
 * files an exchange, fetch_send starts it and trades the request's entries for a body entry, and
 * fetch_read_body hands out one chunk per call until the end. Two cancel calls cover the time
 * before and after the response head. Each view has its own table, so a number means something
 * only to the view it was given to; m_tables_mutex guards the map of tables, not the work done on
 * their entries.
 */
#include "http-bridge/bridge.hpp"

#include <algorithm>

#include "http-bridge/data_url.hpp"
#include "http-bridge/http_message.hpp"

namespace http_bridge {
namespace {

// Changes ASCII letters only, whatever the locale, and leaves bytes above 127 alone.
char to_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares exactly, so it relies on fetch having put the names in lower case.
bool has_header(const HeaderList& headers, std::string_view name)
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& header) { return header.first == name; });
}

shell::Result<void, FetchError> check_proxy_url(const ProxyEntry& entry)
{
    constexpr std::string_view schemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    CurlUrlHandle handle(curl_url());
    // The flag lets libcurl parse schemes it does not support itself, so an address with an
    // unknown scheme gets past this check and is reported by name below.
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, entry.url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return shell::fail(FetchError{FetchErrorKind::network, "builder error: invalid proxy url"});
    const std::string scheme = url_scheme(entry.url);
    if (std::find(std::begin(schemes), std::end(schemes), scheme) == std::end(schemes))
        return shell::fail(FetchError{FetchErrorKind::network, "builder error: unknown proxy scheme " + scheme});
    return {};
}

shell::Result<std::uint32_t, FetchError> fail_with(FetchErrorKind kind, std::string detail = {})
{
    return shell::fail(FetchError{kind, std::move(detail)});
}

} // namespace

// Sorts an address into one of three targets. Only http and https are parsed in full here; a data
// URL is kept as text for fetch to decode, and for other schemes only the name is kept, which
// fetch puts into its error.
shell::Result<FetchTarget> parse_fetch_target(std::string_view text)
{
    const std::string scheme = url_scheme(text);
    if (scheme.empty())
        return shell::fail("relative URL without a base");
    if (scheme == "http" || scheme == "https") {
        auto url = ParsedUrl::parse(text);
        if (!url)
            return tl::unexpected(url.error());
        return FetchTarget(std::move(*url));
    }
    // Control characters are where URL parsers differ; the page's own parser never leaves them in.
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return shell::fail("the address holds a control character");
    if (scheme == "data")
        return FetchTarget(DataUrlText{std::string(text)});
    return FetchTarget(OtherScheme{scheme});
}

HttpBridge::HttpBridge(BridgeSettings settings, std::shared_ptr<CookieJar> jar)
    : m_settings(std::move(settings))
    , m_jar(std::move(jar))
    , m_engine(std::make_shared<Engine>())
{
}

HttpBridge::~HttpBridge()
{
    std::map<std::string, std::shared_ptr<ResourceTable>, std::less<>> tables;
    {
        // The tables are moved out under the lock and cleared after it is released, so that no
        // resource is destroyed while the mutex is held. The engine is stopped only once the
        // tables are empty.
        std::lock_guard lock(m_tables_mutex);
        tables.swap(m_tables);
    }
    for (auto& [view, table] : tables)
        table->clear();
    m_engine->stop();
}

// Creates the view's table on first use. The shared pointer keeps the table alive for a call or
// callback still using it when drop_view removes it from the map.
std::shared_ptr<ResourceTable> HttpBridge::table(std::string_view view)
{
    std::lock_guard lock(m_tables_mutex);
    auto it = m_tables.find(view);
    if (it == m_tables.end())
        it = m_tables.emplace(std::string(view), std::make_shared<ResourceTable>()).first;
    return it->second;
}

void HttpBridge::drop_view(std::string_view view)
{
    std::shared_ptr<ResourceTable> dropped;
    {
        std::lock_guard lock(m_tables_mutex);
        auto it = m_tables.find(view);
        if (it == m_tables.end())
            return;
        dropped = std::move(it->second);
        m_tables.erase(it);
    }
    dropped->clear();
}

// Checks the request and files it without starting it. Failures return before anything is added to
// the table, so a refused request leaves no entries behind. The number returned is the request's
// own; those of its sender and receiver stay inside the FetchRequest.
shell::Result<std::uint32_t, FetchError> HttpBridge::fetch(std::string_view view, FetchConfig config)
{
    if (!is_valid_method(config.method))
        return fail_with(FetchErrorKind::invalid_method);

    HeaderList headers;
    for (auto& [raw_name, value] : config.headers) {
        if (!is_valid_header_name(raw_name))
            return fail_with(FetchErrorKind::invalid_header_name);
        std::string name = raw_name;
        std::transform(name.begin(), name.end(), name.begin(), to_lower);
        // Dropped without an error and before its value is checked, so a bad value in such a
        // header does not fail the request.
        if (is_unsafe_header(name))
            continue;
        if (!is_valid_header_value(value))
            return fail_with(FetchErrorKind::invalid_header_value);
        // Tested before adding, so exactly max_request_headers are accepted. Dropped headers do
        // not count, nor do those the bridge adds further down.
        if (headers.size() == max_request_headers)
            return fail_with(FetchErrorKind::http_message, "too many request headers");
        headers.emplace_back(std::move(name), std::move(value));
    }

    if (auto* other = std::get_if<OtherScheme>(&config.target))
        return fail_with(FetchErrorKind::scheme_not_supported, other->scheme);

    // A data URL is answered from its own text with a ready exchange and status 200. It gets the
    // same three entries as a network request, so fetch_send and fetch_read_body treat both alike.
    if (auto* data = std::get_if<DataUrlText>(&config.target)) {
        auto processed = process_data_url(data->text);
        if (!processed)
            return fail_with(processed.error() == DataUrlError::invalid ? FetchErrorKind::data_url_invalid
                                                                        : FetchErrorKind::data_url_undecodable);
        // The type comes from the page's text and is about to become a header value, so it has to
        // pass the same check as one.
        if (!is_valid_header_value(processed->mime_type))
            return fail_with(FetchErrorKind::http_message, "invalid content-type header value");
        ResponseHead head;
        head.status = 200;
        head.status_text = std::string(reason_phrase(200));
        head.headers = {{"content-type", processed->mime_type}};
        head.url = std::string(data_response_url);
        auto exchange = Exchange::ready(std::move(head), std::move(processed->body));
        auto entries = table(view);
        const std::uint32_t sender = entries->add(std::make_shared<AbortSender>(exchange));
        const std::uint32_t receiver = entries->add(std::make_shared<AbortReceiver>());
        return entries->add(std::make_shared<FetchRequest>(FetchRequest{exchange, sender, receiver}));
    }

    ParsedUrl& url = std::get<ParsedUrl>(config.target);
    if (!is_allowed(*m_settings.scope, url))
        return fail_with(FetchErrorKind::url_not_allowed, url.serialized());
    if (config.dangerous_settings)
        return fail_with(FetchErrorKind::dangerous_settings_refused);

    if (config.proxy) {
        // Each proxy that is given is checked now, so that a bad address fails in fetch and not
        // once the request is sent.
        for (const auto* entry : {&config.proxy->all, &config.proxy->http, &config.proxy->https})
            if (*entry)
                if (auto checked = check_proxy_url(**entry); !checked)
                    return tl::unexpected(checked.error());
    }

    // Without a body, a POST or PUT states a length of zero; other methods send no length here.
    if (!config.data && (config.method == "POST" || config.method == "PUT"))
        headers.emplace_back("content-length", "0");
    // A byte range should count bytes of the plain content, so the server is asked not to compress
    // it.
    if (has_header(headers, "range"))
        headers.emplace_back("accept-encoding", "identity");
    // A user agent set by the page wins over the one from the settings.
    if (!has_header(headers, "user-agent"))
        headers.emplace_back("user-agent", m_settings.user_agent);
    if (!m_settings.origin.empty()) {
        if (!is_valid_header_value(m_settings.origin))
            return fail_with(FetchErrorKind::invalid_header_value);
        headers.emplace_back("origin", m_settings.origin);
    }

    // The url is a reference into config.target, so this move empties the target; it must not be
    // read afterwards.
    PreparedRequest request{config.method, std::move(url), std::move(headers), std::move(config.data), std::nullopt,
        config.max_redirections.value_or(default_max_redirections), std::move(config.proxy)};
    if (config.connect_timeout_ms)
        request.connect_timeout = std::chrono::milliseconds(*config.connect_timeout_ms);

    auto exchange =
        Exchange::create(Transport{m_engine, m_jar, m_settings.scope, m_settings.extra_ca}, std::move(request));
    auto entries = table(view);
    const std::uint32_t sender = entries->add(std::make_shared<AbortSender>(exchange));
    const std::uint32_t receiver = entries->add(std::make_shared<AbortReceiver>());
    return entries->add(std::make_shared<FetchRequest>(FetchRequest{exchange, sender, receiver}));
}

void HttpBridge::fetch_send(std::string_view view, std::uint32_t rid, SendCallback done)
{
    auto entries = table(view);
    // The error names the number that is missing: rid when the request is unknown, the receiver's
    // when only that is gone.
    auto [request, receiver] = entries->take_companion<AbortReceiver>(rid, &FetchRequest::receiver_id);
    if (!request) {
        done(shell::fail(unknown_resource(rid)));
        return;
    }
    if (!receiver) {
        done(shell::fail(unknown_resource(request->receiver_id)));
        return;
    }
    // The callback lives inside the exchange until it runs, so it holds the exchange only weakly.
    std::weak_ptr<Exchange> weak = request->exchange;
    request->exchange->start([entries, rid, sender = request->sender_id, weak = std::move(weak),
                                 done = std::move(done)](shell::Result<ResponseHead, FetchError> head) {
        // Locked before the entries are closed: the request's entry holds the exchange, and
        // closing it could release the last reference.
        auto exchange = weak.lock();
        // The request has settled either way: its entries would otherwise stay for the life of the web view.
        (void)entries->close(rid);
        (void)entries->close(sender);
        if (!head) {
            done(shell::fail(std::move(head.error())));
            return;
        }
        if (!exchange) {
            done(shell::fail(FetchError{FetchErrorKind::request_canceled, {}}));
            return;
        }
        // From here on the body entry keeps the exchange alive, and the page reads under this new
        // number, since the request's number is already closed.
        const std::uint32_t body = entries->add(std::make_shared<ResponseBody>(std::move(exchange)));
        done(FetchResponse{std::move(*head), body});
    });
}

void HttpBridge::fetch_read_body(std::string_view view, std::uint32_t rid, BodyCallback done)
{
    auto entries = table(view);
    // The entry stays in the table between reads, so the page uses the same number for each chunk.
    auto body = entries->get<ResponseBody>(rid);
    if (!body) {
        done(shell::fail(unknown_resource(rid)));
        return;
    }
    body->exchange().read([entries, rid, done = std::move(done)](shell::Result<BodyChunk, FetchError> chunk) {
        if (!chunk) {
            done(shell::fail(std::move(chunk.error())));
            return;
        }
        // The last chunk closes the body's entry. If the entry is already gone, the body was
        // cancelled while this read was under way, and the caller gets an error in place of the
        // chunk.
        if (chunk->ended && !entries->close(rid)) {
            done(shell::fail(unknown_resource(rid)));
            return;
        }
        done(std::move(chunk->bytes));
    });
}

// Works only until the callback of fetch_send has run, because that closes the request's entries;
// after that, rid is unknown and fetch_cancel_body is the call to use.
shell::Result<void, FetchError> HttpBridge::fetch_cancel(std::string_view view, std::uint32_t rid)
{
    auto [request, sender] = table(view)->take_companion<AbortSender>(rid, &FetchRequest::sender_id);
    if (!request)
        return shell::fail(unknown_resource(rid));
    if (!sender)
        return shell::fail(unknown_resource(request->sender_id));
    sender->abort();
    return {};
}

// Closing the entry drops the table's hold on the exchange; later reads under this number fail as
// unknown.
shell::Result<void, FetchError> HttpBridge::fetch_cancel_body(std::string_view view, std::uint32_t rid)
{
    if (!table(view)->close(rid))
        return shell::fail(unknown_resource(rid));
    return {};
}

} // namespace http_bridge
