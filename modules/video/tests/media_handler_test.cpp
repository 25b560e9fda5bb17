/*
 * Checks the media path from the Range header to the bytes sent, with stored ciphertext served
 * from memory. The first tests take the steps alone: parsing a range, limiting it to a window,
 * decrypting a chunk and caching it. The later ones send whole requests through handle_request and
 * compare status, headers and body. Two records show what happened underneath: the fetcher's list
 * of requested ranges tells which chunks were fetched, and the cache's recency list, least
 * recently used first, tells which were kept and touched.
 */
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "modules/video/media_handler.hpp"
#include "modules/video/native_video.hpp"
#include "modules/video/tests/video_fixture.hpp"

namespace {

using native_video::NativeVideoSessions;
using native_video::PartialRange;
using native_video::PlainRange;
using native_video::PlainWindow;
using native_video::UnsatisfiableRange;
using native_video::WholeRange;
using shell::MediaRequest;
using shell::MediaResponse;
namespace fixture = video_fixture;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Gives the three outcomes of the parser one text form, so a table can hold them and a failure
// prints readably. Both ends of a partial range are inclusive.
std::string describe(const PlainRange& range)
{
    if (std::holds_alternative<WholeRange>(range))
        return "whole";
    if (std::holds_alternative<UnsatisfiableRange>(range))
        return "unsatisfiable";
    const auto& partial = std::get<PartialRange>(range);
    return std::to_string(partial.start) + "-" + std::to_string(partial.end);
}

TEST(PlainRange, EveryFormOnAThousandBytes)
{
    // A header that cannot be parsed counts as no Range and gives the whole file, while a start at
    // or past the size, or an end before the start, is unsatisfiable. A suffix counts from the
    // end: -500 of 1000 bytes starts at 1000 - 500 = 500, and one longer than the file starts at
    // 0. An end past the file is cut to 999.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "whole"},
        {"bytes=-500", "500-999"},
        {"bytes=-5000", "0-999"},
        {"bytes=-0", "whole"},
        {"bytes=-", "whole"},
        {"bytes=1000-", "unsatisfiable"},
        {"bytes=1000-abc", "unsatisfiable"}, // the start is judged before the end is read
        {"bytes=10-5", "unsatisfiable"},
        {"bytes=5-5", "5-5"},
        {"bytes=0-99999999999", "0-999"},
        {"bytes=0-", "0-999"},
        {"bytes=+5-+9", "5-9"},
        {"bytes=-+10", "990-999"},
        {"bytes=0-1,5-9", "whole"},
        {"Bytes=0-1", "whole"},
        {"bytes= 0-1", "whole"},
        {"bytes=0 -1", "whole"},
        {"bytes=abc-", "whole"},
        {"bytes=5-abc", "whole"},
        {"bytes=5", "whole"},
        {"bytes=++5-", "whole"},
        {"bytes=+-5", "whole"},
        {"bytes=18446744073709551616-", "whole"}, // does not fit 64 bits
        {"bytes=0-18446744073709551615", "0-999"},
        {"items=0-1", "whole"},
    };
    for (const auto& [header, expected] : cases) {
        SCOPED_TRACE(header.value_or("(none)"));
        // The view points into the case's own string, which outlives the call.
        const auto view = header ? std::optional<std::string_view>(*header) : std::nullopt;
        EXPECT_EQ(describe(native_video::parse_plain_range(view, 1000)), expected);
    }
    // In a file of one byte the first and last offsets are both 0, so an open range and a suffix
    // of one meet there.
    EXPECT_EQ(describe(native_video::parse_plain_range("bytes=0-", 1)), "0-0");
    EXPECT_EQ(describe(native_video::parse_plain_range("bytes=-1", 1)), "0-0");
}

TEST(PlainRange, WindowIsAtMostTwoChunks)
{
    constexpr std::uint64_t cs = 65536;
    struct Case {
        std::string name;
        PlainRange range;
        std::uint64_t size;
        PlainWindow expected;
    };
    // The last field of a window tells whether the answer is partial. It is false only for a
    // request without a Range whose file fits the window; an explicit range stays partial even
    // when it covers all 1000 bytes. From offset 1000 the cap gives an end of 1000 + 131072 - 1 =
    // 132071.
    const std::vector<Case> cases = {
        {"no Range, fits two chunks", WholeRange{}, 2 * cs, {0, 2 * cs - 1, false}},
        {"no Range, larger", WholeRange{}, 2 * cs + 1, {0, 2 * cs - 1, true}},
        {"0- on a small video", PartialRange{0, 999}, 1000, {0, 999, true}},
        {"from the middle of a chunk", PartialRange{1000, 10 * cs}, 10 * cs + 1, {1000, 1000 + 2 * cs - 1, true}},
        {"a short range", PartialRange{5, 5}, 1000, {5, 5, true}},
        // Near 2^64 the window's end must not wrap below its start.
        {"near 2^64", PartialRange{~0ULL - 10, ~0ULL - 1}, ~0ULL, {~0ULL - 10, ~0ULL - 1, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(native_video::plan_window(c.range, cs, c.size), c.expected);
    }
}

// The known-answer vectors: chunks of 16 bytes of a 40-byte file whose IV counter wraps at the third chunk.
TEST(DecryptChunk, KnownAnswerVectorsAndTheirFailures)
{
    // Chunks of 16 bytes are below min_chunk_size, so build_session would refuse this layout; the
    // decryption itself has no such limit. The 40 bytes split into 16, 16 and 8.
    const auto session = fixture::session_for(fixture::download_url(), 16, 40);
    // Each vector is the ciphertext followed by a 16-byte tag, so they are 32, 32 and 24 bytes
    // long.
    const std::vector<std::string> vectors = {
        "bcfac6777340008b17d5af8cab5feefd17de6004c1be7dd9a68204bc174934b7",
        "330b47a686d2a6ba026000768184527540ca84973c9098244020114a0449648d",
        "de78cc8b75175402521503006fb4fb4feb20bed36536b510",
    };
    const auto plain = fixture::plaintext(40);
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        SCOPED_TRACE(i);
        auto opened = native_video::decrypt_chunk(fixture::unhex(vectors[i]), *session, i);
        ASSERT_TRUE(opened) << opened.error().message;
        // The opened size sets the end of the comparison: the third chunk starts at 32 and holds 8
        // bytes, ending at 40.
        const auto first = plain.begin() + static_cast<std::ptrdiff_t>(i * 16);
        EXPECT_EQ(fixture::Bytes(opened->bytes().begin(), opened->bytes().end()),
            fixture::Bytes(first, first + static_cast<std::ptrdiff_t>(opened->size())));
    }
    // The request tests below store what this writer produces, so it is held to the same vectors
    // first.
    EXPECT_EQ(fixture::hex(fixture::encrypt_file(plain, 16)), vectors[0] + vectors[1] + vectors[2])
        << "the test's writer agrees with the vectors";

    auto flipped = fixture::unhex(vectors[1]);
    flipped[3] ^= 0x01;
    // Same key, IV and layout, with only the letter case of the id changed. The tag no longer
    // matches because the id is authenticated with the chunk, which is why build_session
    // lower-cases it.
    const auto upper = fixture::session_for(fixture::download_url(), 16, 40, "2B7E5C1A-0D4F-4E8B-9C6A-5F3E2D1C0B9A");
    struct Failure {
        std::string name;
        fixture::Bytes cipher;
        const native_video::VideoSession* session;
        std::uint64_t index;
        std::string text;
    };
    // Fifteen bytes cannot even hold a tag, and 2^32 is the first index that does not fit 32 bits;
    // both are refused with their own text instead of as failed authentication. A chunk moved to
    // another index fails because its place is authenticated too.
    const std::vector<Failure> failures = {
        {"a flipped byte", flipped, session.get(), 1, "chunk authentication failed"},
        {"the id in upper case", fixture::unhex(vectors[0]), upper.get(), 0, "chunk authentication failed"},
        {"another chunk's place", fixture::unhex(vectors[0]), session.get(), 1, "chunk authentication failed"},
        {"fifteen bytes", fixture::Bytes(15), session.get(), 0, "ciphertext too short"},
        {"index 2^32", fixture::unhex(vectors[0]), session.get(), 1ULL << 32, "chunk index out of range"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        auto opened = native_video::decrypt_chunk(f.cipher, *f.session, f.index);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message, f.text);
    }
}

TEST(ChunkCache, KeepsTheFourMostRecentlyUsed)
{
    native_video::ChunkCache cache;
    // Three bytes of one value, so the first byte tells which put a cached chunk came from.
    const auto chunk = [](std::uint8_t value) { return native_video::copy_wiped(fixture::Bytes(3, value)); };
    for (std::uint8_t i = 0; i < 4; ++i)
        cache.put(i, chunk(i));
    // The order goes from 0, 1, 2, 3 to 1, 2, 3, 0, which leaves 1 as the next to be evicted.
    ASSERT_TRUE(cache.get(0)); // 0 becomes the most recent
    cache.put(4, chunk(4)); // evicts 1
    EXPECT_EQ(cache.recency(), (std::vector<std::uint64_t>{2, 3, 0, 4}));
    EXPECT_FALSE(cache.get(1));
    // Replacing a chunk does not count as a use: 2 stays at the front of the order until the get
    // below moves it to the end.
    cache.put(2, chunk(9)); // replaced in place
    EXPECT_EQ(cache.recency(), (std::vector<std::uint64_t>{2, 3, 0, 4}));
    auto replaced = cache.get(2);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->bytes()[0], 9);
    EXPECT_EQ(cache.recency(), (std::vector<std::uint64_t>{3, 0, 4, 2}));
}

// The 132,072-byte fixture in chunks of 64 KiB (132,120 bytes stored), registered and served from memory.
class MediaRequests : public ::testing::Test {
protected:
    static constexpr std::uint64_t cs = 65536;
    // Two full chunks and 1,000 bytes more: 2 x 65536 + 1000. With a tag of 16 bytes for each of
    // the three chunks, 132120 bytes are stored.
    static constexpr std::uint64_t size = 132072;

    void SetUp() override
    {
        ASSERT_EQ(fetcher.stored.size(), 132120u);
        // Pins the stored bytes, so a change in the fixture's writer fails here and not in the
        // tests that build on it.
        ASSERT_EQ(
            fixture::sha256_hex(fetcher.stored), "2494f811539c5516246b14208759d92fb5f7d4064f593a169c86e48f662ef704");
        sessions.insert(session);
    }

    // An empty path means the fixture's own session, so a test that has reset session must pass a
    // path. The Accept header goes first so that Range has to be found among others.
    MediaResponse get(std::optional<std::string> range, std::string path = "")
    {
        MediaRequest request{path.empty() ? "/__media/play/" + session->token + "/video.webm" : path, {}};
        request.headers.emplace_back("Accept", "*/*");
        if (range)
            request.headers.emplace_back("Range", *range);
        return native_video::handle_request(sessions, fetcher, request);
    }

    // Both ends are inclusive, as in Content-Range, hence the 1 added to the end iterator.
    fixture::Bytes slice(std::uint64_t first, std::uint64_t last) const
    {
        return fixture::Bytes(
            plain.begin() + static_cast<std::ptrdiff_t>(first), plain.begin() + static_cast<std::ptrdiff_t>(last + 1));
    }

    static fixture::Bytes body_of(const MediaResponse& response)
    {
        return fixture::Bytes(response.body.bytes().begin(), response.body.bytes().end());
    }

    // Must stay above fetcher, whose initializer encrypts it: members are initialized in the order
    // they are declared.
    const fixture::Bytes plain = fixture::plaintext(size);
    fixture::MemoryFetcher fetcher{fixture::encrypt_file(plain, cs)};
    std::shared_ptr<native_video::VideoSession> session = fixture::session_for(fixture::download_url(), cs, size);
    NativeVideoSessions sessions;
};

TEST_F(MediaRequests, WindowFromTheMiddleOfAChunkFetchesThreeChunksForExactlyTwoChunksOfBytes)
{
    // The window runs from 1000 to 1000 + 131072 - 1 = 132071, which is also the file's last byte.
    // It starts inside chunk 0 and ends inside chunk 2, so three chunks are needed for two chunks'
    // worth of bytes.
    const MediaResponse response = get("bytes=1000-");
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.headers,
        (Headers{{"Content-Type", "video/webm"}, {"Accept-Ranges", "bytes"}, {"Cache-Control", "no-store"},
            {"Content-Length", "131072"}, {"Content-Range", "bytes 1000-132071/132072"}}));
    EXPECT_EQ(response.body.size(), 2 * cs);
    EXPECT_EQ(body_of(response), slice(1000, 132071));
    // The last chunk holds 1,000 bytes: it is asked for with exactly those and its tag.
    EXPECT_EQ(fetcher.ranges, (std::vector<std::string>{"bytes=0-65551", "bytes=65552-131103", "bytes=131104-132119"}));
    EXPECT_EQ(session->cache.recency(), (std::vector<std::uint64_t>{0, 1, 2}));

    // Served again from the cache, without a fetch.
    const MediaResponse again = get("bytes=70000-70009");
    EXPECT_EQ(again.status, 206);
    EXPECT_EQ(body_of(again), slice(70000, 70009));
    EXPECT_EQ(fetcher.ranges.size(), 3u);
    // Offset 70000 lies in chunk 1 (70000 / 65536 = 1), so the cache hit moves 1 behind 2.
    EXPECT_EQ(session->cache.recency(), (std::vector<std::uint64_t>{0, 2, 1}));
}

TEST_F(MediaRequests, AnswersWithoutARange)
{
    // The file is 1,000 bytes longer than two chunks, so even a request without a Range gets a
    // partial answer, ending at 131071.
    const MediaResponse large = get(std::nullopt);
    EXPECT_EQ(large.status, 206);
    EXPECT_EQ(large.headers.back(), (std::pair<std::string, std::string>{"Content-Range", "bytes 0-131071/132072"}));
    EXPECT_EQ(body_of(large), slice(0, 131071));

    // A video of one chunk: 200 and no Content-Range; a service answering 200 with the whole file is fine here.
    const auto small_plain = fixture::plaintext(1000);
    fixture::MemoryFetcher small_fetcher(fixture::encrypt_file(small_plain, cs));
    // The whole stored file is 1016 bytes, exactly what the request for its single chunk expects,
    // so ignoring the Range does no harm.
    small_fetcher.status = 200;
    small_fetcher.whole_file_on_error = true;
    const auto small =
        fixture::session_for(fixture::download_url(), cs, 1000, std::string(fixture::attachment_id), "video/mp4");
    sessions.insert(small);
    const MediaResponse whole = native_video::handle_request(
        sessions, small_fetcher, MediaRequest{"/__media/play/" + small->token + "/video.mp4", {}});
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.headers,
        (Headers{{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}, {"Cache-Control", "no-store"},
            {"Content-Length", "1000"}}));
    EXPECT_EQ(body_of(whole), small_plain);

    // The header name is written in lower case here and is still recognized. Asking for a range
    // gives 206 even though the body is the whole video.
    const MediaResponse from_zero = native_video::handle_request(
        sessions, small_fetcher, MediaRequest{"/__media/play/" + small->token + "/video.mp4", {{"range", "bytes=0-"}}});
    EXPECT_EQ(from_zero.status, 206);
    EXPECT_EQ(from_zero.headers.back().second, "bytes 0-999/1000");
}

TEST_F(MediaRequests, UnusableRangesAndUnknownAddresses)
{
    // The last valid offset is 132071, so this is the first start past the end.
    const MediaResponse refused = get("bytes=132072-");
    EXPECT_EQ(refused.status, 416);
    EXPECT_EQ(refused.headers, (Headers{{"Content-Range", "bytes */132072"}, {"Cache-Control", "no-store"}}));
    EXPECT_EQ(refused.body.size(), 0u);

    // A Range with a byte outside visible ASCII counts as none.
    EXPECT_EQ(get("bytes=5-9\x01").status, 206);
    // Without the control byte this would be the range 5 to 9; the answer is the first window
    // instead.
    EXPECT_EQ(get("bytes=5-9\x01").headers.back().second, "bytes 0-131071/132072");

    std::string upper = session->token;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<std::string> not_found = {
        "/__media/Play/" + session->token + "/video.webm",
        "/__media/play",
        "/__media/play///",
        "/__media/play/" + upper + "/video.webm",
        "/__media/play/00000000-0000-4000-8000-000000000000/video.webm",
        "/__media/" + session->token + "/video.webm",
        "/elsewhere/play/" + session->token,
    };
    // The requests above have already fetched chunks, so the count is noted here and must be
    // unchanged after the loop: an address that finds no session never reaches the fetcher.
    const std::size_t fetched = fetcher.ranges.size();
    for (const std::string& path : not_found) {
        SCOPED_TRACE(path);
        const MediaResponse response = get("bytes=0-1", path);
        EXPECT_EQ(response.status, 404);
        EXPECT_EQ(response.headers, (Headers{{"Cache-Control", "no-store"}}));
    }
    EXPECT_EQ(fetcher.ranges.size(), fetched);

    // The query is cut from the token, and no file name is needed after it.
    const MediaResponse found = get("bytes=0-1", "/__media/play///" + session->token + "?q=1");
    EXPECT_EQ(found.status, 206) << "leading slashes before the token are skipped";
    EXPECT_EQ(native_video::token_from_uri("/__media/play/" + session->token + "/video.webm"), session->token);
}

TEST_F(MediaRequests, ChunkFailuresAnswer502AndLogWithoutTheToken)
{
    // A stored chunk takes 65536 + 16 = 65552 bytes, so the second one starts at that offset.
    fetcher.stored[65552 + 7] ^= 0x20; // a byte of the second chunk
    ::testing::internal::CaptureStderr();
    // The range needs chunks 0 and 1. Chunk 0 opens and is cached, yet the failure of chunk 1
    // turns the whole answer into a 502 with none of its bytes.
    const MediaResponse tampered = get("bytes=0-70000");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(tampered.status, 502);
    EXPECT_EQ(tampered.headers, (Headers{{"Cache-Control", "no-store"}}));
    EXPECT_EQ(log, "[native_video] read_plaintext_window failed: chunk authentication failed\n");
    EXPECT_EQ(log.find(session->token), std::string::npos);
    EXPECT_EQ(session->cache.recency(), (std::vector<std::uint64_t>{0})) << "the failed chunk is not cached";

    struct Case {
        int status;
        bool whole_file;
        std::string text;
    };
    // Offset 132000 lies in chunk 2, which is not cached, and as failures are not cached either,
    // each case reaches the fetcher again. The expected 1016 bytes are the last chunk's 1,000 and
    // its tag.
    const std::vector<Case> cases = {
        {302, false, "cipher fetch failed: status 302 Found"},
        {401, false, "cipher fetch failed: status 401 Unauthorized"},
        {404, false, "cipher fetch failed: status 404 Not Found"},
        // A service that ignores the Range and sends the whole file of several chunks.
        {200, true, "cipher fetch size mismatch: got 132120 expected 1016"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        fetcher.status = c.status;
        fetcher.whole_file_on_error = c.whole_file;
        ::testing::internal::CaptureStderr();
        const MediaResponse failed = get("bytes=132000-");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(native_video::log_prefix) + c.text + "\n");
        EXPECT_EQ(failed.status, 502);
    }
}

TEST_F(MediaRequests, UnregisteredWhileServingTheRequestCompletesAndTheNextGets404)
{
    const std::string token = session->token;
    // Removes the session in the middle of the request, after it was looked up, as when the page
    // unregisters a video that is still playing.
    fetcher.before_answer = [&] { sessions.remove(token); };
    // Watches the session without keeping it alive. The token was copied above because session is
    // null from the reset on.
    std::weak_ptr<native_video::VideoSession> watched = session;
    session.reset(); // only the registry and the request hold it now
    const MediaResponse served = get("bytes=100-199", "/__media/play/" + token + "/video.webm");
    EXPECT_EQ(served.status, 206);
    EXPECT_EQ(body_of(served), slice(100, 199));
    // With the registry's reference gone during the fetch, the request held the last one, and the
    // response keeps none.
    EXPECT_TRUE(watched.expired()) << "the session went with the request that held it last";
    EXPECT_EQ(get("bytes=100-199", "/__media/play/" + token + "/video.webm").status, 404);
}

TEST(MediaRequestsLru, ReadingFiveChunksEvictsTheLeastRecentlyUsed)
{
    constexpr std::uint64_t cs = 65536;
    const auto plain = fixture::plaintext(5 * cs);
    fixture::MemoryFetcher fetcher(fixture::encrypt_file(plain, cs));
    const auto session = fixture::session_for(fixture::download_url(), cs, plain.size());
    NativeVideoSessions sessions;
    sessions.insert(session);
    // Ten bytes from the start of a chunk, so one read touches exactly one chunk.
    const auto read = [&](std::uint64_t chunk) {
        const std::string range = "bytes=" + std::to_string(chunk * cs) + "-" + std::to_string(chunk * cs + 9);
        return native_video::handle_request(
            sessions, fetcher, MediaRequest{"/__media/play/" + session->token + "/video.webm", {{"Range", range}}});
    };
    // The second read of 0 is a hit and makes 1 the oldest, so loading 4 evicts 1 and leaves 2, 3,
    // 0, 4. Without that hit 0 would have gone.
    for (std::uint64_t chunk : {0, 1, 2, 3, 0, 4})
        ASSERT_EQ(read(chunk).status, 206);
    EXPECT_EQ(fetcher.ranges.size(), 5u) << "chunk 0 came from the cache the second time";
    EXPECT_EQ(session->cache.recency(), (std::vector<std::uint64_t>{2, 3, 0, 4}));
    ASSERT_EQ(read(1).status, 206);
    EXPECT_EQ(fetcher.ranges.size(), 6u) << "chunk 1 had been evicted";
}

} // namespace
