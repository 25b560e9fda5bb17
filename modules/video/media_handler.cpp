/*
 * Turns a request for part of a video into decrypted bytes. The path gives a token that selects a
 * session, the Range header becomes a window of at most two chunk sizes, and the window is
 * assembled from whole chunks, since a chunk can only be authenticated as a unit. Each chunk comes
 * from the session's cache or is fetched, checked for length, decrypted and then cached. Requests
 * run on a blocking pool and share the session, whose mutex is held only around cache access. A
 * failure in any chunk discards the window and becomes a 502, so no partly filled body is sent.
 */
#include "modules/video/media_handler.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>

#include "http-bridge/http_message.hpp"
#include "modules/crypto/aes_gcm.hpp"
#include "modules/video/native_video.hpp"

namespace native_video {
namespace {

// Part of the authenticated data, so changing a byte here makes existing chunks fail to open.
constexpr std::string_view aad_label = "QM-ATT-v2|";
constexpr std::uint64_t max_chunk_index = std::uint64_t{1} << 32;
constexpr std::string_view play_segment = "play";

// Checked arithmetic: sizes come from the page, so every product and sum that leads to an offset is checked.
std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out))
        return std::nullopt;
    return out;
}

std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return std::nullopt;
    return out;
}

constexpr std::string_view offset_overflow_text = "chunk offset out of range";

// An unsigned decimal integer that fits 64 bits, with one optional leading "+" and nothing else.
std::optional<std::uint64_t> parse_number(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto scaled = checked_mul(value, 10);
        auto next = scaled ? checked_add(*scaled, static_cast<std::uint64_t>(c - '0')) : std::nullopt;
        if (!next)
            return std::nullopt;
        value = *next;
    }
    return value;
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    // Folds ASCII letters only, so the result does not depend on the locale; texts of different
    // lengths compare unequal.
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The first Range value, when every byte of it is visible ASCII or a tab.
std::optional<std::string_view> range_header(const shell::MediaRequest& request)
{
    for (const auto& [name, value] : request.headers) {
        if (!equals_ignoring_case(name, "range"))
            continue;
        // Bytes above 0x7e fail whether char is signed or not: as negative values they miss the
        // lower bound, as positive ones the upper. A refused value ends the search, so a later
        // Range header is not tried.
        const bool visible = std::ranges::all_of(value, [](char c) { return (c >= 0x20 && c <= 0x7e) || c == '\t'; });
        return visible ? std::optional<std::string_view>(value) : std::nullopt;
    }
    return std::nullopt;
}

// Adds the index to the last four bytes of the base IV, read as a big-endian number, and keeps the
// first eight. A base ending in 00 00 00 ff with index 1 ends in 00 00 01 00; a carry out of the
// four bytes is dropped. The base must hold at least 12 bytes, which decrypt_chunk checks before
// calling.
std::array<std::uint8_t, 12> chunk_nonce(std::span<const std::uint8_t> base_iv, std::uint64_t index)
{
    std::array<std::uint8_t, 12> nonce{};
    std::copy_n(base_iv.begin(), 8, nonce.begin());
    std::uint32_t counter = static_cast<std::uint32_t>(base_iv[8]) << 24 |
        static_cast<std::uint32_t>(base_iv[9]) << 16 | static_cast<std::uint32_t>(base_iv[10]) << 8 |
        static_cast<std::uint32_t>(base_iv[11]);
    counter += static_cast<std::uint32_t>(index); // modulo 2^32
    nonce[8] = static_cast<std::uint8_t>(counter >> 24);
    nonce[9] = static_cast<std::uint8_t>(counter >> 16);
    nonce[10] = static_cast<std::uint8_t>(counter >> 8);
    nonce[11] = static_cast<std::uint8_t>(counter);
    return nonce;
}

// Stands in for the HTTP client when the setup hook has not built it: every chunk fails.
class NoFetcher final : public CipherFetcher {
public:
    shell::Result<CipherAnswer> get_range(const http_bridge::ParsedUrl&, std::string_view) override
    {
        // Reached only on a cache miss, so chunks the session already holds are still served
        // without a client.
        return shell::fail("the native video HTTP client is not set up");
    }
};

} // namespace

std::optional<std::string> token_from_uri(std::string_view path)
{
    // Cut first, so that a slash or text in the query or fragment cannot become part of the token.
    path = path.substr(0, path.find_first_of("?#"));
    if (!shell::is_media_path(path))
        return std::nullopt;
    std::string_view rest = path.substr(shell::media_path_prefix.size());
    const std::string_view host = rest.substr(0, rest.find('/'));
    if (host != play_segment)
        return std::nullopt;
    rest.remove_prefix(host.size());
    while (rest.starts_with('/'))
        rest.remove_prefix(1);
    const std::string_view token = rest.substr(0, rest.find('/'));
    if (token.empty())
        return std::nullopt;
    return std::string(token);
}

// Three outcomes matter to the caller: text that cannot be parsed, or several ranges, falls back
// to the whole file, while a well-formed range that cannot be met leads to a 416. The order of the
// checks decides mixed cases: with size 1000, "5000-x" is unsatisfiable because the start is
// judged before the end is parsed.
PlainRange parse_plain_range(std::optional<std::string_view> header, std::uint64_t size)
{
    constexpr std::string_view unit = "bytes=";
    if (!header || !header->starts_with(unit))
        return WholeRange{};
    const std::string_view range_text = header->substr(unit.size());
    if (range_text.find(',') != std::string_view::npos)
        return WholeRange{};
    if (range_text.starts_with('-')) {
        const auto suffix = parse_number(range_text.substr(1));
        if (!suffix || *suffix < 1)
            return WholeRange{};
        // For size 1000, "-200" gives 800 to 999, and "-5000" gives 0 to 999 instead of wrapping
        // below zero.
        return PartialRange{*suffix > size ? 0 : size - *suffix, size - 1};
    }
    const auto dash = range_text.find('-');
    if (dash == std::string_view::npos)
        return WholeRange{};
    const auto start = parse_number(range_text.substr(0, dash));
    if (!start)
        return WholeRange{};
    if (*start >= size)
        return UnsatisfiableRange{};
    const std::string_view second = range_text.substr(dash + 1);
    if (second.empty())
        return PartialRange{*start, size - 1};
    const auto end = parse_number(second);
    if (!end)
        return WholeRange{};
    if (*end < *start)
        return UnsatisfiableRange{};
    // An end past the file is clamped, not refused: "900-5000" of 1000 bytes gives 900 to 999.
    return PartialRange{*start, std::min(*end, size - 1)};
}

// With chunk size 100 and 1000 plain bytes, an open range from 250 ends at 449. The limit counts
// from the start and not from a chunk boundary, so this window touches three chunks. A request
// without a range is cut the same way, to 0 to 199, and is then marked partial so the player knows
// to ask for the rest.
PlainWindow plan_window(const PlainRange& range, std::uint64_t chunk_size, std::uint64_t plain_size)
{
    const auto* partial = std::get_if<PartialRange>(&range);
    const std::uint64_t start = partial ? partial->start : 0;
    const std::uint64_t asked_end = partial ? partial->end : plain_size - 1;
    const auto span = checked_mul(chunk_size, 2);
    const auto limit = span ? checked_add(start, *span - 1) : std::nullopt;
    std::uint64_t end = std::min(asked_end, plain_size - 1);
    if (limit)
        end = std::min(end, *limit); // without it, the window cannot pass the end of the file anyway
    return PlainWindow{start, end, partial != nullptr || end < plain_size - 1};
}

shell::Result<shell::WipedBytes> decrypt_chunk(
    std::span<const std::uint8_t> cipher, const VideoSession& session, std::uint64_t index)
{
    if (cipher.size() < tag_bytes)
        return shell::fail("ciphertext too short");
    if (session.base_iv.size() != base_iv_bytes)
        return shell::fail("invalid base IV");
    // The nonce counter has 32 bits, so from 2^32 on an index would repeat the nonce of an earlier
    // chunk under the same key.
    if (index >= max_chunk_index)
        return shell::fail("chunk index out of range");
    const std::size_t plain_length = cipher.size() - tag_bytes;
    if (plain_length > static_cast<std::size_t>(INT_MAX) || session.key.size() != key_bytes)
        return shell::fail("chunk authentication failed");

    const auto nonce = chunk_nonce(session.base_iv.bytes(), index);
    // Binds the chunk to its attachment, its position and the total count, so a chunk that is
    // moved, or taken from a video with another count, fails authentication. For index 3 of 10 the
    // text ends in "|3|10".
    const std::string aad = std::string(aad_label) + session.attachment_id + "|" + std::to_string(index) + "|" +
        std::to_string(session.layout.total_chunks);

    shell::WipedBytes plain(plain_length);
    std::uint8_t* out = plain.grow(plain_length);
    const std::span<const std::uint8_t> aad_bytes(reinterpret_cast<const std::uint8_t*>(aad.data()), aad.size());
    switch (crypto::aes_256_gcm_open(session.key.bytes(), nonce, aad_bytes, cipher, {out, plain_length})) {
    case crypto::AesGcmStatus::ok:
        break;
    case crypto::AesGcmStatus::no_context:
        return shell::fail("cannot create a cipher context");
    case crypto::AesGcmStatus::refused:
        return shell::fail("chunk authentication failed"); // `plain` is wiped as it goes
    }
    return plain;
}

// Each stored chunk is followed by its tag, so cipher offsets grow by chunk size plus 16. With
// chunk size 1000 and 2500 plain bytes, index 2 holds 500 bytes and asks for 2032 to 2547, both
// ends included.
shell::Result<std::vector<std::uint8_t>> fetch_cipher_chunk(
    CipherFetcher& fetcher, const VideoSession& session, std::uint64_t index)
{
    const VideoLayout& layout = session.layout;
    const auto first_plain = checked_mul(index, layout.chunk_size);
    if (!first_plain || *first_plain >= layout.plain_size)
        return shell::fail("chunk index out of range");
    const std::uint64_t plain_length = std::min(layout.chunk_size, layout.plain_size - *first_plain);
    const auto offset = checked_mul(index, layout.chunk_size + tag_bytes);
    const auto last = offset ? checked_add(*offset, plain_length + tag_bytes - 1) : std::nullopt;
    if (!last)
        return shell::fail(std::string(offset_overflow_text));

    auto answer = fetcher.get_range(session.address, "bytes=" + std::to_string(*offset) + "-" + std::to_string(*last));
    if (!answer)
        return tl::unexpected(answer.error());
    // A 200 may carry the whole file because the server ignored the range; the length check below
    // then accepts it only when it is exactly as long as the chunk.
    if (answer->status != 206 && answer->status != 200) {
        std::string text = "cipher fetch failed: status " + std::to_string(answer->status);
        if (const auto reason = http_bridge::reason_phrase(answer->status); !reason.empty())
            text += " " + std::string(reason);
        return shell::fail(std::move(text));
    }
    const std::uint64_t expected = plain_length + tag_bytes;
    // Counting the dropped bytes keeps an oversized answer, cut by the client to the right length,
    // from passing as an exact one.
    const std::uint64_t received = answer->body.size() + answer->dropped_bytes;
    if (received != expected)
        return shell::fail(
            "cipher fetch size mismatch: got " + std::to_string(received) + " expected " + std::to_string(expected));
    return std::move(answer->body);
}

// The lock is not held while fetching, so a slow download does not block cache hits of other
// requests. Two requests that miss the same chunk may therefore both fetch it; the later put just
// replaces the bytes. Failures are not cached, so the next request tries again.
shell::Result<shell::WipedBytes> load_chunk(CipherFetcher& fetcher, VideoSession& session, std::uint64_t index)
{
    {
        std::lock_guard lock(session.cache_mutex);
        if (auto cached = session.cache.get(index))
            return std::move(*cached);
    }
    auto cipher = fetch_cipher_chunk(fetcher, session, index);
    if (!cipher)
        return tl::unexpected(cipher.error());
    auto plain = decrypt_chunk(*cipher, session, index);
    if (!plain)
        return tl::unexpected(plain.error());
    // The cache and the caller each need their own buffer; copying before taking the lock keeps
    // the locked part short.
    auto copy = copy_wiped(plain->bytes());
    {
        std::lock_guard lock(session.cache_mutex);
        session.cache.put(index, std::move(copy));
    }
    return plain;
}

shell::Result<shell::WipedBytes> read_plaintext_window(
    CipherFetcher& fetcher, VideoSession& session, std::uint64_t start, std::uint64_t end)
{
    const VideoLayout& layout = session.layout;
    // Also guards the divisions below against a zero chunk size.
    if (end < start || end >= layout.plain_size || layout.chunk_size == 0)
        return shell::fail("window out of range");
    shell::WipedBytes window(end - start + 1);
    for (std::uint64_t index = start / layout.chunk_size; index <= end / layout.chunk_size; ++index) {
        auto chunk = load_chunk(fetcher, session, index);
        if (!chunk)
            return tl::unexpected(chunk.error());
        const std::uint64_t chunk_start = index * layout.chunk_size; // at most end: no overflow
        const std::uint64_t from = std::max(start, chunk_start) - chunk_start;
        // Both bounds are relative to the chunk, and the upper one is exclusive. For window 150 to
        // 349 with chunk size 100, chunk 1 gives 50 to 100, chunk 2 gives 0 to 100 and chunk 3
        // gives 0 to 50, 200 bytes together.
        const std::uint64_t to = std::min(chunk_start + chunk->size(), end + 1) - chunk_start;
        if (to < from || !window.append(chunk->bytes().subspan(from, to - from)))
            return shell::fail("chunk shorter than its place in the file");
    }
    // A short chunk in the middle would shift all later bytes without failing above; the total
    // reveals it.
    if (window.size() != end - start + 1)
        return shell::fail("chunk shorter than its place in the file");
    return window;
}

shell::MediaResponse error_response(int status)
{
    shell::MediaResponse response;
    response.status = status;
    response.headers = {{"Cache-Control", "no-store"}};
    return response;
}

shell::MediaResponse unsatisfiable_response(std::uint64_t plain_size)
{
    shell::MediaResponse response;
    response.status = 416;
    response.headers = {{"Content-Range", "bytes */" + std::to_string(plain_size)}, {"Cache-Control", "no-store"}};
    return response;
}

// A malformed path and an unknown token both get a plain 404. The range is settled before any
// fetch, so an unsatisfiable one costs no network traffic.
shell::MediaResponse handle_request(
    const NativeVideoSessions& sessions, CipherFetcher& fetcher, const shell::MediaRequest& request)
{
    const auto token = token_from_uri(request.path);
    if (!token)
        return error_response(404);
    const auto session = sessions.get(*token);
    if (!session)
        return error_response(404);
    const std::uint64_t size = session->layout.plain_size;
    const PlainRange range = parse_plain_range(range_header(request), size);
    if (std::holds_alternative<UnsatisfiableRange>(range))
        return unsatisfiable_response(size);
    const PlainWindow window = plan_window(range, session->layout.chunk_size, size);

    auto bytes = read_plaintext_window(fetcher, *session, window.start, window.end);
    if (!bytes) {
        // The cause goes to stderr only; the page sees just the status.
        const std::string line = std::string(log_prefix) + bytes.error().message + "\n";
        std::fputs(line.c_str(), stderr);
        return error_response(502);
    }
    shell::MediaResponse response;
    response.status = window.partial ? 206 : 200;
    response.headers = {
        {"Content-Type", session->playback_mime_type},
        {"Accept-Ranges", "bytes"},
        {"Cache-Control", "no-store"},
        {"Content-Length", std::to_string(bytes->size())},
    };
    if (window.partial)
        response.headers.emplace_back("Content-Range",
            "bytes " + std::to_string(window.start) + "-" + std::to_string(window.end) + "/" + std::to_string(size));
    // Moved last, because Content-Length above still reads the size of these bytes.
    response.body = std::move(*bytes);
    return response;
}

// Keeps only a pointer to the app, so the app must outlive the route and the jobs it spawns. The
// lookup is copied into each job because the route can be called many times.
shell::MediaRoute media_route(shell::AppHandle& app, FetcherLookup fetcher_of)
{
    shell::AppHandle* handle = &app;
    return [handle, fetcher_of = std::move(fetcher_of)](shell::MediaRequest request, shell::MediaRespond respond) {
        // Fetching and decrypting may take seconds: never on the main thread.
        handle->executors.blocking.spawn(
            [handle, fetcher_of, request = std::move(request), respond = std::move(respond)]() mutable {
                // Looked up per request, so a route may be set up before the sessions exist; until
                // then it answers 404. Each path calls respond once.
                const auto sessions = handle->state.try_get<NativeVideoSessions>();
                if (!sessions) {
                    respond(error_response(404));
                    return;
                }
                // The shared pointer held here keeps the fetcher alive until the answer is built,
                // even if the application replaces it meanwhile.
                const auto fetcher = fetcher_of();
                NoFetcher missing;
                respond(handle_request(*sessions, fetcher ? *fetcher : static_cast<CipherFetcher&>(missing), request));
            });
    };
}

} // namespace native_video
