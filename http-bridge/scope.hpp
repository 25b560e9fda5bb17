#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "http-bridge/url.hpp"
#include "shell/core/result.hpp"

namespace http_bridge {

// A compiled URL pattern: one glob per URL component, where "*" matches any run of characters and every
// other character stands for itself. This is the part of the URL Pattern syntax our scope values use;
// named groups, regular-expression groups, modifiers and escapes are refused rather than misread.
struct UrlPattern {
    std::string protocol;
    std::string username;
    std::string password;
    std::string hostname; // lower case
    std::string port; // "" matches only the scheme's default port
    std::string pathname;
    std::string search;
    std::string hash;
};

// Compiles a pattern text such as "https://notes.example/*". Absent or empty search and hash match
// anything, and so does a pathname that is absent, empty or "/". Fails with
// "`<text>` is not a valid URL pattern: <reason>".
[[nodiscard]] shell::Result<UrlPattern> parse_url_pattern(std::string_view text);

[[nodiscard]] bool matches(const UrlPattern& pattern, const ParsedUrl& url);

// A scope entry as configured: a pattern text, or an object whose "url" is one. Fails with
// "error deserializing scope: " and the reason.
[[nodiscard]] shell::Result<UrlPattern> parse_scope_entry(const nlohmann::json& raw);

struct Scope {
    std::vector<UrlPattern> allowed;
    std::vector<UrlPattern> denied;
};

// Builds a scope from two JSON arrays of entries.
[[nodiscard]] shell::Result<Scope> parse_scope(const nlohmann::json& allowed, const nlohmann::json& denied);

// A denied entry that matches refuses at once; otherwise the first allowed entry that matches admits;
// otherwise (an empty allowed list included) the URL is refused.
[[nodiscard]] bool is_allowed(const Scope& scope, const ParsedUrl& url);

// What a redirect's Location leads to: the next hop to follow; a hop refused because it leaves the scope or falls
// from https to http; or, when the Location does not resolve, the redirect kept as the response.
struct RedirectDecision {
    enum class Verdict { follow, refuse, keep };
    Verdict verdict;
    std::optional<ParsedUrl> next; // the resolved address for follow and refuse
};

[[nodiscard]] RedirectDecision judge_redirect(const ParsedUrl& from, std::string_view location, const Scope& scope);

// The scope value of each of the five fetch commands: allow the service's web origin over https, deny nothing.
[[nodiscard]] nlohmann::json service_scope_entry(std::string_view service_origin);

} // namespace http_bridge
