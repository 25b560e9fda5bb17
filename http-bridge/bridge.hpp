#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "http-bridge/cookie_jar.hpp"
#include "http-bridge/engine.hpp"
#include "http-bridge/exchange.hpp"
#include "http-bridge/extra_ca.hpp"
#include "http-bridge/fetch_error.hpp"
#include "http-bridge/resource_table.hpp"
#include "http-bridge/scope.hpp"
#include "shell/core/result.hpp"

namespace http_bridge {

// The address of a fetch, parsed when the arguments are decoded.
struct DataUrlText {
    std::string text;
};
struct OtherScheme {
    std::string scheme;
};
using FetchTarget = std::variant<OtherScheme, DataUrlText, ParsedUrl>;

// Fails (for the argument decoder's message) on text that is not an absolute URL, and on an http or https
// address our parser refuses.
[[nodiscard]] shell::Result<FetchTarget> parse_fetch_target(std::string_view text);

// A decoded request record of `fetch`.
struct FetchConfig {
    std::string method;
    FetchTarget target;
    std::vector<std::pair<std::string, std::string>> headers; // as the page gave them
    std::optional<Bytes> data;
    std::optional<std::uint64_t> connect_timeout_ms;
    std::optional<std::uint32_t> max_redirections;
    std::optional<ProxySettings> proxy;
    bool dangerous_settings = false; // present at all: always refused
};

struct FetchResponse {
    ResponseHead head;
    std::uint32_t rid = 0; // the body's resource id
};

struct BridgeSettings {
    std::shared_ptr<const Scope> scope;
    std::string origin; // the Origin header every request carries: the application's own origin
    std::string user_agent; // sent when the page gives none
    std::shared_ptr<const ExtraCertificates> extra_ca; // development builds only
};

// The placeholder address reported as the url of a data: response.
inline constexpr std::string_view data_response_url = "about:blank";
inline constexpr std::size_t max_request_headers = 32768;

// Managed state `Http`: the HTTP bridge. Holds the shared cookie jar, the network thread and one resource
// table per web view. Each command is one method; callbacks may run on any thread.
class HttpBridge {
public:
    HttpBridge(BridgeSettings settings, std::shared_ptr<CookieJar> jar);
    ~HttpBridge();
    HttpBridge(const HttpBridge&) = delete;
    HttpBridge& operator=(const HttpBridge&) = delete;

    // Prepares a request; nothing goes on the wire yet. Returns the request's id in the web view's table.
    [[nodiscard]] shell::Result<std::uint32_t, FetchError> fetch(std::string_view view, FetchConfig config);

    using SendCallback = std::function<void(shell::Result<FetchResponse, FetchError>)>;
    void fetch_send(std::string_view view, std::uint32_t rid, SendCallback done);

    using BodyCallback = std::function<void(shell::Result<Bytes, FetchError>)>;
    void fetch_read_body(std::string_view view, std::uint32_t rid, BodyCallback done);

    [[nodiscard]] shell::Result<void, FetchError> fetch_cancel(std::string_view view, std::uint32_t rid);
    [[nodiscard]] shell::Result<void, FetchError> fetch_cancel_body(std::string_view view, std::uint32_t rid);

    // The web view is gone: everything it held is dropped.
    void drop_view(std::string_view view);

    // Another shared reference to the jar, for the application's other HTTP clients.
    [[nodiscard]] std::shared_ptr<CookieJar> cookie_store() const { return m_jar; }

    // The scope and the development authority, for the application's other HTTP clients (the video client
    // admits only what the scope admits).
    [[nodiscard]] const BridgeSettings& settings() const { return m_settings; }

private:
    [[nodiscard]] std::shared_ptr<ResourceTable> table(std::string_view view);

    const BridgeSettings m_settings;
    const std::shared_ptr<CookieJar> m_jar;
    const std::shared_ptr<Engine> m_engine;

    std::mutex m_tables_mutex; // guards m_tables; never held while a table's own lock is taken
    std::map<std::string, std::shared_ptr<ResourceTable>, std::less<>> m_tables;
};

} // namespace http_bridge
