#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "modules/capture/clip_images.hpp"
#include "modules/capture/tests/image_server.hpp"
#include "vault-core/base64_bytes.hpp"

namespace {

using namespace clip_images;
using capture_testing::ImageServer;

http_bridge::ParsedUrl url_of(const std::string& text)
{
    auto url = http_bridge::ParsedUrl::parse(text);
    EXPECT_TRUE(url) << text;
    return *url;
}

TEST(ClipImages, FindsTheSourcesOfImageTags)
{
    struct Case {
        std::string html;
        std::vector<std::string> values;
    };
    const std::vector<Case> cases = {
        {R"(<IMG SRC="a.png">)", {"a.png"}},
        {"<img src=a.png>", {"a.png"}},
        {"<img src='a.png'/>", {"a.png"}},
        {"<img\nsrc = \"a.png\">", {"a.png"}},
        {"<img/src=\"a.png\">", {"a.png"}},
        {"<image src=\"a.png\"><imgx src=\"b.png\"><img>", {}},
        {R"(<img alt="x" src="a.png" src="b.png"><p src="c"><img data-src="d" src>)", {"a.png", "b.png"}},
        {R"(<img src="  https://x.example/i?a=1&amp;b=2  ">)", {"https://x.example/i?a=1&b=2"}},
        {R"(<img src="&#65;&#x41;&#X41;&#+65;&lt;&gt;&quot;&apos;&amp;">)", {"AAAA<>\"'&"}},
        {R"(<img src="&#0000000065;&#xD800;&#x110000;&nbsp;&amp">)", {"&#0000000065;&#xD800;&#x110000;&nbsp;&amp"}},
        {R"(<img src="unterminated)", {"unterminated"}},
        {"<im", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> values;
        for (const ImgSrc& source : image_sources(c.html))
            values.push_back(source.value);
        EXPECT_EQ(values, c.values) << c.html;
    }

    // The span covers the attribute from its name to its closing quote.
    const std::string html = R"(<p>x</p><img alt='y' SRC = '  a&amp;b ' width=3>)";
    const auto sources = image_sources(html);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(html.substr(sources[0].start, sources[0].end - sources[0].start), "SRC = '  a&amp;b '");
    EXPECT_EQ(sources[0].value, "a&b");
}

TEST(ClipImages, DecodesBase64ImageDataUrlsOnly)
{
    const std::string png = vault_core::base64_bytes::encode(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'});
    auto image = decode_data_url("data:image/png;base64," + png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->name, "image.png");
    EXPECT_EQ(image->mime, "image/png");
    EXPECT_EQ(image->data, (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));

    auto loud = decode_data_url("DATA: Image/PNG ; charset=x ; BASE64 ,\n" + png.substr(0, 4) + " " + png.substr(4));
    ASSERT_TRUE(loud);
    EXPECT_EQ(loud->mime, "image/png");
    EXPECT_EQ(loud->data.size(), 4u);

    EXPECT_EQ(decode_data_url("data:image/jpeg;base64,/9j/")->name, "image.jpg");
    EXPECT_EQ(decode_data_url("data:image/svg+xml;base64,PHN2Zy8+")->name, "image.svg");
    for (const std::string& refused : std::vector<std::string>{
             "data:image/png," + png, // not base64: percent-encoding is not taken
             "data:text/plain;base64," + png,
             "data:image/png;base64" + png, // no comma
             std::string("data:image/png;base64,iVBORw0KGgo"), // not canonical padding
             "data:image/;base64," + png, // no subtype: the importer would refuse the clip
             "data:image/(x);base64," + png,
             std::string("http://example.com/a.png"),
         })
        EXPECT_FALSE(decode_data_url(refused)) << refused;
    EXPECT_FALSE(decode_data_url("data:image/png;base64," + std::string(13'981'016, 'A')));
}

TEST(ClipImages, JudgesPublicAddresses)
{
    for (const char* refused : {"http://localhost/a", "http://a.localhost/a", "http://printer.local/a",
             "http://intranet/a", "http://intranet./a", "http://10.1.2.3/a", "http://[::1]/a", "http://[fe80::1]/a",
             "http://[::ffff:192.168.1.2]/a", "http://100.64.0.1/a", "http://127.1/a", "http://0x7f000001/a",
             "http://2130706433/a", "http://0.1.2.3/a", "http://224.0.0.1/a", "http://255.255.255.255/a",
             "http://169.254.169.254/latest", "http://[fc00::1]/a", "http://[ff02::1]/a", "http://[64:ff9b::a00:1]/a",
             "http://[2002:7f00:1::]/a", "http://[::127.0.0.1]/a",
             // Documentation, benchmarking, protocol assignments and the other ranges the special-purpose
             // registries mark as not globally reachable.
             "http://192.0.2.2/a", "http://198.51.100.7/a", "http://203.0.113.255/a", "http://198.18.0.1/a",
             "http://198.19.255.255/a", "http://192.0.0.170/a", "http://192.88.99.1/a", "http://240.0.0.1/a",
             "http://[2001:db8::1]/a", "http://[2001:db8:ffff::1]/a", "http://[3fff::1]/a", "http://[3fff:fff::1]/a",
             "http://[100::1]/a", "http://[100:0:0:1::1]/a", "http://[2001::1]/a", "http://[2001:2::1]/a",
             "http://[2001:1ff::1]/a", "http://[64:ff9b:1::1]/a", "http://[5f00::1]/a", "http://[fec0::1]/a",
             "http://[::ffff:203.0.113.1]/a", "http://[64:ff9b::c000:201]/a", "http://[2002:c633:6401::]/a"})
        EXPECT_FALSE(is_public_web_url(url_of(refused))) << refused;
    // Each range's first neighbour outside it.
    for (const char* accepted :
        {"http://100.128.0.1/a", "https://172.32.0.1/a", "http://192.0.3.1/a", "http://198.51.101.1/a",
            "http://203.0.112.255/a", "http://198.20.0.1/a", "http://[2001:db9::1]/a", "http://[2001:200::1]/a",
            "http://[4000::1]/a", "http://[100:0:0:2::1]/a", "http://[64:ff9b:2::1]/a", "http://[2606:4700::1111]/a",
            "https://images.example.com/a.png", "https://Example.COM./a", "http://8.8.8.8/"})
        EXPECT_TRUE(is_public_web_url(url_of(accepted))) << accepted;

    EXPECT_FALSE(http_bridge::ParsedUrl::parse("ftp://example.com/a")) << "only http and https are addresses here";
    EXPECT_FALSE(parse_ip("example.com"));
    EXPECT_FALSE(is_public_ip(*parse_ip("::")));
    EXPECT_TRUE(is_public_ip(*parse_ip("::ffff:8.8.8.8")));
}

TEST(ClipImages, NamesExtensionsAndEscapes)
{
    EXPECT_EQ(extension_for("image/jpeg"), "jpg");
    EXPECT_EQ(extension_for("image/svg+xml"), "svg");
    EXPECT_EQ(extension_for("image/webp"), "webp");
    EXPECT_EQ(extension_for("image/x-icon"), "img");
    EXPECT_EQ(escape_attribute(R"(a&b"c<d>e'f)"), "a&amp;b&quot;c&lt;d&gt;e'f");
}

// Every address passes, so that the loopback server can stand in for the web.
ClientOptions loopback_allowed()
{
    ClientOptions options;
    options.policy.url = [](const http_bridge::ParsedUrl&) { return true; };
    options.policy.connect = [](const IpAddress&) { return true; };
    return options;
}

std::optional<ClipImage> fetch_now(const std::shared_ptr<Client>& client, const std::string& url)
{
    return fetch(client, url_of(url)).get();
}

TEST(ClipImages, FetchesWhatTheImporterAccepts)
{
    const std::string limit(10'485'760, 'x');
    ImageServer server([&](const std::string& path) {
        if (path == "/png/a.png")
            return ImageServer::response("200 OK", {"Content-Type: Image/PNG; x"}, "png");
        if (path == "/html")
            return ImageServer::response("200 OK", {"Content-Type: text/html"}, "<p>");
        if (path == "/untyped")
            return ImageServer::response("200 OK", {}, "png");
        if (path == "/odd")
            return ImageServer::response("200 OK", {"Content-Type: image/(x)"}, "png");
        if (path == "/bare")
            return ImageServer::response("200 OK", {"Content-Type: image/"}, "png");
        if (path == "/missing")
            return ImageServer::response("404 Not Found", {"Content-Type: image/png"}, "png");
        if (path == "/limit")
            return ImageServer::response("200 OK", {"Content-Type: image/png"}, limit);
        if (path == "/over")
            return ImageServer::response("200 OK", {"Content-Type: image/png"}, limit + "x");
        if (path == "/over-unannounced")
            return ImageServer::response("200 OK", {"Content-Type: image/png"}, limit + "x", false);
        if (path == "/dir/")
            return ImageServer::response("200 OK", {"Content-Type: image/webp"}, "webp");
        if (path.starts_with("/hop/")) {
            const int left = std::stoi(path.substr(5));
            if (left == 0)
                return ImageServer::response("200 OK", {"Content-Type: image/gif"}, "gif");
            return ImageServer::response("302 Found", {"Location: /hop/" + std::to_string(left - 1)}, "");
        }
        return ImageServer::response("500 Oops", {}, "");
    });
    const auto client = std::make_shared<Client>(loopback_allowed());

    auto png = fetch_now(client, server.base() + "/png/a.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->name, "a.png");
    EXPECT_EQ(png->mime, "image/png");
    EXPECT_EQ(std::string(png->data.begin(), png->data.end()), "png");

    for (const char* refused : {"/html", "/untyped", "/odd", "/bare", "/missing", "/over", "/over-unannounced"})
        EXPECT_FALSE(fetch_now(client, server.base() + refused)) << refused;
    auto at_limit = fetch_now(client, server.base() + "/limit");
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->data.size(), limit.size());

    EXPECT_EQ(fetch_now(client, server.base() + "/dir/")->name, "image.webp");

    auto five = fetch_now(client, server.base() + "/hop/5");
    ASSERT_TRUE(five);
    EXPECT_EQ(five->name, "5") << "named after the address asked for";
    EXPECT_EQ(five->mime, "image/gif");
    EXPECT_FALSE(fetch_now(client, server.base() + "/hop/6"));
}

// A picture's address answering 200 with an image type and no body, through the real client: the download gives an
// empty picture, which the copy counts as nothing, as a failed download. The source stays as written, the good
// picture beside it is kept and the text is untouched. The web's addresses are sent to the loopback server.
TEST(ClipImages, AnEmptyAnswerIsNoPicture)
{
    ImageServer server([](const std::string& path) {
        if (path == "/good.png")
            return ImageServer::response("200 OK", {"Content-Type: image/png"}, "png");
        return ImageServer::response("200 OK", {"Content-Type: image/png"}, "");
    });
    const auto client = std::make_shared<Client>(loopback_allowed());
    const auto empty = fetch_now(client, server.base() + "/empty.png");
    ASSERT_TRUE(empty) << "an image type with no body is an answer";
    EXPECT_TRUE(empty->data.empty());

    const Fetcher to_server = [&](const http_bridge::ParsedUrl& url) {
        return fetch(client, url_of(server.base() + std::string(url.path())));
    };
    const std::string html = "<p>Kept</p><img src=\"https://img.example.com/empty.png\">"
                             "<img src=\"https://img.example.com/good.png\">";
    RichClip copied = copy_images(RichClip{"Kept", {}, html}, to_server);
    EXPECT_EQ(copied.text, "Kept");
    EXPECT_EQ(*copied.html,
        "<p>Kept</p><img src=\"https://img.example.com/empty.png\">"
        "<img src=\"qm-clip:0\" data-qm-src=\"https://img.example.com/good.png\">");
    ASSERT_EQ(copied.images.size(), 1u);
    EXPECT_EQ(copied.images[0].name, "good.png");
}

// The program's own policy: neither a name that resolves to loopback, nor a public address redirecting there,
// nor a proxy named by the environment reaches the loopback server.
TEST(ClipImages, TheRealPolicyNeverReachesThisMachine)
{
    ImageServer server(
        [](const std::string&) { return ImageServer::response("200 OK", {"Content-Type: image/png"}, "png"); });
    const std::string port = std::to_string(server.port);

    ClientOptions resolved;
    resolved.resolve = {"images.example.com:" + port + ":127.0.0.1"};
    const auto client = std::make_shared<Client>(resolved);
    EXPECT_TRUE(is_public_web_url(url_of("http://images.example.com:" + port + "/a.png")));
    EXPECT_FALSE(fetch_now(client, "http://images.example.com:" + port + "/a.png"));

    // A public-looking first hop that redirects to loopback: the first hop is served here by the test's own
    // permissive connect rule, the redirect is judged by the real address rule.
    ImageServer redirector([&](const std::string&) {
        return ImageServer::response("302 Found", {"Location: http://127.0.0.1:" + port + "/a.png"}, "");
    });
    ClientOptions first_hop_only;
    first_hop_only.resolve = {"public.example.com:" + std::to_string(redirector.port) + ":127.0.0.1"};
    first_hop_only.policy.connect = [](const IpAddress&) { return true; };
    const auto redirected = std::make_shared<Client>(first_hop_only);
    EXPECT_FALSE(fetch_now(redirected, "http://public.example.com:" + std::to_string(redirector.port) + "/a.png"));
    EXPECT_EQ(redirector.requests.load(), 1);

    ::setenv("http_proxy", ("http://127.0.0.1:" + port).c_str(), 1);
    ::setenv("HTTPS_PROXY", ("http://127.0.0.1:" + port).c_str(), 1);
    const auto plain = std::make_shared<Client>();
    EXPECT_FALSE(fetch_now(plain, "http://192.0.2.1:9/a.png"));
    // Sharper: a connect rule that would let the proxy through still never sees it, only the real peer.
    ClientOptions proxy_reachable;
    proxy_reachable.policy.connect = [](const IpAddress& address) { return address.bytes[0] == 127; };
    EXPECT_FALSE(fetch_now(std::make_shared<Client>(proxy_reachable), "http://192.0.2.1:9/a.png"));
    ::unsetenv("http_proxy");
    ::unsetenv("HTTPS_PROXY");

    EXPECT_EQ(server.requests.load(), 0);
}

std::string text_of(const IpAddress& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text);
    return text;
}

// This machine's own addresses (every IPv4 one, loopback included) are never connected to, whatever name leads
// there and whatever the address rule says of them: the connect rule here lets everything through, and a server
// listening on every interface answers the same fetch without the machine's addresses.
TEST(ClipImages, TheMachinesOwnAddressesAreNeverReached)
{
    const auto own = own_addresses();
    ASSERT_TRUE(own.has_value());
    EXPECT_TRUE(is_own_address(*parse_ip("127.0.0.1"), *own));
    EXPECT_TRUE(is_own_address(*parse_ip("::ffff:127.0.0.1"), *own)) << "an IPv4-mapped address is its IPv4 address";
    EXPECT_TRUE(is_own_address(*parse_ip("::1"), *own));

    ImageServer server(
        [](const std::string&) { return ImageServer::response("200 OK", {"Content-Type: image/png"}, "png"); },
        std::chrono::milliseconds(0), ImageServer::Listen::all_interfaces);
    const std::string port = std::to_string(server.port);
    const std::string url = "http://images.example.com:" + port + "/a.png";
    int reached = 0;
    for (const IpAddress& address : *own) {
        if (address.v6)
            continue; // the server listens on IPv4
        SCOPED_TRACE(text_of(address));
        ClientOptions anything;
        anything.resolve = {"images.example.com:" + port + ":" + text_of(address)};
        anything.policy.connect = [](const IpAddress&) { return true; };
        const auto client = std::make_shared<Client>(anything);
        auto reachable = fetch(client, *http_bridge::ParsedUrl::parse(url));
        ASSERT_TRUE(reachable.get().has_value()) << "the address answers when it is not refused";
        ++reached;
        EXPECT_FALSE(
            fetch(client, *http_bridge::ParsedUrl::parse(url), std::make_shared<const std::vector<IpAddress>>(*own))
                .get());
        EXPECT_FALSE(batch_fetcher(client)(*http_bridge::ParsedUrl::parse(url)).get()) << "the program's downloads";
        ClientOptions real;
        real.resolve = anything.resolve;
        EXPECT_FALSE(batch_fetcher(std::make_shared<Client>(real))(*http_bridge::ParsedUrl::parse(url)).get())
            << "the program's downloads under the program's address rule";
    }
    EXPECT_GE(reached, 1) << "loopback at least";
    EXPECT_EQ(server.requests.load(), reached) << "only the fetches without the machine's addresses arrived";
}

// A fetcher that records what it was asked and how many downloads ran at once.
struct FakeFetcher {
    std::mutex mutex;
    std::vector<std::string> asked;
    int running = 0;
    int most_running = 0;
    int batches = 0;
    std::set<std::string> failing;

    Fetcher fetcher()
    {
        return [this](const http_bridge::ParsedUrl& url) {
            {
                std::lock_guard lock(mutex);
                if (running == 0)
                    ++batches;
                asked.push_back(url.serialized());
                most_running = std::max(most_running, ++running);
            }
            // Deferred: a fetch ends only when the copier waits for it, so a batch is counted once whatever the
            // machine's load (a fetch finishing on its own could end a batch before the next one started).
            return std::async(std::launch::deferred, [this, text = url.serialized()]() -> std::optional<ClipImage> {
                std::lock_guard lock(mutex);
                --running;
                if (failing.contains(text))
                    return std::nullopt;
                return ClipImage{"got.png", "image/png", {1, 2, 3}};
            });
        };
    }
};

TEST(ClipImages, CopiesAtMostThirtyImagesSixAtATime)
{
    std::string html;
    for (int i = 0; i < 40; ++i)
        html += "<img src=\"https://img.example.com/" + std::to_string(i) + ".png\">";
    FakeFetcher fake;
    RichClip copied = copy_images(RichClip{"text", {}, html}, fake.fetcher());
    EXPECT_EQ(fake.asked.size(), 30u);
    EXPECT_EQ(fake.asked.front(), "https://img.example.com/0.png");
    EXPECT_LE(fake.most_running, 6);
    EXPECT_EQ(fake.batches, 5);
    EXPECT_EQ(copied.images.size(), 30u);
    const auto sources = image_sources(*copied.html);
    ASSERT_EQ(sources.size(), 40u);
    EXPECT_EQ(sources[29].value, "qm-clip:29");
    EXPECT_EQ(sources[30].value, "https://img.example.com/30.png");
    EXPECT_NE(copied.html->find(R"(src="qm-clip:0" data-qm-src="https://img.example.com/0.png")"), std::string::npos);
}

TEST(ClipImages, RewritesEachKindOfSource)
{
    const std::string png = vault_core::base64_bytes::encode(std::vector<std::uint8_t>{1, 2});
    const std::string html = "<img src=\"qm-clip:0\">"
                             "<img src=\"data:image/png;base64," +
        png +
        "\">"
        "<img src=\"data:image/png;base64,!!\">"
        "<img src=\"https://img.example.com/fail.png\">"
        "<img src=\"https://img.example.com/same.png\"><img src=\"https://img.example.com/same.png\">"
        "<IMG SRC='https://img.example.com/q.png?a=1&amp;b=\"2\"'>"
        "<img src=\"http://192.168.1.1/router.png\"><img src=\"not a url\">";
    FakeFetcher fake;
    fake.failing = {"https://img.example.com/fail.png"};
    RichClip clip{"text", {{"one.png", "image/png", {9}}, {"two.png", "image/png", {9}}}, html};
    RichClip copied = copy_images(std::move(clip), fake.fetcher());

    EXPECT_EQ(fake.asked,
        (std::vector<std::string>{"https://img.example.com/fail.png", "https://img.example.com/same.png",
            "https://img.example.com/same.png", "https://img.example.com/q.png?a=1&b=\"2\""}))
        << "a repeated address is fetched twice; private and malformed ones never";
    const std::string expected =
        "<img src=\"qm-clip:0\">"
        "<img src=\"qm-clip:2\">"
        "<img src=\"\">"
        "<img src=\"https://img.example.com/fail.png\">"
        "<img src=\"qm-clip:3\" data-qm-src=\"https://img.example.com/same.png\">"
        "<img src=\"qm-clip:4\" data-qm-src=\"https://img.example.com/same.png\">"
        "<IMG src=\"qm-clip:5\" data-qm-src=\"https://img.example.com/q.png?a=1&amp;b=&quot;2&quot;\">"
        "<img src=\"http://192.168.1.1/router.png\"><img src=\"not a url\">";
    EXPECT_EQ(*copied.html, expected);
    ASSERT_EQ(copied.images.size(), 6u);
    EXPECT_EQ(copied.images[2].name, "image.png");
    EXPECT_EQ(copied.images[2].data, (std::vector<std::uint8_t>{1, 2}));

    RichClip plain{"only text", {}, std::nullopt};
    EXPECT_FALSE(copy_images(plain, fake.fetcher()).html);
}

// A download that throws, as it starts or as it ends, leaves its source as it was, like a failed one; the log
// says what was thrown (and never the address).
TEST(ClipImages, ADownloadThatThrowsKeepsItsSourceAndLogsTheCause)
{
    const std::string html =
        "<img src=\"https://img.example.com/start.png\"><img src=\"https://img.example.com/end.png\">"
        "<img src=\"https://img.example.com/fine.png\">";
    const Fetcher fetcher = [](const http_bridge::ParsedUrl& url) -> std::future<std::optional<ClipImage>> {
        const std::string text = url.serialized();
        if (text.ends_with("start.png"))
            throw std::runtime_error("no thread to start on");
        return std::async(std::launch::deferred, [text]() -> std::optional<ClipImage> {
            if (text.ends_with("end.png"))
                throw 7;
            return ClipImage{"got.png", "image/png", {1}};
        });
    };
    ::testing::internal::CaptureStderr();
    RichClip copied = copy_images(RichClip{"text", {}, html}, fetcher);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(*copied.html,
        "<img src=\"https://img.example.com/start.png\"><img src=\"https://img.example.com/end.png\">"
        "<img src=\"qm-clip:0\" data-qm-src=\"https://img.example.com/fine.png\">");
    EXPECT_EQ(copied.images.size(), 1u);
    EXPECT_NE(log.find("[capture] an image download could not start: no thread to start on"), std::string::npos) << log;
    EXPECT_NE(log.find("[capture] an image download failed: unknown exception"), std::string::npos) << log;
    EXPECT_EQ(log.find("img.example.com"), std::string::npos) << log;
}

} // namespace
