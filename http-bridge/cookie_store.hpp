#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http-bridge/cookie_time.hpp"
#include "shell/core/result.hpp"

namespace http_bridge {

enum class CookieDomain {
    host_only, // no Domain attribute: exactly the host that set it
    suffix, // a Domain attribute: that domain and its subdomains
    not_present, // markers a jar file may hold; such cookies match no request
    empty,
};

struct Cookie {
    std::string name;
    std::string value;
    std::string raw; // the Set-Cookie value as received, for the jar file
    CookieDomain domain_kind = CookieDomain::host_only;
    std::string domain; // lower case, without a leading "."
    std::string path;
    bool path_from_attribute = false; // false: derived from the request URL
    bool secure = false;
    bool http_only = false;
    std::optional<UtcSeconds> expires; // none: a session cookie, kept in memory for this run only
    UtcSeconds created{};
    std::uint64_t sequence = 0; // insertion order, which breaks ties of equal creation times
};

// The request a cookie is set by or sent with.
struct CookieTarget {
    bool secure = false; // https
    std::string host; // lower case
    std::string path; // the URL's path, starting with "/"
};

// An RFC 6265 cookie store: cookies by domain, path and name. Not thread-safe; the jar guards it.
class CookieStore {
public:
    // Stores one Set-Cookie value under the rules of RFC 6265 section 5.3 (with the secure-origin rules of its
    // successor draft: only https may set a Secure cookie, and the "__Secure-" and "__Host-" name prefixes are
    // enforced). Returns false when the value is refused; a refused value leaves the store as it was.
    bool insert(std::string_view set_cookie, const CookieTarget& target, UtcSeconds now);

    // The Cookie header for a request: matching cookies as "name=value" joined by "; ", longer paths first,
    // then older cookies first. Nothing when no cookie matches.
    [[nodiscard]] std::optional<std::string> cookie_header(const CookieTarget& target, UtcSeconds now) const;

    // Cookies that are persistent (they have an expiry time) and not yet expired: what the jar file holds.
    [[nodiscard]] std::vector<Cookie> persistent_cookies(UtcSeconds now) const;

    // Every cookie, session cookies included.
    [[nodiscard]] const std::vector<Cookie>& cookies() const { return m_cookies; }

    // Adds a cookie read back from a jar file; an expired one is dropped.
    void restore(Cookie cookie, UtcSeconds now);

    void clear() { m_cookies.clear(); }

private:
    void put(Cookie cookie, UtcSeconds now);

    std::vector<Cookie> m_cookies;
    std::uint64_t m_next_sequence = 0;
};

// The jar file: a JSON array, written without white space, of {"raw_cookie", "path", "domain", "expires"}.
[[nodiscard]] std::string serialize_jar(std::span<const Cookie> cookies);

// Reads a jar file. Fails on anything that is not a valid jar, an empty text included.
[[nodiscard]] shell::Result<std::vector<Cookie>> parse_jar(std::string_view text);

} // namespace http_bridge
