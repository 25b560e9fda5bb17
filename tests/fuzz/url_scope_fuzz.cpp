// Fuzz target for addresses: the URL parser, redirect resolution and judgement, and scope patterns.
//
// Input: line 1 a request URL, line 2 a redirect's Location, line 3 a scope pattern text.
//
// Properties: a parsed address is http or https with a host and an absolute path, and its serialized form parses
// to the same address; the service's scope admits only the service's own origin; a followed redirect stays inside
// the scope and never falls from https to http; a pattern without a wildcard in its protocol and host admits only
// that protocol and host.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http-bridge/scope.hpp"
#include "http-bridge/url.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using fuzz::require;
using http_bridge::ParsedUrl;

constexpr std::string_view service_origin = "https://notes.example";

const http_bridge::Scope& service_scope()
{
    static const http_bridge::Scope scope = [] {
        auto parsed = http_bridge::parse_scope(
            nlohmann::json::array({http_bridge::service_scope_entry(service_origin)}), nlohmann::json::array());
        require(parsed.has_value(), "the service scope parses");
        return *parsed;
    }();
    return scope;
}

void check_address(const ParsedUrl& url)
{
    require(url.scheme() == "http" || url.scheme() == "https", "only http and https addresses parse");
    require(!url.host().empty(), "an address has a host");
    require(url.path().starts_with('/'), "an address's path is absolute");
    auto again = ParsedUrl::parse(url.serialized());
    require(again.has_value(), "a serialized address parses again");
    require(again->serialized() == url.serialized() && again->origin() == url.origin() && again->path() == url.path() &&
            again->query() == url.query() && again->fragment() == url.fragment(),
        "a serialized address parses to the same address");
    if (http_bridge::is_allowed(service_scope(), url))
        require(url.origin() == service_origin, "the service scope admits only the service's origin");
}

bool has_wildcard(std::string_view text)
{
    return text.find('*') != std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto fields = fuzz::split_fields(fuzz::as_text(data, size), 3);
    auto pattern = http_bridge::parse_url_pattern(fields[2]);
    auto url = ParsedUrl::parse(fields[0]);
    if (!url)
        return 0;
    check_address(*url);

    if (pattern) {
        const bool matched = http_bridge::matches(*pattern, *url);
        if (matched && !has_wildcard(pattern->protocol))
            require(url->scheme() == pattern->protocol, "a plain protocol pattern admits only that protocol");
        if (matched && !has_wildcard(pattern->hostname))
            require(url->host() == pattern->hostname, "a plain host pattern admits only that host");
        http_bridge::Scope denying;
        denying.allowed.push_back(*pattern);
        denying.denied.push_back(*pattern);
        require(!http_bridge::is_allowed(denying, *url), "a denied entry wins over an allowed one");
    }

    // Judged against the service scope and, when the pattern compiles, against a scope of that pattern.
    auto judge = [&](const http_bridge::Scope& scope) {
        const auto decision = http_bridge::judge_redirect(*url, fields[1], scope);
        using Verdict = http_bridge::RedirectDecision::Verdict;
        require((decision.verdict == Verdict::keep) == !decision.next.has_value(), "a resolved hop is reported");
        if (decision.next)
            check_address(*decision.next);
        if (decision.verdict == Verdict::follow) {
            require(http_bridge::is_allowed(scope, *decision.next), "a followed redirect stays in the scope");
            require(!url->is_secure() || decision.next->is_secure(), "a followed redirect never leaves https");
        }
    };
    judge(service_scope());
    if (pattern) {
        http_bridge::Scope scope;
        scope.allowed.push_back(*pattern);
        judge(scope);
    }
    return 0;
}
