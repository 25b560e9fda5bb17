/*
 * Turns Set-Cookie text into stored cookies, picks those that belong in a request, and converts
 * cookies to and from the JSON of the jar file. insert parses a header, fills gaps from the
 * request's host and path, applies the refusal rules and hands the result to put, which keeps one
 * cookie per name, domain and path. cookie_header filters and orders what is held. The store takes
 * no lock itself, so its owner must guard calls from several threads.
 */
#include "http-bridge/cookie_store.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace http_bridge {
namespace {

using std::chrono::seconds;

char to_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), to_lower);
    return out;
}

std::string_view trim_wsp(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool is_ip_address(std::string_view host)
{
    if (host.starts_with('['))
        return true;
    return !host.empty() &&
        std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// RFC 6265 section 5.1.3.
bool domain_matches(std::string_view host, std::string_view domain)
{
    if (host == domain)
        return true;
    return !is_ip_address(host) && host.size() > domain.size() && host.ends_with(domain) &&
        host[host.size() - domain.size() - 1] == '.';
}

// RFC 6265 section 5.1.4.
std::string default_path(std::string_view request_path)
{
    if (request_path.empty() || request_path.front() != '/')
        return "/";
    // /a/b/c gives /a/b, and /a gives / because its last slash is the first character.
    const std::size_t last = request_path.rfind('/');
    return last == 0 ? "/" : std::string(request_path.substr(0, last));
}

bool path_matches(std::string_view request_path, std::string_view cookie_path)
{
    if (request_path == cookie_path)
        return true;
    if (!request_path.starts_with(cookie_path))
        return false;
    // The request path is the longer one here, so the index is in range. Cookie path /docs matches
    // /docs/x but not /docsets, where index 5 holds an s.
    return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

// A Set-Cookie value taken apart as RFC 6265 section 5.2 says; the last of each attribute wins.
struct SetCookie {
    std::string name;
    std::string value;
    std::optional<UtcSeconds> expires;
    std::optional<std::int64_t> max_age; // seconds; zero or less: expired at once
    std::optional<std::string> domain;
    std::optional<std::string> path;
    bool secure = false;
    bool http_only = false;
};

std::optional<std::int64_t> parse_max_age(std::string_view text)
{
    bool negative = false;
    if (text.starts_with('-')) {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    constexpr std::int64_t ceiling = std::int64_t{1} << 40; // beyond any four-digit year
    std::int64_t value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
        // Clamping inside the loop keeps value * 10 far from overflow however many digits come,
        // and keeps the later now + max_age in range.
        if (value > ceiling) {
            value = ceiling;
            break;
        }
    }
    return negative ? -value : value;
}

std::optional<SetCookie> parse_set_cookie(std::string_view text)
{
    const std::size_t semicolon = text.find(';');
    const std::string_view pair = text.substr(0, semicolon);
    // Only the first equals sign splits the pair, so a=b=c has the name a and the value b=c. An
    // empty value is kept; an empty name or a missing sign refuses the whole header.
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    SetCookie cookie;
    cookie.name = std::string(trim_wsp(pair.substr(0, equals)));
    cookie.value = std::string(trim_wsp(pair.substr(equals + 1)));
    if (cookie.name.empty())
        return std::nullopt;
    std::string_view rest = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
    // Each pass cuts one attribute off the front. Unknown names are skipped, and a date or age
    // that does not parse leaves an earlier value standing.
    while (!rest.empty()) {
        const std::size_t next = rest.find(';');
        const std::string_view attribute = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        const std::size_t eq = attribute.find('=');
        const std::string name = lower(trim_wsp(attribute.substr(0, eq)));
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : trim_wsp(attribute.substr(eq + 1));
        if (name == "expires") {
            if (auto date = parse_cookie_date(value))
                cookie.expires = date;
        } else if (name == "max-age") {
            if (auto age = parse_max_age(value))
                cookie.max_age = age;
        } else if (name == "domain") {
            if (!value.empty()) {
                std::string_view domain = value;
                // One leading dot is dropped, so .Example.com becomes example.com. A lone dot
                // leaves an empty string, which insert treats as no domain.
                if (domain.starts_with('.'))
                    domain.remove_prefix(1);
                cookie.domain = lower(domain);
            }
        } else if (name == "path") {
            cookie.path = std::string(value);
        } else if (name == "secure") {
            cookie.secure = true;
        } else if (name == "httponly") {
            cookie.http_only = true;
        }
    }
    return cookie;
}

bool is_expired(const Cookie& cookie, UtcSeconds now)
{
    return cookie.expires && *cookie.expires <= now;
}

} // namespace

// True means the header was accepted, which includes one that deletes a cookie. Each refusal
// returns before put, so a refused header leaves the store as it was.
bool CookieStore::insert(std::string_view set_cookie, const CookieTarget& target, UtcSeconds now)
{
    auto parsed = parse_set_cookie(set_cookie);
    if (!parsed)
        return false;
    Cookie cookie;
    cookie.name = std::move(parsed->name);
    cookie.value = std::move(parsed->value);
    cookie.raw = std::string(trim_wsp(set_cookie));
    cookie.secure = parsed->secure;
    cookie.http_only = parsed->http_only;

    // Max-Age wins over Expires whatever their order in the header. Zero or less becomes the
    // epoch, which put sees as expired; Max-Age=3600 gives now plus one hour, capped at
    // latest_expiry.
    if (parsed->max_age) {
        cookie.expires =
            *parsed->max_age <= 0 ? UtcSeconds{} : std::min(now + seconds(*parsed->max_age), latest_expiry());
    } else if (parsed->expires) {
        cookie.expires = std::min(*parsed->expires, latest_expiry());
    }

    if (parsed->domain && !parsed->domain->empty()) {
        if (!domain_matches(target.host, *parsed->domain))
            return false;
        cookie.domain_kind = CookieDomain::suffix;
        cookie.domain = *parsed->domain;
    } else {
        cookie.domain_kind = CookieDomain::host_only;
        cookie.domain = target.host;
    }

    if (parsed->path && parsed->path->starts_with('/')) {
        cookie.path = *parsed->path;
        cookie.path_from_attribute = true;
    } else {
        cookie.path = default_path(target.path);
    }

    if (cookie.secure && !target.secure)
        return false;
    if (cookie.name.starts_with("__Secure-") && !cookie.secure)
        return false;
    // Looks at the resolved domain kind and path, so this check has to follow the steps that set
    // them.
    if (cookie.name.starts_with("__Host-") &&
        (!cookie.secure || cookie.domain_kind != CookieDomain::host_only || cookie.path != "/"))
        return false;

    put(std::move(cookie), now);
    return true;
}

// The old entry is removed before the expiry test, so an expired cookie with the same key deletes
// it and nothing is added. A live replacement moves to the end of the vector but keeps the old
// creation time and sequence, and so its place in the sending order.
void CookieStore::put(Cookie cookie, UtcSeconds now)
{
    auto same = std::find_if(m_cookies.begin(), m_cookies.end(), [&](const Cookie& existing) {
        return existing.name == cookie.name && existing.domain == cookie.domain && existing.path == cookie.path;
    });
    if (same != m_cookies.end()) {
        // A replaced cookie keeps its creation time (RFC 6265 section 5.3, step 11.3).
        cookie.created = same->created;
        cookie.sequence = same->sequence;
        m_cookies.erase(same);
    } else {
        cookie.created = now;
        // Times are whole seconds, so cookies stored within one second need this number to keep
        // their order.
        cookie.sequence = m_next_sequence++;
    }
    // An expiry in the past is how a server deletes a cookie.
    if (is_expired(cookie, now))
        return;
    m_cookies.push_back(std::move(cookie));
}

// put gives a restored cookie the load time as its creation time and the next sequence number, so
// the order of the restore calls becomes the sending order among paths of equal length.
void CookieStore::restore(Cookie cookie, UtcSeconds now)
{
    if (is_expired(cookie, now))
        return;
    put(std::move(cookie), now);
}

std::optional<std::string> CookieStore::cookie_header(const CookieTarget& target, UtcSeconds now) const
{
    std::vector<const Cookie*> matching;
    for (const Cookie& cookie : m_cookies) {
        if (is_expired(cookie, now))
            continue;
        bool domain_ok = false;
        switch (cookie.domain_kind) {
        case CookieDomain::host_only:
            domain_ok = cookie.domain == target.host;
            break;
        case CookieDomain::suffix:
            domain_ok = domain_matches(target.host, cookie.domain);
            break;
        // No host matches these two kinds. insert does not produce them, but a jar file can; they
        // are held and not sent.
        case CookieDomain::not_present:
        case CookieDomain::empty:
            domain_ok = false;
            break;
        }
        if (!domain_ok || !path_matches(target.path, cookie.path) || (cookie.secure && !target.secure))
            continue;
        matching.push_back(&cookie);
    }
    if (matching.empty())
        return std::nullopt;
    // Longest path first, then oldest: /a/b is sent before /a, and with equal length and time the
    // lower sequence decides.
    std::stable_sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
        if (a->path.size() != b->path.size())
            return a->path.size() > b->path.size();
        if (a->created != b->created)
            return a->created < b->created;
        return a->sequence < b->sequence;
    });
    std::string header;
    for (const Cookie* cookie : matching) {
        if (!header.empty())
            header += "; ";
        header += cookie->name + "=" + cookie->value;
    }
    return header;
}

std::vector<Cookie> CookieStore::persistent_cookies(UtcSeconds now) const
{
    std::vector<Cookie> out;
    // Session cookies have no expiry and stay out of the result, so they are not saved to the
    // file.
    for (const Cookie& cookie : m_cookies)
        if (cookie.expires && !is_expired(cookie, now))
            out.push_back(cookie);
    // Oldest first, so that a jar read back from the file keeps the order cookies are sent in.
    std::sort(out.begin(), out.end(), [](const Cookie& a, const Cookie& b) {
        return a.created != b.created ? a.created < b.created : a.sequence < b.sequence;
    });
    return out;
}

std::string serialize_jar(std::span<const Cookie> cookies)
{
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (const Cookie& cookie : cookies) {
        nlohmann::ordered_json record;
        // The raw header is not enough alone: its Max-Age counts from its arrival, and a default
        // path or host depends on the request. The resolved values are therefore saved beside it.
        record["raw_cookie"] = cookie.raw;
        record["path"] = nlohmann::ordered_json::array({cookie.path, cookie.path_from_attribute});
        switch (cookie.domain_kind) {
        case CookieDomain::host_only:
            record["domain"] = {{"HostOnly", cookie.domain}};
            break;
        case CookieDomain::suffix:
            record["domain"] = {{"Suffix", cookie.domain}};
            break;
        case CookieDomain::not_present:
            record["domain"] = "NotPresent";
            break;
        case CookieDomain::empty:
            record["domain"] = "Empty";
            break;
        }
        if (cookie.expires)
            record["expires"] = {{"AtUtc", format_utc(*cookie.expires)}};
        else
            record["expires"] = "SessionEnd";
        records.push_back(std::move(record));
    }
    // Values are the server's own bytes; text that is not UTF-8 was refused before it reached the store.
    return records.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// One bad record refuses the whole jar, and CookieJar::open then starts empty. Cookies come back
// in file order, which restore turns into their sending order.
shell::Result<std::vector<Cookie>> parse_jar(std::string_view text)
{
    const auto parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_array())
        return shell::fail("the cookie jar is not a JSON array");
    std::vector<Cookie> cookies;
    for (const nlohmann::json& record : parsed) {
        if (!record.is_object())
            return shell::fail("a cookie record is not an object");
        const auto raw = record.find("raw_cookie");
        const auto path = record.find("path");
        const auto domain = record.find("domain");
        const auto expires = record.find("expires");
        // The order of the tests matters: each iterator is checked before it is used, and the
        // array size before its elements are read.
        if (raw == record.end() || !raw->is_string() || path == record.end() || !path->is_array() ||
            path->size() != 2 || !(*path)[0].is_string() || !(*path)[1].is_boolean() || domain == record.end() ||
            expires == record.end())
            return shell::fail("a cookie record lacks a member");

        // Only the name, the value and the two flags are taken from here. A Max-Age=3600 in the
        // raw text would otherwise start a new hour at every load.
        auto set_cookie = parse_set_cookie(raw->get<std::string>());
        if (!set_cookie)
            return shell::fail("a cookie record's raw_cookie does not parse");
        Cookie cookie;
        cookie.name = std::move(set_cookie->name);
        cookie.value = std::move(set_cookie->value);
        cookie.raw = raw->get<std::string>();
        cookie.secure = set_cookie->secure;
        cookie.http_only = set_cookie->http_only;
        cookie.path = (*path)[0].get<std::string>();
        cookie.path_from_attribute = (*path)[1].get<bool>();

        if (domain->is_string() && *domain == "NotPresent") {
            cookie.domain_kind = CookieDomain::not_present;
        } else if (domain->is_string() && *domain == "Empty") {
            cookie.domain_kind = CookieDomain::empty;
        } else if (domain->is_object() && domain->size() == 1 && domain->begin().value().is_string() &&
            (domain->contains("HostOnly") || domain->contains("Suffix"))) {
            cookie.domain_kind = domain->contains("HostOnly") ? CookieDomain::host_only : CookieDomain::suffix;
            // The object has exactly one member by now, so begin() is the value under whichever
            // key was found.
            cookie.domain = lower(domain->begin().value().get<std::string>());
        } else {
            return shell::fail("a cookie record's domain is not valid");
        }

        if (expires->is_string() && *expires == "SessionEnd") {
            cookie.expires.reset();
        } else if (expires->is_object() && expires->size() == 1 && expires->contains("AtUtc") &&
            expires->at("AtUtc").is_string()) {
            auto at = parse_rfc3339(expires->at("AtUtc").get<std::string>());
            if (!at)
                return shell::fail("a cookie record's expiry is not a valid time");
            cookie.expires = std::min(*at, latest_expiry());
        } else {
            return shell::fail("a cookie record's expiry is not valid");
        }
        cookies.push_back(std::move(cookie));
    }
    return cookies;
}

} // namespace http_bridge
