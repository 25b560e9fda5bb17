#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// AES-256-GCM over OpenSSL, the one place the host seals and opens with it. The layout is always ciphertext then
// the 16-byte tag; keys, nonces and associated data are the caller's, checked for their lengths here.
namespace crypto {

inline constexpr std::size_t aes_gcm_key_bytes = 32;
inline constexpr std::size_t aes_gcm_tag_bytes = 16;

enum class AesGcmStatus {
    ok,
    no_context, // OpenSSL could not allocate a cipher context
    refused, // a length out of range, or (opening) the tag did not authenticate
};

// Seals `plaintext` into `out`, which must hold plaintext.size() + aes_gcm_tag_bytes: ciphertext then tag.
[[nodiscard]] AesGcmStatus aes_256_gcm_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> plaintext,
    std::span<std::uint8_t> out);

// Opens ciphertext-then-tag into `out`, which must hold exactly the ciphertext's length. The plaintext is written
// before the tag is checked: on anything but `ok` the caller must discard (and, for secrets, wipe) `out`.
[[nodiscard]] AesGcmStatus aes_256_gcm_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> ciphertext_and_tag,
    std::span<std::uint8_t> out);

} // namespace crypto
