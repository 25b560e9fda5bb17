// Fuzz target for the media path's requests: the address's token, the Range header and the window served.
//
// Input: line 1 the request's path, line 2 its Range header ("-" for none), line 3 "small" for the one-chunk video
// (else the three-chunk one).
//
// Properties: the answer is 200, 206, 404 or 416 (the chunks are all there, so never 502); 404 and 416 carry no body
// and only their own headers; a served answer holds at most two chunks of plaintext, exactly the bytes its
// Content-Range names (the whole video for 200), with a Content-Length that matches.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "modules/video/media_handler.hpp"
#include "modules/video/native_video.hpp"
#include "modules/video/tests/video_fixture.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using fuzz::require;
namespace fixture = video_fixture;

// Two of these, 131072 bytes, are the most plaintext that one answer may carry.
constexpr std::uint64_t chunk_size = 65536;

// One video with its plaintext, the fetcher holding its encrypted form and the sessions that find
// it by token. The plaintext is kept so that a served body can be compared with it.
struct Video {
    fixture::Bytes plain;
    std::unique_ptr<fixture::MemoryFetcher> fetcher;
    native_video::NativeVideoSessions sessions;
};

// Both videos are built and encrypted on the first call and then shared by later inputs in the
// process, so whatever a run leaves in them is seen by the next.
Video& video(bool small)
{
    const auto make = [](std::uint64_t size, std::string token) {
        auto out = std::make_unique<Video>();
        out->plain = fixture::plaintext(size);
        out->fetcher = std::make_unique<fixture::MemoryFetcher>(fixture::encrypt_file(out->plain, chunk_size));
        auto template_session = fixture::session_for(fixture::download_url(), chunk_size, size);
        vault_core::SecretBytes key(template_session->key.size());
        // The new session takes its key and IV by move, so they are copied out of the template
        // session into buffers already sized to match.
        std::copy_n(template_session->key.data(), key.size(), key.data());
        vault_core::SecretBytes iv(template_session->base_iv.size());
        std::copy_n(template_session->base_iv.data(), iv.size(), iv.data());
        out->sessions.insert(std::make_shared<native_video::VideoSession>(std::move(token),
            template_session->attachment_id, template_session->ciphertext_url, template_session->address,
            std::move(key), std::move(iv), "video/webm", template_session->layout));
        return out;
    };
    static const auto small_video = make(1000, "00000000-0000-4000-8000-000000000001");
    // 132072 is 2 * 65536 + 1000: two full chunks and a short third, just too long for one answer.
    static const auto large_video = make(132072, "00000000-0000-4000-8000-000000000003");
    return small ? *small_video : *large_video;
}

// Names match exactly, case included. A missing header gives an empty string, which fails the
// comparisons and the Content-Range parse below.
std::string header(const shell::MediaResponse& response, std::string_view name)
{
    for (const auto& [key, value] : response.headers)
        if (key == name)
            return value;
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto fields = fuzz::split_fields(fuzz::as_text(data, size), 3);
    // The last field keeps its newlines, so "small" followed by a newline picks the large video.
    Video& target = video(fields[2] == "small");
    shell::MediaRequest request{std::string(fields[0]), {}};
    // A missing second line is an empty field, which sends an empty Range header; only "-" leaves
    // it out.
    if (fields[1] != "-")
        request.headers.emplace_back("Range", std::string(fields[1]));
    // The fetcher outlives the run, so old entries would count towards the limit of three below.
    target.fetcher->ranges.clear();
    const shell::MediaResponse response = native_video::handle_request(target.sessions, *target.fetcher, request);
    const std::uint64_t plain_size = target.plain.size();

    switch (response.status) {
    case 404:
        require(response.body.size() == 0 && response.headers.size() == 1, "a 404 is empty and only forbids caching");
        return 0;
    case 416:
        require(
            response.body.size() == 0 && header(response, "Content-Range") == "bytes */" + std::to_string(plain_size),
            "a 416 is empty and names the size");
        return 0;
    case 200:
    case 206:
        break;
    default:
        require(false, "the answer is 200, 206, 404 or 416");
    }
    require(response.body.size() >= 1 && response.body.size() <= 2 * chunk_size, "at most two chunks are served");
    require(header(response, "Content-Length") == std::to_string(response.body.size()), "the length is the body's");
    require(header(response, "Cache-Control") == "no-store", "an answer is never cached");
    // Two chunks' worth of bytes starting inside a chunk touches three: bytes 1 to 131072 reach
    // chunks 0, 1 and 2.
    require(target.fetcher->ranges.size() <= 3, "at most three chunks are fetched");
    std::uint64_t start = 0;
    if (response.status == 206) {
        unsigned long long first = 0;
        unsigned long long last = 0;
        unsigned long long total = 0;
        require(
            std::sscanf(header(response, "Content-Range").c_str(), "bytes %llu-%llu/%llu", &first, &last, &total) == 3,
            "a 206 names its range");
        // For example, "bytes 0-131071/132072" needs a body of 131072 bytes. Checking the order
        // first keeps the unsigned subtraction from wrapping.
        require(total == plain_size && first <= last && last < plain_size && last - first + 1 == response.body.size(),
            "the range is the body's place in the video");
        start = first;
    } else {
        // Only the 1000-byte video can pass here, as the large one exceeds the two-chunk limit.
        require(response.body.size() == plain_size, "a 200 holds the whole video");
    }
    // This comparison has no end for the plaintext; the size checks above keep it within bounds.
    require(std::equal(response.body.bytes().begin(), response.body.bytes().end(),
                target.plain.begin() + static_cast<std::ptrdiff_t>(start)),
        "the body is the plaintext at its place");
    return 0;
}
