/*
 * Checks the in-memory cookie store and the text format of the jar without touching files or the
 * system clock, since the time is passed in as an argument. Insert takes the raw text of a
 * Set-Cookie value with the target it came from and tells whether it was accepted; the header
 * helper then shows which cookies a target would receive, and in what order. The format tests send
 * persistent cookies through serialize_jar, parse_jar and restore into a second store, which is
 * queried like the first.
 */
#include <gtest/gtest.h>

#include "http-bridge/cookie_store.hpp"

namespace {

using namespace std::chrono;
using http_bridge::CookieStore;
using http_bridge::CookieTarget;

// Expected expiry texts are worked out from this instant, 12:00:00 UTC, so changing it means
// changing them too.
const http_bridge::UtcSeconds now = sys_days(2030y / June / 1) + 12h;

// The leading true marks the target as https; tests of plain http build a CookieTarget with false
// themselves.
CookieTarget https_target(std::string host, std::string path = "/")
{
    return {true, std::move(host), std::move(path)};
}

// The marker separates a store that sends no header from one that would send an empty value.
std::string header(const CookieStore& store, const CookieTarget& target, http_bridge::UtcSeconds at = now)
{
    return store.cookie_header(target, at).value_or("<none>");
}

TEST(CookieStore, MatchesDomainsAsRfc6265Says)
{
    CookieStore store;
    ASSERT_TRUE(store.insert("host=1", https_target("app.example.com"), now));
    // The leading dot is dropped and case is ignored, so this cookie covers example.com and all
    // hosts below it.
    ASSERT_TRUE(store.insert("wide=2; Domain=.Example.COM", https_target("app.example.com"), now));
    // A Domain the host does not belong to is refused, as is a sibling's.
    EXPECT_FALSE(store.insert("evil=3; Domain=other.com", https_target("app.example.com"), now));
    EXPECT_FALSE(store.insert("sibling=4; Domain=web.example.com", https_target("app.example.com"), now));

    struct Case {
        const char* host;
        const char* expected;
    };
    // notexample.com ends with the text "example.com" but has no dot in front of it, so a plain
    // suffix comparison would wrongly match it.
    const Case cases[] = {
        {"app.example.com", "host=1; wide=2"},
        {"example.com", "wide=2"}, // host-only cookies stay on their exact host
        {"deep.app.example.com", "wide=2"},
        {"notexample.com", "<none>"},
        {"other.com", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(header(store, https_target(c.host)), c.expected);
    }
}

TEST(CookieStore, IpHostsNeverMatchBySuffix)
{
    CookieStore store;
    EXPECT_FALSE(store.insert("a=1; Domain=0.0.1", https_target("127.0.0.1"), now));
    ASSERT_TRUE(store.insert("b=2", https_target("127.0.0.1"), now));
    EXPECT_EQ(header(store, https_target("127.0.0.1")), "b=2");
    EXPECT_EQ(header(store, https_target("1.127.0.0.1")), "<none>");
}

TEST(CookieStore, MatchesPathsAndOrdersLongerPathsFirst)
{
    CookieStore store;
    ASSERT_TRUE(store.insert("root=r; Path=/", https_target("h.example", "/api/users/me"), now));
    // A cookie may name a path that the setting request is not under; the path only limits where
    // it is sent.
    ASSERT_TRUE(store.insert("api=a; Path=/api", https_target("h.example", "/"), now));
    // Without a Path attribute the default is the request path up to its last "/".
    ASSERT_TRUE(store.insert("users=u", https_target("h.example", "/api/users/me"), now));
    // A Path that does not start with "/" is ignored for the default.
    ASSERT_TRUE(store.insert("odd=o; Path=relative", https_target("h.example", "/docs/page"), now));

    struct Case {
        const char* path;
        const char* expected;
    };
    // The defaults come out as "/api/users" for users and "/docs" for odd. "/apix" starts with
    // "/api", but the next character is not "/", so the api cookie stays out.
    const Case cases[] = {
        {"/api/users/me", "users=u; api=a; root=r"},
        {"/api/users", "users=u; api=a; root=r"},
        {"/api", "api=a; root=r"},
        {"/apix", "root=r"},
        {"/docs/other", "odd=o; root=r"},
        {"/", "root=r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(header(store, https_target("h.example", c.path)), c.expected);
    }
}

TEST(CookieStore, KeepsSecureCookiesToHttps)
{
    CookieStore store;
    ASSERT_TRUE(store.insert("s=1; Secure", https_target("h.example"), now));
    ASSERT_TRUE(store.insert("p=2", https_target("h.example"), now));
    EXPECT_EQ(header(store, CookieTarget{false, "h.example", "/"}), "p=2");
    // Both paths are "/" and both creation times are equal, so the cookies keep the order in which
    // they were inserted.
    EXPECT_EQ(header(store, https_target("h.example")), "s=1; p=2");
    // Plain http may not set a Secure cookie, nor one with a secure prefix.
    EXPECT_FALSE(store.insert("t=3; Secure", CookieTarget{false, "h.example", "/"}, now));
    // The name prefix is a promise that the attributes must keep: __Secure- needs Secure, and
    // __Host- refuses a Domain even when it equals the host.
    EXPECT_FALSE(store.insert("__Secure-x=1", https_target("h.example"), now));
    EXPECT_FALSE(store.insert("__Host-x=1; Secure; Path=/; Domain=h.example", https_target("h.example"), now));
    EXPECT_TRUE(store.insert("__Host-y=1; Secure; Path=/", https_target("h.example"), now));
}

TEST(CookieStore, ExpiresByMaxAgeBeforeExpires)
{
    CookieStore store;
    // Max-Age wins over the later Expires, so this cookie ends after 60 seconds and not in 2099.
    ASSERT_TRUE(store.insert("a=1; Max-Age=60; Expires=Thu, 01 Jan 2099 00:00:00 GMT", https_target("h"), now));
    ASSERT_TRUE(store.insert("b=2; Expires=Sat, 01 Jun 2030 13:00:00 GMT", https_target("h"), now));
    ASSERT_TRUE(store.insert("c=3; Max-Age=oops", https_target("h"), now)); // an invalid Max-Age is ignored
    EXPECT_EQ(header(store, https_target("h")), "a=1; b=2; c=3");
    // One second past the Max-Age of a. The Expires of b is 13:00, an hour after the start, so b
    // lasts until the next check.
    EXPECT_EQ(header(store, https_target("h"), now + 61s), "b=2; c=3");
    EXPECT_EQ(header(store, https_target("h"), now + 2h), "c=3");

    const auto persistent = store.persistent_cookies(now);
    // Cookie c has no valid expiry, which makes it a session cookie and keeps it out of the
    // persistent list.
    ASSERT_EQ(persistent.size(), 2u);
    EXPECT_EQ(persistent[0].expires, now + 60s);
}

TEST(CookieStore, ReplacesAndDeletesByNameDomainAndPath)
{
    CookieStore store;
    ASSERT_TRUE(store.insert("sid=old; Path=/", https_target("h"), now));
    // The inserts are a second apart, so a replacement that took a new creation time would move
    // sid behind other.
    ASSERT_TRUE(store.insert("other=x; Path=/", https_target("h"), now + 1s));
    ASSERT_TRUE(store.insert("sid=new; Path=/", https_target("h"), now + 2s));
    // The replaced cookie keeps its place (its creation time).
    EXPECT_EQ(header(store, https_target("h"), now + 3s), "sid=new; other=x");
    // A deletion counts as accepted and returns true, although nothing is stored.
    ASSERT_TRUE(store.insert("sid=; Max-Age=0; Path=/", https_target("h"), now + 4s));
    EXPECT_EQ(header(store, https_target("h"), now + 5s), "other=x");
    // A cookie with another path is a different cookie.
    ASSERT_TRUE(store.insert("other=y; Path=/api", https_target("h"), now + 6s));
    // The longer path goes first even though this cookie is the newer one, so path length outranks
    // creation time.
    EXPECT_EQ(header(store, https_target("h", "/api"), now + 7s), "other=y; other=x");
}

TEST(CookieStore, IgnoresValuesThatAreNotCookies)
{
    CookieStore store;
    EXPECT_FALSE(store.insert("no-equals-sign", https_target("h"), now));
    EXPECT_FALSE(store.insert("=value", https_target("h"), now));
    EXPECT_FALSE(store.insert("", https_target("h"), now));
    // Spaces around the name and the value are trimmed, so the cookie is sent without them.
    EXPECT_TRUE(store.insert(" spaced = value ; HttpOnly", https_target("h"), now));
    EXPECT_EQ(header(store, https_target("h")), "spaced=value");
}

TEST(CookieJarFormat, RoundTripsWhatTheFileHolds)
{
    CookieStore store;
    ASSERT_TRUE(store.insert("sid=abc; Max-Age=3600; Path=/api; Secure; HttpOnly; SameSite=Strict",
        https_target("quillmark.example", "/api/login"), now));
    ASSERT_TRUE(
        store.insert("wide=1; Domain=quillmark.example; Max-Age=60", https_target("app.quillmark.example"), now));
    ASSERT_TRUE(store.insert("session=only", https_target("quillmark.example"), now));

    const auto persistent = store.persistent_cookies(now);
    const std::string text = http_bridge::serialize_jar(persistent);
    // The flag beside each path tells whether the cookie named it: true for sid, false for wide,
    // whose "/" is the default. The expiry is absolute: 3600 seconds after noon gives 13:00:00,
    // and 60 give 12:01:00. The session cookie is absent.
    EXPECT_EQ(text,
        R"([{"raw_cookie":"sid=abc; Max-Age=3600; Path=/api; Secure; HttpOnly; SameSite=Strict","path":["/api",true],)"
        R"("domain":{"HostOnly":"quillmark.example"},"expires":{"AtUtc":"2030-06-01T13:00:00Z"}},)"
        R"({"raw_cookie":"wide=1; Domain=quillmark.example; Max-Age=60","path":["/",false],)"
        R"("domain":{"Suffix":"quillmark.example"},"expires":{"AtUtc":"2030-06-01T12:01:00Z"}}])");
    EXPECT_EQ(http_bridge::serialize_jar({}), "[]");

    auto parsed = http_bridge::parse_jar(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    CookieStore reloaded;
    for (auto& cookie : *parsed)
        reloaded.restore(std::move(cookie), now);
    // Max-Age is not counted again from the time of loading: the saved expiry holds.
    EXPECT_EQ(header(reloaded, https_target("quillmark.example", "/api/x"), now + 30s), "sid=abc; wide=1");
    // The expiry instant itself is already too late: sid is sent at 3599 seconds and gone at 3600.
    EXPECT_EQ(header(reloaded, https_target("quillmark.example", "/api/x"), now + 3599s), "sid=abc");
    EXPECT_EQ(header(reloaded, https_target("quillmark.example", "/api/x"), now + 3600s), "<none>");
    // Secure and the host-only domain survive the round trip: sid is withheld from plain http here
    // and from the app subdomain below.
    EXPECT_EQ(header(reloaded, CookieTarget{false, "quillmark.example", "/api/x"}), "wide=1");
    EXPECT_EQ(header(reloaded, https_target("app.quillmark.example", "/api")), "wide=1");
}

TEST(CookieJarFormat, RefusesTextThatIsNotAJar)
{
    // The first three are not a JSON array at all. Each of the others breaks one entry: missing
    // fields, an unknown domain kind, an expiry that is not a date, and a raw cookie without "=".
    const char* invalid[] = {
        "",
        "{}",
        "[",
        R"([{"raw_cookie":"a=1"}])",
        R"([{"raw_cookie":"a=1","path":["/",false],"domain":{"Elsewhere":"h"},"expires":"SessionEnd"}])",
        R"([{"raw_cookie":"a=1","path":["/",false],"domain":{"HostOnly":"h"},"expires":{"AtUtc":"soon"}}])",
        R"([{"raw_cookie":"novalue","path":["/",false],"domain":{"HostOnly":"h"},"expires":"SessionEnd"}])",
    };
    for (const char* text : invalid) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(http_bridge::parse_jar(text).has_value());
    }
    auto offsets = http_bridge::parse_jar(
        R"([{"raw_cookie":"a=1","path":["/",false],"domain":"NotPresent","expires":{"AtUtc":"2031-01-01T01:00:00+01:00"}}])");
    ASSERT_TRUE(offsets.has_value());
    // An offset in the saved time is converted to UTC: 01:00 at +01:00 is midnight. The plain text
    // "NotPresent" is accepted as a domain.
    EXPECT_EQ(offsets->at(0).expires, sys_days(2031y / January / 1) + 0h);
}

} // namespace
