#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vault-core/secret_bytes.hpp"

// The capture queue's own cryptography over OpenSSL: X25519, HKDF-SHA-256, its AES-256-GCM key and constant-time
// helpers (the cipher itself, the random source and wiping are modules/crypto's). Everything else in the queue works
// on the byte strings these return.
namespace capture_store {

using SecretBytes = vault_core::SecretBytes;

inline constexpr std::size_t x25519_key_bytes = 32;
inline constexpr std::size_t capture_key_bytes = 32;
inline constexpr std::size_t nonce_bytes = 12;
inline constexpr std::size_t tag_bytes = 16;

// A public X25519 key: not secret, so a plain array.
using PublicKey = std::array<std::uint8_t, x25519_key_bytes>;

// The public key of a 32-byte private key; none when OpenSSL refuses the key.
[[nodiscard]] std::optional<PublicKey> x25519_public_key(const SecretBytes& private_key);

// The X25519 shared secret of a private key and a peer's public key. None when the agreement fails, which
// includes an all-zero result (a peer key of small order): such a secret would not depend on our key.
[[nodiscard]] std::optional<SecretBytes> x25519_agree(const SecretBytes& private_key, const PublicKey& peer);

// HKDF with SHA-256 (RFC 5869), extract and expand; none when OpenSSL fails.
[[nodiscard]] std::optional<SecretBytes> hkdf_sha256(
    std::span<const std::uint8_t> salt, const SecretBytes& input_key, std::string_view info, std::size_t length);

// True when every byte is zero, in time that does not depend on the content.
[[nodiscard]] bool is_all_zero(std::span<const std::uint8_t> bytes);

// True when both byte strings are equal, in time that depends only on their length.
[[nodiscard]] bool equal_bytes(std::span<const std::uint8_t> left, std::span<const std::uint8_t> right);

// AES-256-GCM under one capture key, with 12-byte nonces and 16-byte tags. The key is held wiped-on-release
// for as long as the capture's writer or reader lives.
class CaptureCipher {
public:
    // key: exactly capture_key_bytes.
    explicit CaptureCipher(SecretBytes key);

    // Encrypts the plaintext into `out`, which must hold plaintext.size() + tag_bytes: ciphertext then tag.
    [[nodiscard]] bool encrypt(std::span<const std::uint8_t, nonce_bytes> nonce,
        std::span<const std::uint8_t> plaintext, std::string_view associated_data, std::span<std::uint8_t> out) const;

    // Decrypts ciphertext-then-tag; none when it does not authenticate.
    [[nodiscard]] std::optional<SecretBytes> decrypt(std::span<const std::uint8_t, nonce_bytes> nonce,
        std::span<const std::uint8_t> ciphertext_and_tag, std::string_view associated_data) const;

private:
    SecretBytes m_key; // the capture key, capture_key_bytes long
};

} // namespace capture_store
