/*
 * Compiles URL patterns from configuration into one glob per URL component and judges addresses
 * against them. parse_scope runs both JSON lists through parse_scope_entry and parse_url_pattern,
 * and the first malformed entry fails the whole scope. is_allowed then tests a parsed address
 * against the compiled lists, and judge_redirect resolves a Location and puts the result through
 * that same test. Syntax beyond plain text and "*" is refused while parsing, so matching itself
 * has no error path. No state is kept between calls.
 */
#include "http-bridge/scope.hpp"

#include <algorithm>

namespace http_bridge {
namespace {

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

// "*" matches any run of characters (none included); iterative, so no input can make it recurse deeply.
bool glob_match(std::string_view pattern, std::string_view text)
{
    // On a mismatch the latest star swallows one more character and matching resumes right after
    // it. With "a*c" against "abcc", the star first covers nothing, then "b", then "bc", and the
    // last "c" matches. Earlier stars need no second try, so two indexes replace a stack.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // The text is used up here. Trailing stars may still stand for an empty run, but any other
    // leftover pattern character means no match.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

shell::Result<UrlPattern> invalid(std::string_view text, std::string_view reason)
{
    return shell::fail("`" + std::string(text) + "` is not a valid URL pattern: " + std::string(reason));
}

// Characters that carry meaning in the URL Pattern syntax beyond "*"; a pattern using them would need the
// full syntax, which our scope values never do.
bool has_unsupported_syntax(std::string_view component)
{
    return component.find_first_of(":(){}+?\\") != std::string_view::npos;
}

bool is_printable_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7f;
    });
}

std::string_view default_port(std::string_view protocol)
{
    if (protocol == "https")
        return "443";
    if (protocol == "http")
        return "80";
    return {};
}

} // namespace

shell::Result<UrlPattern> parse_url_pattern(std::string_view text)
{
    if (!is_printable_ascii(text))
        return invalid(text, "unsupported character");
    const std::size_t colon = text.find(':');
    const std::string protocol = lower(text.substr(0, colon == std::string_view::npos ? 0 : colon));
    if (colon == std::string_view::npos || protocol.empty() ||
        !std::all_of(protocol.begin(), protocol.end(), [](char c) {
            // The text was lowered before this check, so capitals need no range. A "*" is let
            // through, which lets "http*" cover both http and https.
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '+' || c == '-' || c == '.';
        }))
        return invalid(text, "a relative constructor string needs a base URL");
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//"))
        return invalid(text, "unsupported syntax: the pattern must name an authority after \"//\"");
    rest.remove_prefix(2);

    UrlPattern pattern;
    pattern.protocol = protocol;
    pattern.username = "*";
    pattern.password = "*";

    // The cuts go from the back: hash, then search, then path. A "?" after "#" therefore stays in
    // the hash, and a "/" inside the search is not taken for the start of the path.
    const std::size_t hash_at = rest.find('#');
    if (hash_at != std::string_view::npos) {
        pattern.hash = std::string(rest.substr(hash_at + 1));
        rest = rest.substr(0, hash_at);
    }
    const std::size_t search_at = rest.find('?');
    if (search_at != std::string_view::npos) {
        pattern.search = std::string(rest.substr(search_at + 1));
        rest = rest.substr(0, search_at);
    }
    const std::size_t path_at = rest.find('/');
    std::string_view authority = rest.substr(0, path_at);
    if (path_at != std::string_view::npos)
        pattern.pathname = std::string(rest.substr(path_at));

    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        const std::size_t split = userinfo.find(':');
        pattern.username = std::string(userinfo.substr(0, split));
        pattern.password = split == std::string_view::npos ? "*" : std::string(userinfo.substr(split + 1));
        authority = authority.substr(at + 1);
    }
    std::string_view host = authority;
    // A bracketed IPv6 address contains colons itself, so its port is looked for after the "]".
    // For other hosts the last colon starts the port.
    if (!host.starts_with('[')) {
        if (const std::size_t port_at = host.rfind(':'); port_at != std::string_view::npos) {
            pattern.port = std::string(host.substr(port_at + 1));
            host = host.substr(0, port_at);
        }
    } else if (const std::size_t close = host.find(']'); close != std::string_view::npos) {
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':')
                return invalid(text, "unsupported syntax in the hostname");
            pattern.port = std::string(host.substr(close + 2));
        }
        host = host.substr(0, close + 1);
    }
    pattern.hostname = lower(host);
    if (pattern.hostname.empty())
        return invalid(text, "the hostname is empty");

    // Colons are legal inside brackets, so the IPv6 check leaves them out of the forbidden set and
    // skips the leading "[".
    const bool ipv6 = pattern.hostname.starts_with('[');
    const std::string_view host_check = ipv6 ? std::string_view(pattern.hostname).substr(1) : pattern.hostname;
    if ((ipv6 ? host_check.find_first_of("(){}+?\\") : host_check.find_first_of(":(){}+?\\[]")) !=
            std::string_view::npos ||
        has_unsupported_syntax(pattern.username) || has_unsupported_syntax(pattern.password) ||
        has_unsupported_syntax(pattern.pathname) || has_unsupported_syntax(pattern.search) ||
        has_unsupported_syntax(pattern.hash))
        return invalid(text, "unsupported syntax");
    if (!std::all_of(
            pattern.port.begin(), pattern.port.end(), [](char c) { return (c >= '0' && c <= '9') || c == '*'; }))
        return invalid(text, "the port is not a number");
    if (pattern.port == default_port(pattern.protocol))
        pattern.port.clear();

    if (pattern.search.empty())
        pattern.search = "*";
    if (pattern.hash.empty())
        pattern.hash = "*";
    if (pattern.pathname.empty() || pattern.pathname == "/")
        pattern.pathname = "*";
    return pattern;
}

bool matches(const UrlPattern& pattern, const ParsedUrl& url)
{
    return glob_match(pattern.protocol, url.scheme()) && glob_match(pattern.username, url.username()) &&
        glob_match(pattern.password, url.password()) && glob_match(pattern.hostname, url.host()) &&
        glob_match(pattern.port, url.port()) && glob_match(pattern.pathname, url.path()) &&
        glob_match(pattern.search, url.query()) && glob_match(pattern.hash, url.fragment());
}

shell::Result<UrlPattern> parse_scope_entry(const nlohmann::json& raw)
{
    const nlohmann::json* text = nullptr;
    if (raw.is_string())
        text = &raw;
    else if (raw.is_object() && raw.contains("url") && raw.at("url").is_string())
        text = &raw.at("url");
    if (!text)
        return shell::fail("error deserializing scope: data did not match any variant of untagged enum EntryRaw");
    // The temporary string lives until the call returns, which is enough because UrlPattern owns
    // copies of its parts.
    auto pattern = parse_url_pattern(text->get<std::string>());
    if (!pattern)
        return shell::fail("error deserializing scope: " + pattern.error().message);
    return pattern;
}

shell::Result<Scope> parse_scope(const nlohmann::json& allowed, const nlohmann::json& denied)
{
    Scope scope;
    std::pair<const nlohmann::json*, std::vector<UrlPattern>*> lists[] = {
        {&allowed, &scope.allowed},
        {&denied, &scope.denied},
    };
    for (auto& [values, into] : lists) {
        // A null list counts as empty. For the allowed list that means nothing is admitted, not
        // everything.
        if (values->is_null())
            continue;
        if (!values->is_array())
            return shell::fail("error deserializing scope: expected a list of entries");
        for (const nlohmann::json& raw : *values) {
            auto entry = parse_scope_entry(raw);
            // One bad entry fails the whole scope. Skipping it instead could silently lose a
            // denial and widen what is reachable.
            if (!entry)
                return tl::unexpected(entry.error());
            into->push_back(std::move(*entry));
        }
    }
    return scope;
}

bool is_allowed(const Scope& scope, const ParsedUrl& url)
{
    for (const UrlPattern& denied : scope.denied)
        if (matches(denied, url))
            return false;
    for (const UrlPattern& allowed : scope.allowed)
        if (matches(allowed, url))
            return true;
    return false;
}

RedirectDecision judge_redirect(const ParsedUrl& from, std::string_view location, const Scope& scope)
{
    auto next = from.resolve(location);
    if (!next)
        return {RedirectDecision::Verdict::keep, std::nullopt};
    // The scope alone does not settle this: an http address it admits is still refused when the
    // hop comes from https. From http to http, the scope decides.
    const bool downgrade = from.is_secure() && !next->is_secure();
    const auto verdict =
        downgrade || !is_allowed(scope, *next) ? RedirectDecision::Verdict::refuse : RedirectDecision::Verdict::follow;
    return {verdict, std::move(*next)};
}

nlohmann::json service_scope_entry(std::string_view service_origin)
{
    return {{"url", std::string(service_origin) + "/*"}};
}

} // namespace http_bridge
