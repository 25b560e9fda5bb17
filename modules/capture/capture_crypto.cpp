/*
 * Wraps OpenSSL's key agreement and key derivation, and the AES-256-GCM functions of the crypto
 * module, for the capture queue. Failures come back as an empty optional or false, without a
 * reason, so callers can only stop. Secrets stay in SecretBytes from input to result, and the
 * OpenSSL objects are held by owning pointers.
 */
#include "modules/capture/capture_crypto.hpp"

#include "modules/crypto/aes_gcm.hpp"

#include <algorithm>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

namespace capture_store {
namespace {

// These deleters tie each OpenSSL object to its matching free function, so every early return
// below releases what was created up to that point.
struct FreePkey {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct FreePkeyContext {
    void operator()(EVP_PKEY_CTX* context) const noexcept { EVP_PKEY_CTX_free(context); }
};
struct FreeKdf {
    void operator()(EVP_KDF* kdf) const noexcept { EVP_KDF_free(kdf); }
};
struct FreeKdfContext {
    void operator()(EVP_KDF_CTX* context) const noexcept { EVP_KDF_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, FreePkey>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, FreePkeyContext>;
using Kdf = std::unique_ptr<EVP_KDF, FreeKdf>;
using KdfContext = std::unique_ptr<EVP_KDF_CTX, FreeKdfContext>;

Pkey private_x25519(const SecretBytes& private_key)
{
    // A key of another length gives null, just like a key OpenSSL refuses, so callers need one
    // test for both.
    if (private_key.size() != x25519_key_bytes)
        return nullptr;
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
}

std::span<const std::uint8_t> text_bytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

std::optional<PublicKey> x25519_public_key(const SecretBytes& private_key)
{
    Pkey key = private_x25519(private_key);
    if (!key)
        return std::nullopt;
    PublicKey public_key{};
    std::size_t length = public_key.size();
    // The length goes in as the room available and comes back as the bytes written. Anything other
    // than 32 counts as failure, so a partly filled key is not returned.
    if (EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &length) != 1 || length != public_key.size())
        return std::nullopt;
    return public_key;
}

std::optional<SecretBytes> x25519_agree(const SecretBytes& private_key, const PublicKey& peer)
{
    Pkey own = private_x25519(private_key);
    Pkey other(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
    if (!own || !other)
        return std::nullopt;
    // The order is fixed by OpenSSL: the context is made from our own key, initialised for
    // derivation, given the peer, and only then asked for the secret.
    PkeyContext context(EVP_PKEY_CTX_new(own.get(), nullptr));
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), other.get()) != 1)
        return std::nullopt;
    SecretBytes shared(x25519_key_bytes);
    std::size_t length = shared.size();
    if (EVP_PKEY_derive(context.get(), shared.data(), &length) != 1 || length != shared.size())
        return std::nullopt;
    // OpenSSL already refuses a zero result; the check stays so the rule does not hang on a library detail.
    if (is_all_zero(shared.bytes()))
        return std::nullopt;
    return shared;
}

std::optional<SecretBytes> hkdf_sha256(
    std::span<const std::uint8_t> salt, const SecretBytes& input_key, std::string_view info, std::size_t length)
{
    Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf)
        return std::nullopt;
    KdfContext context(EVP_KDF_CTX_new(kdf.get()));
    if (!context)
        return std::nullopt;
    // OSSL_PARAM takes non-const pointers but only reads these buffers.
    char digest[] = "SHA256";
    // A length of 0 for the digest name makes OpenSSL measure the string itself. No mode is set,
    // so HKDF runs its default, extract then expand. The end marker is required, since OpenSSL
    // reads the array until it meets it.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(input_key.data()), input_key.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    // HKDF with SHA-256 can give at most 255 blocks of 32 bytes, 8160 in all; a greater length
    // makes the derivation fail and the result is none.
    SecretBytes output(length);
    if (EVP_KDF_derive(context.get(), output.data(), output.size(), params) != 1)
        return std::nullopt;
    return output;
}

bool is_all_zero(std::span<const std::uint8_t> bytes)
{
    std::uint8_t any = 0;
    // Every byte is folded in without an early exit, which keeps the time independent of the
    // content. The bytes 00 04 00 leave 04, so the answer is false; an empty span gives true.
    for (std::uint8_t byte : bytes)
        any = static_cast<std::uint8_t>(any | byte);
    return any == 0;
}

bool equal_bytes(std::span<const std::uint8_t> left, std::span<const std::uint8_t> right)
{
    // The sizes are compared first, so CRYPTO_memcmp cannot read past the shorter buffer.
    return left.size() == right.size() && CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

CaptureCipher::CaptureCipher(SecretBytes key)
    : m_key(std::move(key))
{
}

bool CaptureCipher::encrypt(std::span<const std::uint8_t, nonce_bytes> nonce, std::span<const std::uint8_t> plaintext,
    std::string_view associated_data, std::span<std::uint8_t> out) const
{
    // The constructor accepts a key of any size, so the length is tested at each use; a wrong one
    // makes encrypt return false before anything is written to the output.
    if (m_key.size() != capture_key_bytes)
        return false;
    return crypto::aes_256_gcm_seal(m_key.bytes(), nonce, text_bytes(associated_data), plaintext, out) ==
        crypto::AesGcmStatus::ok;
}

std::optional<SecretBytes> CaptureCipher::decrypt(std::span<const std::uint8_t, nonce_bytes> nonce,
    std::span<const std::uint8_t> ciphertext_and_tag, std::string_view associated_data) const
{
    // The size test also protects the subtraction below: 15 bytes of input would wrap round to a
    // huge size, while exactly 16 is a bare tag and gives an empty plaintext.
    if (m_key.size() != capture_key_bytes || ciphertext_and_tag.size() < tag_bytes)
        return std::nullopt;
    // The plaintext exists before the tag is checked; it lives only in this wiped buffer until then.
    SecretBytes plaintext(ciphertext_and_tag.size() - tag_bytes);
    if (crypto::aes_256_gcm_open(m_key.bytes(), nonce, text_bytes(associated_data), ciphertext_and_tag,
            std::span<std::uint8_t>(plaintext.data(), plaintext.size())) != crypto::AesGcmStatus::ok)
        return std::nullopt;
    return plaintext;
}

} // namespace capture_store
