#include <gtest/gtest.h>

#include "http-bridge/scope.hpp"
#include "http-bridge/url.hpp"

namespace {

using http_bridge::ParsedUrl;

TEST(ParsedUrl, RefusesTextWhereParsersDisagree)
{
    // Each of these reads as one host to a browser's parser and possibly as another to libcurl's; the
    // bridge refuses them before either parser sees them.
    const char* refused[] = {
        "https://quillmark.example\\@evil.example/",
        "https://quillmark.example\\.evil.example/",
        "https://evil.example\t@quillmark.example/",
        "https://quillmark.example/a\nb",
        "https://quillmark.example/\x01",
        "https://quillmark.example/a b",
        " https://quillmark.example/",
        "https://quillmark.example/\x7f",
        "https://b\xc3\xbc"
        "cher.example/",
        "https://b%C3%BCcher.example/", // a host that decodes to non-ASCII
        "https://%36/", // reads as the name "6", while a connection goes to 0.0.0.6
        "https:/%36#h",
        "https:quillmark.example/", // no "//": libcurl refuses, so nothing reaches a socket
        "ftp://quillmark.example/",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParsedUrl::parse(text).has_value());
    }
}

TEST(ParsedUrl, NormalisesWhatItJudgesInTheHandleItConnectsTo)
{
    auto url = ParsedUrl::parse("HTTPS://Quillmark.Example:443/A/../b?x=1#frag");
    ASSERT_TRUE(url.has_value()) << url.error().message;
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "quillmark.example");
    EXPECT_EQ(url->port(), "");
    EXPECT_EQ(url->path(), "/b");
    EXPECT_EQ(url->query(), "x=1");
    EXPECT_EQ(url->fragment(), "frag");
    EXPECT_EQ(url->serialized(), "https://quillmark.example/b?x=1#frag");

    // The handle libcurl connects to reads back the same host as the one judged.
    char* host = nullptr;
    ASSERT_EQ(curl_url_get(url->handle(), CURLUPART_HOST, &host, 0), CURLUE_OK);
    EXPECT_STREQ(host, "quillmark.example");
    curl_free(host);
}

TEST(ParsedUrl, ResolvesRedirectLocationsUnderTheSameRules)
{
    auto base = ParsedUrl::parse("https://quillmark.example/api/users?x=1");
    ASSERT_TRUE(base.has_value());
    struct Case {
        const char* location;
        const char* expected; // nullptr: refused
    };
    const Case cases[] = {
        {"/login", "https://quillmark.example/login"},
        {"next", "https://quillmark.example/api/next"},
        {"//other.example/x", "https://other.example/x"},
        {"http://quillmark.example/", "http://quillmark.example/"},
        {"https://quillmark.example\\@evil.example/", nullptr},
        {"javascript:alert(1)", nullptr},
        {"file:///etc/passwd", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        auto next = base->resolve(c.location);
        if (!c.expected) {
            EXPECT_FALSE(next.has_value());
            continue;
        }
        ASSERT_TRUE(next.has_value()) << next.error().message;
        EXPECT_EQ(next->serialized(), c.expected);
    }
}

TEST(UrlScope, ServiceOriginAdmitsOnlyThatOriginOverHttps)
{
    auto scope = http_bridge::parse_scope(
        nlohmann::json::array({http_bridge::service_scope_entry("https://quillmark.example")}), nullptr);
    ASSERT_TRUE(scope.has_value()) << scope.error().message;
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://quillmark.example/api/x?y=1#z", true},
        {"https://quillmark.example", true},
        {"https://quillmark.example:443/a", true},
        {"https://QUILLMARK.example/a", true},
        {"https://user:pass@quillmark.example/a", true}, // the pattern's user and password are wildcards
        {"http://quillmark.example/api", false},
        {"https://a.quillmark.example/", false},
        {"https://quillmark.example.evil.test/", false},
        {"https://quillmark.example:8443/", false},
        {"https://quillmark.example./", false},
        {"https://evil.test#@quillmark.example/", false},
        {"https://evil.test?@quillmark.example/", false},
        {"https://quillmark.example@evil.test/", false},
        {"https://quillmark.example:443@evil.test/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = ParsedUrl::parse(c.url);
        ASSERT_TRUE(url.has_value()) << url.error().message;
        EXPECT_EQ(http_bridge::is_allowed(*scope, *url), c.allowed);
    }
}

TEST(UrlScope, DenyEntriesWinAndAnEmptyAllowListRefusesEverything)
{
    auto url = ParsedUrl::parse("https://quillmark.example/api/admin/x");
    ASSERT_TRUE(url.has_value());

    auto both = http_bridge::parse_scope(nlohmann::json::array({"https://quillmark.example/*"}),
        nlohmann::json::array({{{"url", "https://quillmark.example/api/admin/*"}}}));
    ASSERT_TRUE(both.has_value()) << both.error().message;
    EXPECT_FALSE(http_bridge::is_allowed(*both, *url));
    auto other = ParsedUrl::parse("https://quillmark.example/api/notes");
    EXPECT_TRUE(http_bridge::is_allowed(*both, *other));

    auto none = http_bridge::parse_scope(nlohmann::json::array(), nullptr);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(http_bridge::is_allowed(*none, *url));
}

TEST(UrlPattern, FillsAbsentComponentsAsConfiguredPatternsExpect)
{
    auto slash = http_bridge::parse_url_pattern("https://h.example/");
    auto star = http_bridge::parse_url_pattern("https://h.example/*");
    auto bare = http_bridge::parse_url_pattern("https://h.example");
    ASSERT_TRUE(slash && star && bare);
    for (const auto* pattern : {&*slash, &*star, &*bare}) {
        EXPECT_EQ(pattern->pathname == "*" || pattern->pathname == "/*", true);
        EXPECT_EQ(pattern->search, "*");
        EXPECT_EQ(pattern->hash, "*");
        EXPECT_EQ(pattern->username, "*");
        EXPECT_EQ(pattern->port, "");
    }
    auto deep = ParsedUrl::parse("https://h.example/a/b?c#d");
    ASSERT_TRUE(deep.has_value());
    EXPECT_TRUE(http_bridge::matches(*slash, *deep));

    auto exact_path = http_bridge::parse_url_pattern("https://h.example/api/*");
    ASSERT_TRUE(exact_path.has_value());
    EXPECT_FALSE(http_bridge::matches(*exact_path, *ParsedUrl::parse("https://h.example/apix")));
    EXPECT_TRUE(http_bridge::matches(*exact_path, *ParsedUrl::parse("https://h.example/api/x")));

    auto port = http_bridge::parse_url_pattern("https://127.0.0.1:8443/*");
    ASSERT_TRUE(port.has_value());
    EXPECT_TRUE(http_bridge::matches(*port, *ParsedUrl::parse("https://127.0.0.1:8443/x")));
    EXPECT_FALSE(http_bridge::matches(*port, *ParsedUrl::parse("https://127.0.0.1/x")));
}

TEST(UrlPattern, RefusesTextsItCannotReadExactly)
{
    struct Case {
        nlohmann::json entry;
        const char* message;
    };
    const Case cases[] = {
        {"quillmark.example/*",
            "error deserializing scope: `quillmark.example/*` is not a valid URL pattern: a relative constructor "
            "string needs a base URL"},
        {"https://quillmark.example/:id",
            "error deserializing scope: `https://quillmark.example/:id` is not a valid URL pattern: unsupported "
            "syntax"},
        {"https://quillmark.example/(a|b)",
            "error deserializing scope: `https://quillmark.example/(a|b)` is not a valid URL pattern: unsupported "
            "syntax"},
        {"https://h\\@evil/*",
            "error deserializing scope: `https://h\\@evil/*` is not a valid URL pattern: unsupported "
            "syntax"},
        {42, "error deserializing scope: data did not match any variant of untagged enum EntryRaw"},
        {{{"href", "https://h/*"}},
            "error deserializing scope: data did not match any variant of untagged enum EntryRaw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.dump());
        auto parsed = http_bridge::parse_scope_entry(c.entry);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().message, c.message);
    }
}

TEST(RedirectJudgement, FollowsOnlyHopsInsideTheScopeThatKeepHttps)
{
    auto scope =
        http_bridge::parse_scope(nlohmann::json::array({"https://quillmark.example/*", "http://plain.example/*"}),
            nlohmann::json::array({"https://quillmark.example/admin/*"}));
    ASSERT_TRUE(scope.has_value());
    auto secure = ParsedUrl::parse("https://quillmark.example/api/login");
    auto plain = ParsedUrl::parse("http://plain.example/start");
    ASSERT_TRUE(secure && plain);
    using Verdict = http_bridge::RedirectDecision::Verdict;
    struct Case {
        const ParsedUrl* from;
        const char* location;
        Verdict verdict;
        const char* next;
    };
    const Case cases[] = {
        {&*secure, "/api/next?x=1", Verdict::follow, "https://quillmark.example/api/next?x=1"},
        {&*secure, "https://evil.example/", Verdict::refuse, "https://evil.example/"},
        {&*secure, "/admin/panel", Verdict::refuse, "https://quillmark.example/admin/panel"},
        {&*secure, "http://plain.example/x", Verdict::refuse, "http://plain.example/x"}, // in scope, but not https
        {&*plain, "https://quillmark.example/up", Verdict::follow, "https://quillmark.example/up"},
        {&*secure, "https://a b.example/", Verdict::keep, nullptr}, // does not resolve: the redirect is the answer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        const auto decision = http_bridge::judge_redirect(*c.from, c.location, *scope);
        EXPECT_EQ(decision.verdict, c.verdict);
        ASSERT_EQ(decision.next.has_value(), c.next != nullptr);
        if (c.next) {
            EXPECT_EQ(decision.next->serialized(), c.next);
        }
    }
}

} // namespace
