/*
 * Supplies one fixed attachment and what tests need around it: its ciphertext, its download
 * address, a scope admitting that address, a ready session and a fetcher that answers from memory.
 * encrypt_file and session_for draw on the same key, base IV and id, so a session can open the
 * ciphertext as long as a test passes both the same id, chunk size and plain size. The usual path
 * is plaintext, encrypt_file, then a MemoryFetcher or a served file that the session is read
 * through.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "http-bridge/scope.hpp"
#include "modules/video/media_handler.hpp"
#include "modules/video/native_video.hpp"
#include "shell/core/hex.hpp"

// The writer's side of the chunk format, for tests and the benchmark: the reader under test never shares code
// with it. Plaintext byte j of a fixture is j mod 251.
namespace video_fixture {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view attachment_id = "2b7e5c1a-0d4f-4e8b-9c6a-5f3e2d1c0b9a";
inline constexpr std::string_view node_id = "7d1f0c2e-3b4a-4c5d-8e6f-9a0b1c2d3e4f";
inline constexpr std::string_view service_origin = "https://notes.example";

inline Bytes key()
{
    Bytes out(32);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(i);
    return out;
}

// The last four bytes are a big-endian counter two steps before its overflow: chunk 0 uses
// fffffffe, chunk 1 ffffffff and chunk 2 00000000. A file of three chunks thus covers the wrap.
inline Bytes base_iv()
{
    return {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xff, 0xff, 0xff, 0xfe};
}

// 251 does not divide the chunk sizes, so chunks start with different bytes. With 64 KiB chunks
// the second starts at 65,536 mod 251 = 25, and a chunk put in the wrong place shows.
inline Bytes plaintext(std::uint64_t size)
{
    Bytes out(size);
    for (std::uint64_t j = 0; j < size; ++j)
        out[j] = static_cast<std::uint8_t>(j % 251);
    return out;
}

inline std::string hex(std::span<const std::uint8_t> bytes)
{
    return shell::hex_encode(bytes);
}

// The bytes of a test's hexadecimal constant; a malformed constant is the test's own fault.
inline Bytes unhex(std::string_view text)
{
    auto bytes = shell::hex_decode(text, shell::HexLetters::EitherCase);
    if (!bytes)
        throw std::invalid_argument("not hexadecimal: " + std::string(text));
    return std::move(*bytes);
}

inline std::string sha256_hex(std::span<const std::uint8_t> bytes)
{
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    return hex(digest);
}

// The stored ciphertext of `plain` cut into chunks of `chunk_size`: each chunk's AES-256-GCM ciphertext and tag.
inline Bytes encrypt_file(std::span<const std::uint8_t> plain, std::uint64_t chunk_size,
    std::string_view attachment = attachment_id, const Bytes& key_bytes = key(), const Bytes& iv = base_iv())
{
    // Rounds up, for a plaintext of at least one byte: 132,071 / 65,536 + 1 = 3.
    const std::uint64_t total = (plain.size() - 1) / chunk_size + 1;
    Bytes out;
    // Each chunk grows by its 16-byte tag, so 132,072 bytes in three chunks become 132,120.
    out.reserve(plain.size() + total * 16);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    for (std::uint64_t i = 0; i < total; ++i) {
        // The last chunk takes what is left, 1,000 bytes in the example.
        const auto part =
            plain.subspan(i * chunk_size, std::min<std::uint64_t>(chunk_size, plain.size() - i * chunk_size));
        std::uint8_t nonce[12];
        std::copy_n(iv.begin(), 8, nonce);
        std::uint32_t counter = static_cast<std::uint32_t>(iv[8]) << 24 | static_cast<std::uint32_t>(iv[9]) << 16 |
            static_cast<std::uint32_t>(iv[10]) << 8 | iv[11];
        // Unsigned addition wraps modulo 2^32, and no carry reaches the first eight bytes of the
        // nonce, which stay those of the base IV.
        counter += static_cast<std::uint32_t>(i);
        for (int b = 0; b < 4; ++b)
            nonce[8 + b] = static_cast<std::uint8_t>(counter >> (24 - 8 * b));
        // Authenticated but not stored. Since it names the id, the index and the total, a chunk
        // moved to another position, file or chunk count fails its tag check.
        const std::string aad =
            "QM-ATT-v2|" + std::string(attachment) + "|" + std::to_string(i) + "|" + std::to_string(total);
        int length = 0;
        const std::size_t at = out.size();
        out.resize(at + part.size() + 16);
        // The order is fixed by GCM: key and nonce, then the additional data with a null output,
        // then the plaintext, and the tag only after the final call. Initializing again with a new
        // nonce lets one context serve all chunks.
        if (EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key_bytes.data(), nonce) != 1 ||
            EVP_EncryptUpdate(context, nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                static_cast<int>(aad.size())) != 1 ||
            EVP_EncryptUpdate(context, out.data() + at, &length, part.data(), static_cast<int>(part.size())) != 1 ||
            EVP_EncryptFinal_ex(context, out.data() + at + length, &length) != 1 ||
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, out.data() + at + part.size()) != 1)
            std::abort();
    }
    EVP_CIPHER_CTX_free(context);
    return out;
}

inline std::string download_url(std::string_view origin = service_origin, std::string_view attachment = attachment_id)
{
    return std::string(origin) + "/api/nodes/" + std::string(node_id) + "/attachments/" + std::string(attachment) +
        "/download";
}

inline http_bridge::Scope service_scope(std::string_view origin = service_origin)
{
    auto scope = http_bridge::parse_scope(nlohmann::json::array({http_bridge::service_scope_entry(origin)}), nullptr);
    if (!scope)
        std::abort();
    return std::move(*scope);
}

// A session as registration builds it, over any address (the client tests point it at a test server).
inline std::shared_ptr<native_video::VideoSession> session_for(std::string_view url, std::uint64_t chunk_size,
    std::uint64_t plain_size, std::string attachment = std::string(attachment_id), std::string mime = "video/webm")
{
    // Parsed only, not held against a scope, so a loopback address works too. The sizes are not
    // checked either: plain_size must be at least 1 for the chunk count to come out right.
    auto address = http_bridge::ParsedUrl::parse(url);
    if (!address)
        std::abort();
    const Bytes k = key();
    const Bytes iv = base_iv();
    vault_core::SecretBytes key_bytes(k.size());
    std::copy(k.begin(), k.end(), key_bytes.data());
    vault_core::SecretBytes iv_bytes(iv.size());
    std::copy(iv.begin(), iv.end(), iv_bytes.data());
    return std::make_shared<native_video::VideoSession>(native_video::new_token(), std::move(attachment),
        std::string(url), std::move(*address), std::move(key_bytes), std::move(iv_bytes), std::move(mime),
        native_video::VideoLayout{chunk_size, plain_size, (plain_size - 1) / chunk_size + 1});
}

// Serves a stored ciphertext from memory, as the service answers ranged GETs, and records every range asked.
class MemoryFetcher final : public native_video::CipherFetcher {
public:
    explicit MemoryFetcher(Bytes cipher)
        : stored(std::move(cipher))
    {
    }

    shell::Result<native_video::CipherAnswer> get_range(const http_bridge::ParsedUrl&, std::string_view range) override
    {
        // Recorded before anything is decided, so refused requests are counted too.
        ranges.emplace_back(range);
        // Runs before status and stored are read, so a test can change either of them in the
        // middle of a request.
        if (before_answer)
            before_answer();
        if (status != 206)
            return native_video::CipherAnswer{status, whole_file_on_error ? stored : Bytes{}, 0};
        const auto dash = range.find('-');
        // Skips the six characters of "bytes=". Both ends must be given, since an open range such
        // as "bytes=5-" leaves std::stoull nothing to parse.
        const std::uint64_t first = std::stoull(std::string(range.substr(6, dash - 6)));
        const std::uint64_t last = std::stoull(std::string(range.substr(dash + 1)));
        if (first >= stored.size())
            return native_video::CipherAnswer{416, {}, 0};
        // The range's end is inclusive, hence the + 1: bytes=65552-131103 yields 65,552 bytes. A
        // range past the end of the file is cut short, not refused.
        const std::uint64_t end = std::min<std::uint64_t>(last + 1, stored.size());
        return native_video::CipherAnswer{206, Bytes(stored.begin() + first, stored.begin() + end), 0};
    }

    Bytes stored;
    std::vector<std::string> ranges;
    int status = 206; // anything else: answered as is
    bool whole_file_on_error = false; // with status 200: the whole file, as a service that ignores Range
    std::function<void()> before_answer;
};

} // namespace video_fixture
