/*
 * Sends the native client's ranged requests to a real loopback HTTPS server and checks the headers
 * it sends, the cookies it shares with the bridge's jar, and its handling of redirects, whole-file
 * answers and failed connections. One server serves the whole suite, while the jar, the client and
 * the temporary directory are new for each test. Some tests call get_range directly; others go
 * through handle_request with a registered session, to see what status the page gets and what is
 * logged.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http-bridge/tests/test_server.hpp"
#include "modules/video/media_handler.hpp"
#include "modules/video/native_video.hpp"
#include "modules/video/tests/video_fixture.hpp"
#include "modules/video/video_http_client.hpp"
#include "shell/core/tests/test_support.hpp"

// The chunk client against the loopback HTTPS server of the HTTP bridge's tests.
namespace {

using namespace std::chrono_literals;
using native_video::NativeVideoHttpClient;
using nlohmann::json;
namespace fixture = video_fixture;

class VideoHttpClient : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        auto started = http_bridge::testing::TestServer::start();
        // A failed assertion here only leaves this function, with server still null; SetUp checks
        // for that before each test uses it.
        ASSERT_TRUE(started.has_value()) << started.error().message;
        server = std::move(*started);
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        ASSERT_NE(server, nullptr);
        jar = http_bridge::CookieJar::open(dir.path() / ".cookies", {});
        // The test server's certificate comes from its own authority, so the client has to be
        // given that authority to connect at all.
        auto ca = http_bridge::ExtraCertificates::load(server->ca_file);
        ASSERT_TRUE(ca) << ca.error().message;
        extra_ca = std::move(*ca);
        // The client and the test hold the same jar, so cookies stored by one are seen by the
        // other.
        auto built = NativeVideoHttpClient::create({jar, extra_ca, 5s});
        ASSERT_TRUE(built) << built.error().message;
        client = std::move(*built);
    }

    static http_bridge::ParsedUrl address(const std::string& url)
    {
        auto parsed = http_bridge::ParsedUrl::parse(url);
        EXPECT_TRUE(parsed) << url;
        return std::move(*parsed);
    }

    // Gives 0 for a path the server has not counted yet and -1 if the statistics cannot be read.
    // The counts run on across tests, so compare a value from before with one from after.
    int hits(const std::string& path) const
    {
        auto stats = server->get(server->https_base() + "/stats");
        return stats ? json::parse(*stats).at("hits").value(path, 0) : -1;
    }

    // Serves the stored ciphertext of `plain` from a file the server answers whole, with 200, whatever the Range.
    std::string whole_file_url(const fixture::Bytes& cipher) const
    {
        // The name is fixed, so a second call in the same test overwrites the first file. Finish
        // with one URL before asking for the next.
        const auto path = dir.path() / "cipher.bin";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its URL is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(cipher.data()), static_cast<std::streamsize>(cipher.size()));
        return server->https_base() + "/file?path=" + path.string();
    }

    static inline std::unique_ptr<http_bridge::testing::TestServer> server;
    shell::testing::TempDir dir;
    std::shared_ptr<http_bridge::CookieJar> jar;
    std::shared_ptr<const http_bridge::ExtraCertificates> extra_ca;
    std::shared_ptr<NativeVideoHttpClient> client;
};

TEST_F(VideoHttpClient, SendsExactlyTheRangeTheEncodingAndTheJarsCookies)
{
    const std::string base = server->https_base();
    jar->store_response_cookies(std::vector<std::string>{"session=abc; Secure; HttpOnly; Path=/"}, address(base + "/"));

    // The range of a full first chunk with its tag: 65,536 + 16 bytes, the last of which is number
    // 65,551.
    auto answer = client->get_range(address(base + "/echo"), "bytes=0-65551");
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, 200);
    const json echo = json::parse(answer->body.begin(), answer->body.end());
    EXPECT_EQ(echo.at("method"), "GET");
    // Names and values alternate in the order sent. The whole list is compared, so a header added
    // by the HTTP library would fail the test.
    EXPECT_EQ(echo.at("headers"),
        json::array({"Host", "127.0.0.1:" + std::to_string(server->https_port), "Range", "bytes=0-65551",
            "Accept-Encoding", "identity", "Cookie", "session=abc"}));

    // Cookies an answer sets land in the bridge's jar, and go with the next request.
    auto set = client->get_range(address(base + "/set-cookie?c=refreshed%3D1%3B%20Path%3D%2F"), "bytes=0-1");
    ASSERT_TRUE(set) << set.error().message;
    auto cookie = jar->cookie_header(address(base + "/echo"));
    ASSERT_TRUE(cookie);
    EXPECT_EQ(*cookie, "session=abc; refreshed=1");
    auto again = client->get_range(address(base + "/echo"), "bytes=1-2");
    ASSERT_TRUE(again);
    EXPECT_NE(std::string(again->body.begin(), again->body.end()).find("session=abc; refreshed=1"), std::string::npos);
}

TEST_F(VideoHttpClient, RedirectIsNeverFollowedAndAnswers502)
{
    const std::string base = server->https_base();
    // Taken first because other tests also ask for /echo on the shared server.
    const int echo_hits = hits("/echo");
    const auto session = fixture::session_for(base + "/redirect?to=/echo", 65536, 1000);
    native_video::NativeVideoSessions sessions;
    sessions.insert(session);
    ::testing::internal::CaptureStderr();
    const auto response = native_video::handle_request(
        sessions, *client, shell::MediaRequest{"/__media/play/" + session->token + "/video.webm", {}});
    // The complete output is compared: one line, with the upstream status in it, while the page
    // only learns 502.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
        "[native_video] read_plaintext_window failed: cipher fetch failed: status 302 Found\n");
    EXPECT_EQ(response.status, 502);
    EXPECT_EQ(hits("/echo"), echo_hits) << "the redirect's target was never asked";
}

TEST_F(VideoHttpClient, WholeFileAnswerPassesOnlyForASingleChunk)
{
    native_video::NativeVideoSessions sessions;
    const auto get = [&](const std::shared_ptr<native_video::VideoSession>& session) {
        sessions.insert(session);
        return native_video::handle_request(sessions, *client,
            shell::MediaRequest{"/__media/play/" + session->token + "/video.webm", {{"Range", "bytes=0-"}}});
    };

    // Three chunks make 132,072 + 3 * 16 = 132,120 bytes, but the first chunk's request expects
    // 65,536 + 16 = 65,552. The answer fails on its size, not on its status of 200.
    const auto large = fixture::encrypt_file(fixture::plaintext(132072), 65536);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(get(fixture::session_for(whole_file_url(large), 65536, 132072)).status, 502);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
        "[native_video] read_plaintext_window failed: cipher fetch size mismatch: got 132120 expected 65552\n");

    // One chunk of 1,000 + 16 bytes is the whole file, so the server's 200 carries exactly the
    // bytes asked for. The page still gets 206, since it sent a Range.
    const auto small_plain = fixture::plaintext(1000);
    const auto small =
        get(fixture::session_for(whole_file_url(fixture::encrypt_file(small_plain, 65536)), 65536, small_plain.size()));
    EXPECT_EQ(small.status, 206);
    EXPECT_EQ(fixture::Bytes(small.body.bytes().begin(), small.body.bytes().end()), small_plain);
}

TEST_F(VideoHttpClient, TransportFailuresAreTheClientsOwnText)
{
    // A client of its own with a limit of one second, so the test does not wait out the fixture's
    // five.
    auto built = NativeVideoHttpClient::create({jar, extra_ca, 1s});
    ASSERT_TRUE(built);
    const auto silent = address("https://127.0.0.1:" + std::to_string(server->silent_port) + "/x");
    auto timed_out = (*built)->get_range(silent, "bytes=0-1");
    ASSERT_FALSE(timed_out);
    EXPECT_NE(timed_out.error().message.find("timed out"), std::string::npos) << timed_out.error().message;

    // Same jar and same server as the fixture's client, only without the extra authority, so the
    // refusal can only come from the certificate check.
    auto untrusting = NativeVideoHttpClient::create({jar, nullptr, 5s});
    ASSERT_TRUE(untrusting);
    auto refused = (*untrusting)->get_range(address(server->https_base() + "/echo"), "bytes=0-1");
    ASSERT_FALSE(refused) << "the test authority is trusted only when given";
    EXPECT_FALSE(refused.error().message.empty());
}

} // namespace
