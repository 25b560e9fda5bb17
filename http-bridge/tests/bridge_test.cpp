/*
 * Drives HttpBridge end to end against a local test server that is started once for the suite,
 * while each test gets its own directory, cookie jar and bridge. A request goes through three
 * steps: fetch checks it and yields a request id, fetch_send yields the response head and a body
 * id, and fetch_read_body is repeated until the end marker. The helpers turn the callbacks into
 * futures with a deadline and failures into text that can be compared. The server's counters
 * outlive a single test, so tests compare with an earlier count or use paths that must stay at
 * zero.
 */
#include <chrono>
#include <future>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http-bridge/bridge.hpp"
#include "http-bridge/tests/test_server.hpp"
#include "shell/core/atomic_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using http_bridge::Bytes;
using http_bridge::FetchConfig;
using http_bridge::FetchError;
using http_bridge::FetchResponse;
using http_bridge::HttpBridge;

// The web view whose table holds the ids in these tests. An id made under this name means nothing
// under another one.
constexpr std::string_view view = "main";
constexpr std::string_view app_origin = "quillmark-app://localhost";
// Generous: only reached when something is broken, so that a hang fails the test instead of the run.
constexpr auto answer_deadline = 20s;

// The echo route reports the request body as base64 inside JSON. For "aw==", "a" is 26 and "w" is
// 48, which gives 12 bits; the upper 8 are 0x6b, the letter "k", and 4 bits stay behind unused.
// The padding is not in the alphabet and is skipped.
std::string base64_decode(std::string_view text)
{
    std::string out;
    int buffer = 0;
    int bits = 0;
    for (char c : text) {
        const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const std::size_t value = alphabet.find(c);
        if (value == std::string_view::npos)
            continue;
        buffer = (buffer << 6) | static_cast<int>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    return out;
}

class BridgeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        auto started = http_bridge::testing::TestServer::start();
        ASSERT_TRUE(started.has_value()) << started.error().message;
        server = std::move(*started);
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        // Without a server, make_bridge would dereference a null pointer, so a failed start ends
        // each test here.
        ASSERT_NE(server, nullptr);
        // mkdtemp writes the generated name over the X characters, so this must be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/qm-bridge-XXXXXX";
        dir = ::mkdtemp(name);
        // The jar has to exist before make_bridge, which hands it to the bridge.
        jar = http_bridge::CookieJar::open(dir / ".cookies", {});
        make_bridge();
    }
    void TearDown() override
    {
        // The bridge is destroyed while the directory of its jar still exists, and the directory
        // is removed after that.
        bridge.reset();
        fs::remove_all(dir);
    }

    // Builds a bridge over whatever jar is current and replaces the previous bridge, which lets
    // the reload test call it a second time. It returns void because the ASSERT macros leave the
    // enclosing function with a plain return.
    void make_bridge()
    {
        // The test service's origin, its plain-http twin (so that only the downgrade rule refuses it) and the
        // silent port; "localhost" names the same server but is outside the scope.
        auto scope = http_bridge::parse_scope(nlohmann::json::array({
                                                  http_bridge::service_scope_entry(server->https_base()),
                                                  {{"url", server->http_base() + "/*"}},
                                                  "https://127.0.0.1:" + std::to_string(server->silent_port) + "/*",
                                              }),
            nlohmann::json::array({server->https_base() + "/denied/*"}));
        ASSERT_TRUE(scope.has_value()) << scope.error().message;
        auto extra = http_bridge::ExtraCertificates::load(server->ca_file);
        ASSERT_TRUE(extra.has_value()) << extra.error().message;
        bridge = std::make_unique<HttpBridge>(
            http_bridge::BridgeSettings{std::make_shared<const http_bridge::Scope>(std::move(*scope)),
                std::string(app_origin), "quillmark-http-bridge/test", *extra},
            jar);
    }

    // Parsing the address happens here, before the bridge is involved, so a rejection seen later
    // from fetch is the bridge's own. A function that returns a value cannot use ASSERT, so a bad
    // address marks the test as failed and the target keeps its default.
    static FetchConfig config(std::string method, const std::string& url)
    {
        auto target = http_bridge::parse_fetch_target(url);
        EXPECT_TRUE(target.has_value()) << url << ": " << (target ? "" : target.error().message);
        FetchConfig config;
        config.method = std::move(method);
        if (target)
            config.target = std::move(*target);
        return config;
    }

    std::string https(std::string_view path) const { return server->https_base() + std::string(path); }

    shell::Result<std::uint32_t, FetchError> fetch(FetchConfig config)
    {
        return bridge->fetch(view, std::move(config));
    }

    std::future<shell::Result<FetchResponse, FetchError>> send_async(std::uint32_t rid)
    {
        // A promise can only be moved, so a shared pointer makes the callback copyable. It also
        // keeps the promise alive for a late answer when the test has already stopped waiting on
        // the future.
        auto promise = std::make_shared<std::promise<shell::Result<FetchResponse, FetchError>>>();
        auto future = promise->get_future();
        bridge->fetch_send(view, rid, [promise](auto result) { promise->set_value(std::move(result)); });
        return future;
    }

    shell::Result<FetchResponse, FetchError> send(std::uint32_t rid)
    {
        auto future = send_async(rid);
        // Giving up here does not block: a future obtained from a promise, unlike one from
        // std::async, does not wait when it is destroyed. The bracketed text cannot be mistaken
        // for a message a test expects.
        if (future.wait_for(answer_deadline) != std::future_status::ready)
            return shell::fail(FetchError{http_bridge::FetchErrorKind::network, "<no answer>"});
        return future.get();
    }

    std::future<shell::Result<Bytes, FetchError>> read_async(std::uint32_t rid)
    {
        auto promise = std::make_shared<std::promise<shell::Result<Bytes, FetchError>>>();
        auto future = promise->get_future();
        bridge->fetch_read_body(view, rid, [promise](auto result) { promise->set_value(std::move(result)); });
        return future;
    }

    // Fetches one answer, which is a piece of the body plus its flag byte, or the lone end marker.
    // A failure that concerns the id or a cancellation arrives the same way as data.
    shell::Result<Bytes, FetchError> read(std::uint32_t rid)
    {
        auto future = read_async(rid);
        if (future.wait_for(answer_deadline) != std::future_status::ready)
            return shell::fail(FetchError{http_bridge::FetchErrorKind::network, "<no answer>"});
        return future.get();
    }

    // Reads to the end, checking every answer's flag byte; returns the body, or the first failure's text.
    std::string read_all(std::uint32_t rid, int* answers = nullptr)
    {
        std::string body;
        // The count includes the final marker, so a body that arrives in two pieces gives 3.
        for (int count = 1;; ++count) {
            auto chunk = read(rid);
            if (!chunk)
                return "<failed: " + http_bridge::display(chunk.error()) + ">";
            if (chunk->empty())
                return "<empty answer>";
            const std::uint8_t flag = chunk->back();
            // Flag 1 ends the body and must stand alone; flag 0 follows data. An answer without
            // even a flag was caught above, which keeps back() valid.
            if (flag == 1) {
                if (chunk->size() != 1)
                    return "<data in the final answer>";
                if (answers)
                    *answers = count;
                return body;
            }
            if (flag != 0)
                return "<bad flag>";
            // The flag is the last byte and not part of the body: "first" followed by 0 adds five
            // characters.
            body.append(chunk->begin(), chunk->end() - 1);
        }
    }

    // Sends a prepared request and reads its whole body.
    std::pair<shell::Result<FetchResponse, FetchError>, std::string> exchange(FetchConfig config)
    {
        auto rid = fetch(std::move(config));
        // A request refused by fetch is given the same type as one refused by send, so a test can
        // pass either to rejection. The body is then empty and carries no meaning.
        if (!rid)
            return {shell::fail(rid.error()), ""};
        auto response = send(*rid);
        if (!response)
            return {std::move(response), ""};
        std::string body = read_all(response->rid);
        return {std::move(response), std::move(body)};
    }

    // Takes any result type that has a FetchError, including one without a value. An unexpected
    // success turns into text as well, so the comparison fails with a readable message instead of
    // reading an error that is not there.
    static std::string rejection(const auto& result)
    {
        return result ? std::string("<not rejected>") : http_bridge::display(result.error());
    }

    // Asks the server through its own client, not through the bridge, so the question does not
    // depend on the code being tested. A path never requested counts 0, while an unreachable
    // server gives -1 and cannot pass for "no hits".
    static int hits(std::string_view path)
    {
        auto stats = server->get(server->https_base() + "/stats");
        if (!stats)
            return -1;
        const auto parsed = nlohmann::json::parse(*stats);
        return parsed.at("hits").value(std::string(path), 0);
    }

    // The request headers the echo route saw, names as sent.
    static std::vector<std::pair<std::string, std::string>> echoed_headers(const nlohmann::json& echo)
    {
        std::vector<std::pair<std::string, std::string>> headers;
        const auto& raw = echo.at("headers");
        // The list alternates between name and value. The bound i + 1 keeps an odd leftover from
        // being read past the end.
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
            headers.emplace_back(raw[i].get<std::string>(), raw[i + 1].get<std::string>());
        return headers;
    }

    // Looks a header up by a name that must be given in lower case, since the received key alone
    // is lowered. Repeated headers are joined in order, so "one" and "two" become "one, two", and
    // a missing header stays distinct from an empty one.
    static std::string echoed(const nlohmann::json& echo, std::string_view name)
    {
        std::string value = "<absent>";
        for (const auto& [key, header] : echoed_headers(echo)) {
            std::string lowered = key;
            // The parameter is unsigned because tolower is undefined for negative char values.
            std::transform(
                lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
            if (lowered == name)
                value = value == "<absent>" ? header : value + ", " + header;
        }
        return value;
    }

    static inline std::unique_ptr<http_bridge::testing::TestServer> server;
    fs::path dir;
    // Shared with the bridge, so a test can save the very jar the bridge fills.
    std::shared_ptr<http_bridge::CookieJar> jar;
    std::unique_ptr<HttpBridge> bridge;
};

TEST_F(BridgeTest, GetSendsOnlyTheHeadersAPageMaySetPlusTheBridgesOwn)
{
    FetchConfig get = config("GET", https("/echo?q=1"));
    // The two spellings of one custom name must both arrive, as values of a single header. The
    // remaining names are not the page's to set: they are dropped quietly, and the request still
    // succeeds.
    get.headers = {{"X-Custom", "one"}, {"x-custom", "two"}, {"Origin", "https://evil.example"}, {"Cookie", "stolen=1"},
        {"Host", "evil.example"}, {"Accept-Encoding", "gzip"}, {"Sec-Fetch-Site", "cross-site"},
        {"PROXY-Authorization", "Basic x"}, {"Content-Length", "99"}};
    auto [response, body] = exchange(std::move(get));
    ASSERT_TRUE(response.has_value()) << http_bridge::display(response.error());
    EXPECT_EQ(response->head.status, 200);
    EXPECT_EQ(response->head.status_text, "OK");
    EXPECT_EQ(response->head.url, https("/echo?q=1"));
    const auto echo = nlohmann::json::parse(body);
    EXPECT_EQ(echo.at("method"), "GET");
    EXPECT_EQ(echoed(echo, "x-custom"), "one, two");
    // The page's Origin value is not merely removed; the bridge puts the app's own origin in its
    // place.
    EXPECT_EQ(echoed(echo, "origin"), app_origin);
    EXPECT_EQ(echoed(echo, "cookie"), "<absent>");
    EXPECT_EQ(echoed(echo, "host"), "127.0.0.1:" + std::to_string(server->https_port));
    EXPECT_EQ(echoed(echo, "accept-encoding"), "<absent>");
    EXPECT_EQ(echoed(echo, "sec-fetch-site"), "<absent>");
    EXPECT_EQ(echoed(echo, "proxy-authorization"), "<absent>");
    // The claimed length of 99 must not get through, since the request has no body and the server
    // would wait for bytes that never come.
    EXPECT_EQ(echoed(echo, "content-length"), "<absent>");
    EXPECT_EQ(echoed(echo, "user-agent"), "quillmark-http-bridge/test");
    EXPECT_EQ(echoed(echo, "accept"), "*/*");
}

TEST_F(BridgeTest, CarriesRequestBodiesExactly)
{
    // A zero byte shows that the body is not handled as a C string, and 0x80 and 0xff show that it
    // is not treated as UTF-8 text.
    const Bytes payload = {0x00, 0x01, 0x7f, 0x80, 0xff, '{', '}'};
    struct Case {
        const char* method;
        std::optional<Bytes> data;
        std::string expected_body;
        std::string expected_length;
    };
    // A POST or PUT without data still announces a length of 0, and a GET may carry a body like
    // the others.
    const Case cases[] = {
        {"POST", payload, std::string(payload.begin(), payload.end()), "7"},
        {"PUT", payload, std::string(payload.begin(), payload.end()), "7"},
        {"GET", payload, std::string(payload.begin(), payload.end()), "7"},
        {"POST", std::nullopt, "", "0"},
        {"PUT", std::nullopt, "", "0"},
        {"PATCH", Bytes{'x'}, "x", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.data ? " with data" : " without data"));
        FetchConfig request = config(c.method, https("/echo"));
        request.data = c.data;
        // Unlike Origin, the User-Agent is the page's to choose, so this value replaces the
        // bridge's default.
        request.headers = {{"User-Agent", "custom/1"}};
        auto [response, body] = exchange(std::move(request));
        ASSERT_TRUE(response.has_value()) << http_bridge::display(response.error());
        const auto echo = nlohmann::json::parse(body);
        EXPECT_EQ(echo.at("method"), c.method);
        EXPECT_EQ(base64_decode(echo.at("body").get<std::string>()), c.expected_body);
        EXPECT_EQ(echoed(echo, "content-length"), c.expected_length);
        EXPECT_EQ(echoed(echo, "content-type"), "<absent>") << "no form type of the HTTP client's own";
        EXPECT_EQ(echoed(echo, "expect"), "<absent>");
        EXPECT_EQ(echoed(echo, "user-agent"), "custom/1");
    }

    // Here an Accept-Encoding does go out. A byte range counts bytes of the encoded form, so
    // asking for identity keeps the range in terms of the plain content.
    FetchConfig ranged = config("GET", https("/echo"));
    ranged.headers = {{"Range", "bytes=0-9"}};
    auto [response, body] = exchange(std::move(ranged));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(echoed(nlohmann::json::parse(body), "accept-encoding"), "identity");
}

TEST_F(BridgeTest, RefusesBadHeadersMethodsAndSchemesBeforeAnything)
{
    FetchConfig spaced = config("GET", https("/echo"));
    spaced.headers = {{"x bad", "1"}};
    EXPECT_EQ(rejection(fetch(std::move(spaced))), "invalid HTTP header name");
    FetchConfig broken = config("GET", https("/echo"));
    // A line break would end the header early on the wire and let the rest of the value pass as
    // another header.
    broken.headers = {{"x-ok", "line\nbreak"}};
    EXPECT_EQ(rejection(fetch(std::move(broken))), "failed to parse header value");
    EXPECT_EQ(rejection(fetch(config("GE T", https("/echo")))), "invalid HTTP method");
    EXPECT_EQ(rejection(fetch(config("GET", "ftp://127.0.0.1/x"))), "scheme ftp not supported");
    EXPECT_EQ(rejection(fetch(config("GET", "file:///etc/passwd"))), "scheme file not supported");

    // This request breaks two rules at once, and the message shows that the scope is judged first.
    // The next one is inside the scope and so reaches the check on the settings.
    FetchConfig dangerous_outside = config("GET", "https://localhost:1/");
    dangerous_outside.dangerous_settings = true;
    EXPECT_EQ(rejection(fetch(std::move(dangerous_outside))),
        "url not allowed on the configured scope: https://localhost:1/");
    FetchConfig dangerous_inside = config("GET", https("/echo"));
    dangerous_inside.dangerous_settings = true;
    EXPECT_EQ(rejection(fetch(std::move(dangerous_inside))), "dangerous settings used but are not enabled");

    // These fail already in parse_fetch_target: a relative address with no base, a backslash and a
    // control character. They are called directly because config expects its address to parse.
    EXPECT_FALSE(http_bridge::parse_fetch_target("/relative").has_value());
    EXPECT_FALSE(http_bridge::parse_fetch_target(https("/a\\@localhost/")).has_value());
    EXPECT_FALSE(http_bridge::parse_fetch_target("data:text/plain,a\x01").has_value());
}

TEST_F(BridgeTest, RefusesAddressesOutsideTheScopeWithoutConnecting)
{
    const std::string port = std::to_string(server->https_port);
    // In the second address everything before "@" is user info, and in the third "#" ends the
    // host, so both really lead to localhost although they mention the allowed 127.0.0.1.
    const std::string refused[] = {
        "https://localhost:" + port + "/outside", // the same server under a name the scope does not hold
        "https://127.0.0.1:" + port + "@localhost:" + port + "/outside",
        "https://localhost:" + port + "#@127.0.0.1:" + port + "/outside",
        https("/denied/outside"), // a deny entry wins over the allow entry
    };
    for (const std::string& url : refused) {
        SCOPED_TRACE(url);
        auto target = http_bridge::parse_fetch_target(url);
        ASSERT_TRUE(target.has_value());
        // The message names the address as parsed and written out again, which need not equal the
        // text that was passed in.
        const std::string serialized = std::get<http_bridge::ParsedUrl>(*target).serialized();
        EXPECT_EQ(rejection(fetch(config("GET", url))), "url not allowed on the configured scope: " + serialized);
    }
    // The counts are taken after the whole loop, so a single request that slipped through would
    // show.
    EXPECT_EQ(hits("/outside"), 0);
    EXPECT_EQ(hits("/denied/outside"), 0);
}

TEST_F(BridgeTest, JudgesEveryRedirectHopAgain)
{
    const std::string port = std::to_string(server->https_port);
    struct Case {
        std::string target;
        std::string refused_url;
    };
    // The first hop is within the scope each time, so fetch accepts it and the refusal has to come
    // while the redirect is being followed.
    const Case cases[] = {
        {"https://localhost:" + port + "/outside", "https://localhost:" + port + "/outside"},
        {server->https_base() + "/denied/outside", server->https_base() + "/denied/outside"},
        // The scope admits this http address on its own; a hop from https to http is refused all the same.
        {server->http_base() + "/outside", server->http_base() + "/outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        auto [response, body] = exchange(config("GET", https("/redirect?status=307&to=") + c.target));
        EXPECT_EQ(rejection(response), "url not allowed on the configured scope: " + c.refused_url);
    }
    EXPECT_EQ(hits("/outside"), 0);
    EXPECT_EQ(hits("/denied/outside"), 0);
    // The http side is asked separately, because the downgrade case would have arrived there.
    auto plain = server->get(server->http_base() + "/stats");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(nlohmann::json::parse(*plain).at("hits").value("/outside", 0), 0);

    // The http address itself is reachable when asked for directly, so the refusal above was the downgrade rule.
    auto [direct, body] = exchange(config("GET", server->http_base() + "/echo"));
    EXPECT_TRUE(direct.has_value()) << http_bridge::display(direct.error());
}

TEST_F(BridgeTest, FollowsRedirectsInScopeWithCookiesOfEveryHop)
{
    // Decoded, the cookie parameter reads "hop=1; Max-Age=60", which the server sets on the
    // redirect answer itself.
    FetchConfig post = config("POST", https("/redirect?status=303&to=/echo&cookie=hop%3D1%3B%20Max-Age%3D60"));
    post.data = Bytes{'b', 'o', 'd', 'y'};
    post.headers = {{"Content-Type", "text/plain"}};
    auto [response, body] = exchange(std::move(post));
    ASSERT_TRUE(response.has_value()) << http_bridge::display(response.error());
    EXPECT_EQ(response->head.url, https("/echo"));
    const auto echo = nlohmann::json::parse(body);
    EXPECT_EQ(echo.at("method"), "GET") << "303 turns a POST into a GET";
    EXPECT_EQ(echo.at("body"), "");
    EXPECT_EQ(echoed(echo, "content-type"), "<absent>");
    EXPECT_EQ(echoed(echo, "cookie"), "hop=1") << "the redirect's cookie goes out on the next hop";

    FetchConfig kept = config("POST", https("/redirect?status=307&to=/echo"));
    kept.data = Bytes{'k'};
    auto [again, again_body] = exchange(std::move(kept));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(nlohmann::json::parse(again_body).at("method"), "POST") << "307 keeps the method and the body";
    EXPECT_EQ(base64_decode(nlohmann::json::parse(again_body).at("body").get<std::string>()), "k");

    // A limit of 0 means redirects are not followed, so the 302 is handed over as an ordinary
    // response with its body. A limit above 0 that runs out is an error, as the loop below shows.
    FetchConfig none = config("GET", https("/redirect?to=/echo"));
    none.max_redirections = 0;
    auto [redirect, redirect_body] = exchange(std::move(none));
    ASSERT_TRUE(redirect.has_value());
    EXPECT_EQ(redirect->head.status, 302);
    EXPECT_EQ(redirect_body, "moved");
    EXPECT_EQ(redirect->head.headers.front(), (std::pair<std::string, std::string>{"location", "/echo"}));

    FetchConfig loop = config("GET", https("/loop"));
    loop.max_redirections = 3;
    auto [looped, looped_body] = exchange(std::move(loop));
    EXPECT_EQ(rejection(looped), "too many redirections: at most 3 are followed");
}

TEST_F(BridgeTest, StreamsTheBodyInOrderAndEndsWithTheMarker)
{
    // The server sends 6 pieces of 3000 bytes with a pause between them, and piece i consists of
    // the byte i. Lost, repeated or swapped pieces would therefore change the 18000 expected
    // bytes.
    auto rid = fetch(config("GET", https("/stream?chunks=6&size=3000&delay=20")));
    ASSERT_TRUE(rid.has_value());
    auto response = send(*rid);
    ASSERT_TRUE(response.has_value()) << http_bridge::display(response.error());
    int answers = 0;
    const std::string body = read_all(response->rid, &answers);
    std::string expected;
    for (int i = 0; i < 6; ++i)
        expected.append(3000, static_cast<char>(i));
    EXPECT_EQ(body, expected);
    // Three answers are two pieces of data and the marker. The bound is low because neighbouring
    // pieces may arrive joined.
    EXPECT_GE(answers, 3) << "the pieces arrive as the server sends them, not all at the end";
    // The ended body is gone from the table, and so is the settled request.
    EXPECT_EQ(rejection(read(response->rid)), "The resource id " + std::to_string(response->rid) + " is invalid.");
    EXPECT_EQ(rejection(bridge->fetch_cancel(view, *rid)), "The resource id " + std::to_string(*rid) + " is invalid.");

    // A response without a body still gets a body id. Its first read gives the marker alone, and
    // that ends the id. The fallback to an empty value keeps a failed read from looking like the
    // marker.
    auto empty_rid = fetch(config("GET", https("/status?code=204")));
    auto empty = send(*empty_rid);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->head.status, 204);
    EXPECT_EQ(read(empty->rid).value_or(Bytes{}), Bytes{1});
    EXPECT_EQ(rejection(read(empty->rid)), "The resource id " + std::to_string(empty->rid) + " is invalid.");
}

TEST_F(BridgeTest, HoldsBackAnUnreadBodyAndResumesItIntact)
{
    // Far more than the bridge buffers for an unread body: the transfer must pause, then resume without
    // losing or repeating a byte.
    constexpr std::size_t size = 24 * 1024 * 1024;
    auto rid = fetch(config("GET", https("/bytes?n=" + std::to_string(size))));
    ASSERT_TRUE(rid.has_value());
    auto response = send(*rid);
    ASSERT_TRUE(response.has_value()) << http_bridge::display(response.error());
    // Nothing reads during this pause, which gives the bridge's buffer time to fill before reading
    // starts.
    std::this_thread::sleep_for(500ms);
    const std::string body = read_all(response->rid);
    // If reading failed, the body holds a short failure text, so the first 100 characters show the
    // reason without printing megabytes.
    ASSERT_EQ(body.size(), size) << body.substr(0, 100);
    std::size_t mismatches = 0;
    // The period of 251 is not in step with usual block sizes: a lost block of 4096 bytes shifts
    // the pattern by 80 and shows up as mismatches. They are counted so that one slip does not
    // produce millions of failure lines.
    for (std::size_t i = 0; i < size; ++i)
        mismatches += static_cast<unsigned char>(body[i]) != i % 251;
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(BridgeTest, ReportsResponseHeadersGroupedAndRefusesValuesThatAreNotUtf8)
{
    auto [response, body] = exchange(config("GET", https("/headers")));
    ASSERT_TRUE(response.has_value());
    // Headers outside the "x-" group are left out, so what else the server sends does not matter.
    // The two x-a values must stand together and in order, under lower-case names.
    std::vector<std::pair<std::string, std::string>> custom;
    for (const auto& header : response->head.headers)
        if (header.first.starts_with("x-"))
            custom.push_back(header);
    EXPECT_EQ(custom, (std::vector<std::pair<std::string, std::string>>{{"x-a", "1"}, {"x-a", "3"}, {"x-b", "2"}}));

    // One value that cannot be represented as text fails the whole response instead of arriving
    // garbled.
    auto [latin1, ignored] = exchange(config("GET", https("/headers?latin1")));
    EXPECT_EQ(rejection(latin1), "incomplete utf-8 byte sequence from index 3");
}

TEST_F(BridgeTest, CookiesSetByOneAnswerGoOutOnTheNextAndSurviveAReload)
{
    // Two cookies are set: sid has a lifetime of an hour, while tmp has none and so lasts only for
    // the session. The difference decides below which of them reaches the disk.
    auto [set, set_body] = exchange(config("GET",
        https("/set-cookie?c=sid%3Dabc%3B%20Max-Age%3D3600%3B%20Path%3D%2F%3B%20Secure%3B%20HttpOnly&c=tmp%3D1")));
    ASSERT_TRUE(set.has_value());
    auto [echo_response, echo_body] = exchange(config("GET", https("/echo")));
    ASSERT_TRUE(echo_response.has_value());
    EXPECT_EQ(echoed(nlohmann::json::parse(echo_body), "cookie"), "sid=abc; tmp=1");

    // Waiting on the returned future makes sure the save has finished before the file is read.
    ASSERT_TRUE(jar->request_save().get());
    const std::string saved = shell::read_file(dir / ".cookies").value_or("");
    EXPECT_NE(saved.find("sid=abc"), std::string::npos);
    EXPECT_EQ(saved.find("tmp=1"), std::string::npos) << "a session cookie is never written";
    // The word struct is needed because stat also names a function. The mask below strips the file
    // type from the mode, leaving the permissions: read and write for the owner alone.
    struct stat info { };
    ASSERT_EQ(::stat((dir / ".cookies").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A new run: the bridge over a jar read back from disk still carries the session.
    bridge.reset();
    jar = http_bridge::CookieJar::open(dir / ".cookies", {});
    make_bridge();
    auto [after, after_body] = exchange(config("GET", https("/echo")));
    ASSERT_TRUE(after.has_value());
    // tmp was never saved, so the new jar sends sid alone.
    EXPECT_EQ(echoed(nlohmann::json::parse(after_body), "cookie"), "sid=abc");
}

TEST_F(BridgeTest, AbortsARequestInFlight)
{
    // The server holds back the response head for 15 seconds, which leaves a wide window in which
    // the request is surely unanswered.
    auto rid = fetch(config("GET", https("/slow-head?ms=15000")));
    ASSERT_TRUE(rid.has_value());
    auto pending = send_async(*rid);
    std::this_thread::sleep_for(200ms);
    // A zero wait just looks: the request must still be open, or the cancellation would test
    // nothing.
    ASSERT_EQ(pending.wait_for(0s), std::future_status::timeout);
    EXPECT_TRUE(bridge->fetch_cancel(view, *rid).has_value());
    // A quarter of the deadline is 5 seconds. The server would not answer before 15, so a result
    // within this time comes from the abort.
    ASSERT_EQ(pending.wait_for(answer_deadline / 4), std::future_status::ready) << "the abort answers at once";
    EXPECT_EQ(rejection(pending.get()), "Request canceled");
    // Once the request has settled, its abort handle has left the table, so cancelling again finds
    // no entry.
    EXPECT_EQ(rejection(bridge->fetch_cancel(view, *rid)), "The resource id " + std::to_string(*rid) + " is invalid.");

    // An abort before the send wins over it.
    auto early = fetch(config("GET", https("/echo")));
    ASSERT_TRUE(early.has_value());
    EXPECT_TRUE(bridge->fetch_cancel(view, *early).has_value());
    EXPECT_EQ(rejection(send(*early)), "Request canceled");

    // A second send of one request finds no receiver.
    auto twice = fetch(config("GET", https("/slow-head?ms=15000")));
    auto first = send_async(*twice);
    // Gives the first send time to get under way before the second one tries the same id.
    std::this_thread::sleep_for(50ms);
    auto second = send(*twice);
    // Just the start of the message is compared, leaving open which id it names. The first send
    // must be unaffected by this failure and still be waiting for its own abort.
    EXPECT_NE(rejection(second).find("The resource id "), std::string::npos);
    EXPECT_TRUE(bridge->fetch_cancel(view, *twice).has_value());
    EXPECT_EQ(rejection(first.get()), "Request canceled");
}

TEST_F(BridgeTest, CancellingABodyDropsItsConnection)
{
    // The counter covers the server's whole life, so the test needs the value from before its own
    // request.
    const int closed_before =
        nlohmann::json::parse(server->get(https("/stats")).value_or("{}")).value("closedEarly", 0);
    auto rid = fetch(config("GET", https("/hang-body")));
    auto response = send(*rid);
    ASSERT_TRUE(response.has_value());
    auto first = read(response->rid);
    ASSERT_TRUE(first.has_value());
    // The added zero is the flag byte, meaning that more may follow. The server then goes silent
    // without ending the body.
    EXPECT_EQ(std::string(first->begin(), first->end()), std::string("first") + '\0');
    auto waiting = read_async(response->rid);
    // Lets the second read settle into waiting, so the cancellation has to wake a pending reader
    // and not merely turn away a later one.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(bridge->fetch_cancel_body(view, response->rid).has_value());
    ASSERT_EQ(waiting.wait_for(answer_deadline), std::future_status::ready);
    EXPECT_EQ(rejection(waiting.get()), "Request canceled");
    EXPECT_EQ(rejection(read(response->rid)), "The resource id " + std::to_string(response->rid) + " is invalid.");

    int closed = closed_before;
    // The server notices the closed connection in its own time, so the count is polled for up to
    // 100 times 50 ms, about 5 seconds. It must rise by exactly one.
    for (int i = 0; i < 100 && closed == closed_before; ++i) {
        std::this_thread::sleep_for(50ms);
        closed = nlohmann::json::parse(server->get(https("/stats")).value_or("{}")).value("closedEarly", 0);
    }
    EXPECT_EQ(closed, closed_before + 1) << "the server saw the connection go";
}

TEST_F(BridgeTest, GivesUpOnAServerThatNeverCompletesTheConnection)
{
    // The silent port is part of the scope, so fetch accepts the address and the failure has to
    // come from the connection attempt.
    FetchConfig request = config("GET", "https://127.0.0.1:" + std::to_string(server->silent_port) + "/");
    request.connect_timeout_ms = 300;
    auto rid = fetch(std::move(request));
    ASSERT_TRUE(rid.has_value());
    auto response = send(*rid);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, http_bridge::FetchErrorKind::network);
    // The wording belongs to the HTTP client, so the test looks for a fragment that both "timeout"
    // and "timed out" contain.
    EXPECT_NE(http_bridge::display(response.error()).find("time"), std::string::npos)
        << http_bridge::display(response.error());
}

TEST_F(BridgeTest, GoesThroughTheProxyOfItsRecordOnly)
{
    // Lists the tunnel requests the server has received. The lambda needs no capture because
    // server is a static member.
    const auto connects = [] {
        return nlohmann::json::parse(server->get(server->https_base() + "/stats").value_or("{}")).at("connects");
    };
    const std::size_t before = connects().size();
    const std::string tunnel_target = "127.0.0.1:" + std::to_string(server->https_port);

    FetchConfig via = config("GET", https("/echo"));
    // The test server doubles as the proxy. It records the request for a tunnel and answers 403,
    // which proves that the bridge went through the proxy and did not fall back to a direct
    // connection.
    via.proxy = http_bridge::ProxySettings{
        .https = http_bridge::ProxyEntry{server->http_base(), std::pair{"user", "secret"}, std::nullopt}};
    auto [refused, ignored] = exchange(std::move(via));
    EXPECT_NE(rejection(refused).find("403"), std::string::npos) << rejection(refused);
    const auto seen = connects();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().at("target"), tunnel_target);
    // The user and password from the proxy record travel with the tunnel request as Basic
    // credentials.
    EXPECT_EQ(seen.back().at("auth"), "Basic dXNlcjpzZWNyZXQ=");

    // A record without an https proxy sends https directly, whatever the environment says; an excluded host
    // goes directly too.
    FetchConfig http_only = config("GET", https("/echo"));
    http_only.proxy = http_bridge::ProxySettings{.http = http_bridge::ProxyEntry{server->http_base(), {}, {}}};
    auto [direct, direct_body] = exchange(std::move(http_only));
    EXPECT_TRUE(direct.has_value()) << rejection(direct);
    FetchConfig excluded = config("GET", https("/echo"));
    excluded.proxy = http_bridge::ProxySettings{.all = http_bridge::ProxyEntry{server->http_base(), {}, "127.0.0.1"}};
    auto [bypassed, bypassed_body] = exchange(std::move(excluded));
    EXPECT_TRUE(bypassed.has_value()) << rejection(bypassed);
    // Still one more than at the start: neither the https request with a proxy for http alone nor
    // the excluded host asked for a tunnel.
    EXPECT_EQ(connects().size(), before + 1);

    FetchConfig broken = config("GET", https("/echo"));
    // An unusable proxy address is reported by fetch already, so no id is handed out for it.
    broken.proxy = http_bridge::ProxySettings{.all = http_bridge::ProxyEntry{"ftp://127.0.0.1:1", {}, {}}};
    EXPECT_EQ(rejection(fetch(std::move(broken))), "builder error: unknown proxy scheme ftp");
}

TEST_F(BridgeTest, AnswersDataUrlsWithoutTheScope)
{
    // A data address carries its own content, so there is no host to check against the scope and
    // no server involved. It still passes through the same three steps and ends with the usual
    // marker.
    auto [response, body] = exchange(config("GET", "data:text/plain;charset=utf-8,hello%20there"));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->head.status, 200);
    EXPECT_EQ(response->head.headers,
        (std::vector<std::pair<std::string, std::string>>{{"content-type", "text/plain;charset=utf-8"}}));
    EXPECT_EQ(body, "hello there");
    // The first address lacks the comma that separates type from content, and the second claims
    // base64 but holds none. Both are refused by fetch, before anything is sent.
    EXPECT_EQ(rejection(fetch(config("GET", "data:text/plain"))), "failed to process data url");
    EXPECT_EQ(rejection(fetch(config("GET", "data:;base64,%%%"))), "failed to decode data url into bytes");
}

TEST_F(BridgeTest, KeepsEachWebViewsIdsApart)
{
    auto rid = fetch(config("GET", https("/echo")));
    ASSERT_TRUE(rid.has_value());
    // The id exists, but in the table of another view, and the answer is the same as for an id
    // that was never given out.
    EXPECT_EQ(rejection(bridge->fetch_cancel("quick-note", *rid)),
        "The resource id " + std::to_string(*rid) + " is invalid.");
    // Dropping the view empties its table, so a request prepared earlier can no longer be sent.
    bridge->drop_view(view);
    EXPECT_EQ(rejection(send(*rid)), "The resource id " + std::to_string(*rid) + " is invalid.");
}

} // namespace
