#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "shell/core/result.hpp"

// Signatures of releases in minisign's format: an Ed25519 key, and signatures over the BLAKE2b-512 digest of the
// file ("ED") with a trusted comment that a second signature covers. The legacy form that signs the whole file
// ("Ed") is refused, so a file is never held whole in memory to be checked.
namespace updater {

using KeyId = std::array<std::uint8_t, 8>;
using Digest = std::array<std::uint8_t, 64>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The key line of a public-key file: Base64 of "Ed", the key id and the key.
[[nodiscard]] shell::Result<PublicKey> parse_public_key_line(std::string_view line);

// The update key setting: the Base64 text of a whole public-key file ("untrusted comment: ..." and the key line).
[[nodiscard]] shell::Result<PublicKey> parse_public_key_setting(std::string_view setting);

// BLAKE2b-512 over data given in pieces.
class Blake2b {
public:
    Blake2b();
    ~Blake2b();
    Blake2b(const Blake2b&) = delete;
    Blake2b& operator=(const Blake2b&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    [[nodiscard]] Digest finish();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

[[nodiscard]] Digest blake2b(std::span<const std::uint8_t> bytes);

// Checks a signature file against the digest of the signed file and gives its trusted comment. Fails on a
// malformed file, the legacy algorithm, another key's id, a signature that does not verify, or a trusted comment
// its signature does not cover.
[[nodiscard]] shell::Result<std::string> verify_digest(
    const PublicKey& key, const Digest& digest, std::string_view signature_file);

[[nodiscard]] shell::Result<std::string> verify(
    const PublicKey& key, std::span<const std::uint8_t> data, std::string_view signature_file);

} // namespace updater
