/*
 * Sends the arguments of a page through read_register_options and then build_session, and compares
 * the outcome with exact error texts. The table tests start from one accepted set of arguments and
 * let each row change it, so a refusal can be put down to the row's own change. The later tests go
 * through register_session, which puts the built session into a registry and hands back its token
 * and play URL; the token is then the key for get and remove. No fetcher or client is created
 * here: the encrypted file's address is only parsed and compared.
 */
#include <functional>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "modules/video/native_video.hpp"
#include "modules/video/tests/video_fixture.hpp"

namespace {

using native_video::NativeVideoSessions;
using native_video::RegisterOptions;
using nlohmann::json;
namespace fixture = video_fixture;

// The origin that register_session puts in front of the play URL it returns. It is separate from
// the service origin, which the ciphertext URL is checked against.
constexpr std::string_view app_origin = "quillmark-app://localhost";
// The fixture's attachment id with its letters in upper case. It separates checks that read the id
// as a UUID from checks that compare its text with the URL path.
const std::string upper_id = "2B7E5C1A-0D4F-4E8B-9C6A-5F3E2D1C0B9A";

// The arguments a page sends for the fixture's attachment: 132,072 bytes in chunks of 64 KiB.
json valid_options()
{
    // The values depend on one another: 132,072 = 2 * 65,536 + 1,000, hence three chunks, and the
    // URL path holds the same id text as attachmentId. A test that changes one of a pair has to
    // change the other too, unless the mismatch is what it tests.
    return json{{"attachmentId", fixture::attachment_id}, {"ciphertextUrl", fixture::download_url()},
        {"keyHex", fixture::hex(fixture::key())}, {"baseIvHex", fixture::hex(fixture::base_iv())}, {"chunkSize", 65536},
        {"plainSize", 132072}, {"totalChunks", 3}, {"mimeType", "video/webm"}};
}

// Runs both stages and returns the text of the first error, or an empty string once a session is
// built. The scope admits the fixture's service origin, so a URL on another host or port fails in
// the second stage.
std::string register_error(const json& arguments)
{
    auto options = native_video::read_register_options(arguments);
    if (!options)
        return options.error().message;
    const auto scope = fixture::service_scope();
    auto session = native_video::build_session(*options, &scope);
    return session ? "" : session.error().message;
}

TEST(VideoRegistration, ChecksRunInOrderWithTheirTexts)
{
    // One text covers several checks: this one answers a bad id, a size out of range and a bad
    // type. A row can therefore prove the order of two checks only where their texts differ.
    const std::string session = "invalid V2 video session";
    const std::string url = "invalid encrypted video URL";
    const std::string hex = "invalid hexadecimal input";
    const std::string layout = "invalid V2 video layout";
    // The inner lambda copies the text, because it runs in the loop at the end of the test, long
    // after this parameter is gone.
    const auto with_url = [](std::string text) { return [text](json& o) { o["ciphertextUrl"] = text; }; };
    // The accepted count is (plain - 1) / chunk + 1. For 131,072 bytes that is 131,071 / 65,536 +
    // 1 = 2, and one byte more gives 3. The rows with huge sizes pass the count that fits them, so
    // the layout cannot be what refuses them and only the size limit is left.
    const auto sizes = [](std::uint64_t chunk, std::uint64_t plain, std::uint64_t total) {
        return [=](json& o) {
            o["chunkSize"] = chunk;
            o["plainSize"] = plain;
            o["totalChunks"] = total;
        };
    };
    // The prefix video/ is compared with its letter case and may stand alone. The limit counts
    // bytes of the whole type: 6 for the prefix plus 194 make the 200 that still pass.
    const auto mime = [](std::string text) { return [text](json& o) { o["mimeType"] = text; }; };
    // Ends before the attachment id, so a row can append its own spelling of the id and the rest
    // of the path.
    const std::string base =
        std::string(fixture::service_origin) + "/api/nodes/" + std::string(fixture::node_id) + "/attachments/";
    struct Case {
        std::string name;
        std::function<void(json&)> change;
        std::string expected; // empty: accepted
    };
    const std::vector<Case> cases = {
        {"the fixture", [](json&) {}, ""},
        {"attachment id not a UUID", [](json& o) { o["attachmentId"] = "2b7e5c1a-0d4f"; }, session},
        {"a bad id comes before a bad URL",
            [](json& o) {
                // Both values are wrong and their checks have different texts, so getting the
                // session text shows that the id is looked at first.
                o["attachmentId"] = "nope";
                o["ciphertextUrl"] = "http://x";
            },
            session},
        {"upper-case id with the same text in the path",
            [&](json& o) {
                // Id and path change together here. Where only the path is in upper case the URL
                // is refused, so the path is held against the id as the page sent it, not against
                // its normalized form.
                o["attachmentId"] = upper_id;
                o["ciphertextUrl"] = base + upper_id + "/download";
            },
            ""},
        {"32 digits",
            [&](json& o) {
                // Other spellings of a UUID are accepted as well, here without dashes, below in
                // braces and as a URN, as long as the path repeats the same spelling.
                o["attachmentId"] = "2b7e5c1a0d4f4e8b9c6a5f3e2d1c0b9a";
                o["ciphertextUrl"] = base + "2b7e5c1a0d4f4e8b9c6a5f3e2d1c0b9a/download";
            },
            ""},
        {"braces",
            [&](json& o) {
                o["attachmentId"] = "{2b7e5c1a-0d4f-4e8b-9c6a-5f3e2d1c0b9a}";
                o["ciphertextUrl"] = base + "{2b7e5c1a-0d4f-4e8b-9c6a-5f3e2d1c0b9a}/download";
            },
            ""},
        {"URN form",
            [&](json& o) {
                o["attachmentId"] = "urn:uuid:2b7e5c1a-0d4f-4e8b-9c6a-5f3e2d1c0b9a";
                o["ciphertextUrl"] = base + "urn:uuid:2b7e5c1a-0d4f-4e8b-9c6a-5f3e2d1c0b9a/download";
            },
            ""},
        {"http",
            with_url(
                "http://notes.example/api/nodes/n/attachments/" + std::string(fixture::attachment_id) + "/download"),
            url},
        {"relative", with_url("/api/nodes/n/attachments/" + std::string(fixture::attachment_id) + "/download"), url},
        {"slash after download", with_url(fixture::download_url() + "/"), url},
        {"id in another letter case", with_url(base + upper_id + "/download"), url},
        {"no /api/nodes/",
            with_url(std::string(fixture::service_origin) + "/api/files/attachments/" +
                std::string(fixture::attachment_id) + "/download"),
            url},
        // The native client carries the service session: it goes only where the HTTP bridge may go.
        {"another host", with_url(fixture::download_url("https://elsewhere.example")), url},
        {"another port", with_url(fixture::download_url("https://notes.example:8443")), url},
        {"user information", with_url(fixture::download_url("https://user:pw@notes.example")), url},
        {"a query", with_url(fixture::download_url() + "?x=1"), url},
        {"an empty query", with_url(fixture::download_url() + "?"), url},
        {"a fragment", with_url(fixture::download_url() + "#f"), url},
        {"a backslash host trick",
            with_url("https://notes.example\\@elsewhere.example/api/nodes/n/attachments/" +
                std::string(fixture::attachment_id) + "/download"),
            url},
        {"key with an upper-case digit", [](json& o) { o["keyHex"] = "0A" + fixture::hex(fixture::key()).substr(2); },
            hex},
        {"key of 63 digits", [](json& o) { o["keyHex"] = fixture::hex(fixture::key()).substr(1); }, hex},
        {"base IV of 22 digits", [](json& o) { o["baseIvHex"] = fixture::hex(fixture::base_iv()).substr(2); }, hex},
        {"chunk size 65,535", sizes(65535, 1, 1), session},
        {"chunk size 65,536", sizes(65536, 1, 1), ""},
        {"chunk size 33,554,432", sizes(33554432, 1, 1), ""},
        {"chunk size 33,554,433", sizes(33554433, 1, 1), session},
        {"plain size 0", sizes(65536, 0, 1), session},
        {"total chunks 0", sizes(65536, 1, 0), session},
        {"one byte in one chunk", sizes(65536, 1, 1), ""},
        {"one byte in two chunks", sizes(65536, 1, 2), layout},
        {"131,072 bytes need 2", sizes(65536, 131072, 2), ""},
        {"131,072 bytes in 3", sizes(65536, 131072, 3), layout},
        {"131,073 bytes need 3", sizes(65536, 131073, 3), ""},
        {"131,073 bytes in 2", sizes(65536, 131073, 2), layout},
        // Above 2^53 - 1 no page number is exact and the offsets come near 2^64.
        {"plain size 2^53 - 1", sizes(33554432, (1ULL << 53) - 1, ((1ULL << 53) - 2) / 33554432 + 1), ""},
        {"plain size 2^53", sizes(33554432, 1ULL << 53, ((1ULL << 53) - 1) / 33554432 + 1), session},
        {"plain size 2^64 - 1", sizes(65536, ~0ULL, (~0ULL - 1) / 65536 + 1), session},
        {"a size check comes before the type check",
            [](json& o) {
                o["chunkSize"] = 1;
                o["mimeType"] = "text/plain";
            },
            session},
        {"type of exactly video/", mime("video/"), ""},
        {"type video", mime("video"), session},
        {"type Video/mp4", mime("Video/mp4"), session},
        {"type application/octet-stream", mime("application/octet-stream"), session},
        {"type of 200 bytes", mime("video/" + std::string(194, 'a')), ""},
        {"type of 201 bytes", mime("video/" + std::string(195, 'a')), session},
        {"type with a line feed", mime("video/mp4\n"), session},
        {"type with a C1 control", mime("video/mp4\u0085"), session},
        {"layout is checked last",
            [](json& o) {
                // The fixture's size needs 3 chunks, so 7 alone would give the layout text. The
                // session text shows that the type was refused before the layout was computed.
                o["totalChunks"] = 7;
                o["mimeType"] = "video";
            },
            session},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy for each row, so that no change reaches the next one.
        json options = valid_options();
        c.change(options);
        EXPECT_EQ(register_error(options), c.expected);
    }
}

// A missing field or a wrong JSON type gets a text that names the field, unlike the fixed texts
// for a bad value. Numbers are not converted: -1, 1.5 and the string "3" are all refused where an
// unsigned integer is wanted.
TEST(VideoRegistration, ArgumentsOfTheWrongShapeGetTheDispatchersError)
{
    const std::string prefix = "invalid args `options` for command `native_video_register`: ";
    const std::vector<std::pair<std::function<void(json&)>, std::string>> cases = {
        {[](json& o) { o.erase("mimeType"); }, "missing field `mimeType`"},
        {[](json& o) { o["keyHex"] = 5; }, "invalid type for `keyHex`: expected a string"},
        {[](json& o) { o["chunkSize"] = -1; }, "invalid value for `chunkSize`: expected an unsigned 64-bit integer"},
        {[](json& o) { o["plainSize"] = 1.5; }, "invalid value for `plainSize`: expected an unsigned 64-bit integer"},
        {[](json& o) { o["totalChunks"] = "3"; },
            "invalid value for `totalChunks`: expected an unsigned 64-bit integer"},
    };
    for (const auto& [change, why] : cases) {
        json options = valid_options();
        change(options);
        EXPECT_EQ(register_error(options), prefix + why);
    }
    json extra = valid_options();
    extra["other"] = true;
    EXPECT_EQ(register_error(extra), "") << "other keys are ignored";
}

// The same arguments pass with the fixture's scope, so the null pointer is the sole cause of the
// refusal. A missing scope must mean that nothing is allowed, not that everything is.
TEST(VideoRegistration, WithoutTheBridgesScopeNoAddressIsAdmitted)
{
    auto options = native_video::read_register_options(valid_options());
    ASSERT_TRUE(options);
    auto session = native_video::build_session(*options, nullptr);
    // Stops the test if a session was built, since the next line reads the error.
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message, "invalid encrypted video URL");
}

// The id is stored in lower case with dashes while the URL stays as sent. The difference matters
// because encrypt_file authenticates the id's text with each chunk: a session holding another
// spelling could not open chunks written for the lower-case id.
TEST(VideoRegistration, SessionHoldsTheDecodedRecordAndTheAddressAsChecked)
{
    json arguments = valid_options();
    arguments["attachmentId"] = upper_id;
    const std::string url = std::string(fixture::service_origin) + "/api/nodes/" + std::string(fixture::node_id) +
        "/attachments/" + upper_id + "/download";
    arguments["ciphertextUrl"] = url;
    auto options = native_video::read_register_options(arguments);
    ASSERT_TRUE(options);
    const auto scope = fixture::service_scope();
    auto session = native_video::build_session(*options, &scope);
    ASSERT_TRUE(session) << session.error().message;
    // The first star opens the result, the second the pointer to the session.
    const auto& s = **session;
    EXPECT_EQ(s.attachment_id, "2b7e5c1a-0d4f-4e8b-9c6a-5f3e2d1c0b9a");
    EXPECT_EQ(s.ciphertext_url, url);
    EXPECT_EQ(s.address.serialized(), url);
    EXPECT_EQ(fixture::hex(s.key.bytes()), fixture::hex(fixture::key()));
    EXPECT_EQ(fixture::hex(s.base_iv.bytes()), "a0a1a2a3a4a5a6a7fffffffe");
    EXPECT_EQ(s.layout.chunk_size, 65536u);
    EXPECT_EQ(s.layout.plain_size, 132072u);
    EXPECT_EQ(s.layout.total_chunks, 3u);
    EXPECT_TRUE(
        std::regex_match(s.token, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << s.token;
}

// QuickTime and M4V types become video/mp4 with their parameters kept; they are recognized in any
// letter case and with spaces around the name. Other types come back as written, so video/WebM
// keeps its capitals. The extension is webm for WebM and mp4 for the other types in the table,
// Matroska included.
TEST(VideoRegistration, PlaybackTypeAndExtension)
{
    struct Case {
        std::string registered;
        std::string playback;
        std::string extension;
    };
    const std::vector<Case> cases = {
        {"video/quicktime", "video/mp4", "mp4"},
        {"video/quicktime;codecs=hvc1", "video/mp4;codecs=hvc1", "mp4"},
        {" Video/QuickTime ; codecs=avc1", "video/mp4; codecs=avc1", "mp4"},
        {"video/x-m4v", "video/mp4", "mp4"},
        {"video/webm;codecs=vp9", "video/webm;codecs=vp9", "webm"},
        {"video/WebM", "video/WebM", "webm"},
        {"video/x-matroska", "video/x-matroska", "mp4"},
        {"video/mp4", "video/mp4", "mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registered);
        EXPECT_EQ(native_video::html_video_mime_type(c.registered), c.playback);
        EXPECT_EQ(native_video::playback_extension(c.registered), c.extension);
    }
    // The second half checks that registration itself applies both functions: a QuickTime type has
    // to show up as video.mp4 in the URL and as video/mp4 in the stored session.
    NativeVideoSessions sessions;
    const auto scope = fixture::service_scope();
    json arguments = valid_options();
    arguments["mimeType"] = "video/quicktime";
    auto options = native_video::read_register_options(arguments);
    ASSERT_TRUE(options);
    auto result = native_video::register_session(sessions, *options, &scope, app_origin);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->url, "quillmark-app://localhost/__media/play/" + result->token + "/video.mp4");
    EXPECT_EQ(sessions.get(result->token)->playback_mime_type, "video/mp4");
    EXPECT_EQ(native_video::to_json(*result).dump(),
        R"({"token":")" + result->token + R"(","url":")" + result->url + R"("})");
}

TEST(VideoSessions, RegistryKeepsIndependentSessionsAndSharesThemWithRequests)
{
    NativeVideoSessions sessions;
    const auto scope = fixture::service_scope();
    auto options = native_video::read_register_options(valid_options());
    ASSERT_TRUE(options);
    // Registering the same options twice must not reuse or replace a session: each call gets its
    // own token and its own object.
    auto first = native_video::register_session(sessions, *options, &scope, app_origin);
    auto second = native_video::register_session(sessions, *options, &scope, app_origin);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->token, second->token);
    EXPECT_EQ(first->url, "quillmark-app://localhost/__media/play/" + first->token + "/video.webm");
    EXPECT_NE(sessions.get(first->token), sessions.get(second->token));
    EXPECT_EQ(sessions.size(), 2u);

    std::string upper = first->token;
    // The cast to unsigned char comes first because std::toupper is undefined for negative values
    // other than EOF.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(sessions.get(upper), nullptr) << "tokens match byte for byte";

    // A shared pointer, so the session lives on after its removal. Removing must only drop the
    // registry's reference; wiping the key at that point would break a request that is still
    // decrypting.
    const auto held = sessions.get(first->token); // a request serving the session
    sessions.remove(first->token);
    // The second removal finds nothing and must do nothing, as must clearing an empty registry and
    // removing an unknown token below.
    sessions.remove(first->token);
    EXPECT_EQ(sessions.get(first->token), nullptr);
    EXPECT_EQ(fixture::hex(held->key.bytes()), fixture::hex(fixture::key())) << "the request's session is untouched";

    sessions.clear();
    EXPECT_EQ(sessions.size(), 0u);
    sessions.clear();
    sessions.remove("unknown");
}

TEST(VideoSessions, TokensAreDistinctVersionFourUuids)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string token = native_video::new_token();
        // Has to hold before the characters at 14 and 19 are read. In the 8-4-4-4-12 form these
        // are the first digits of the third and fourth groups, which carry the version and the
        // variant.
        ASSERT_EQ(token.size(), 36u);
        EXPECT_EQ(token[14], '4');
        EXPECT_NE(std::string("89ab").find(token[19]), std::string::npos);
        seen.insert(token);
    }
    // The set drops duplicates, so 200 entries mean that no token came twice.
    EXPECT_EQ(seen.size(), 200u);
}

// The second argument is the number of bytes wanted, so 3 asks for exactly six digits.
TEST(VideoRegistration, DecodeHexRefusesWhatThePageNeverWrites)
{
    auto decoded = native_video::decode_hex("00ff10", 3);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(fixture::hex(decoded->bytes()), "00ff10");
    // In turn: upper-case letters, one digit too few, one too many, a letter outside the range,
    // and a space. The last two are six characters long, so it is the character and not the length
    // that gets them refused.
    for (std::string_view bad : {"00FF10", "00ff1", "00ff100", "0gff10", "00 f10"}) {
        auto refused = native_video::decode_hex(bad, 3);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().message, "invalid hexadecimal input");
    }
}

} // namespace
