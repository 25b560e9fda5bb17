/*
 * Makes an Ed25519 key pair with OpenSSL and writes public keys and signatures as minisign's text
 * files. sign() signs twice with the same key: first the file, then that signature joined with the
 * trusted comment. When OpenSSL fails, std::runtime_error is thrown, so no half-made key or
 * signature reaches a test.
 */
#include "modules/updater/tests/test_signer.hpp"

#include <stdexcept>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "vault-core/base64_bytes.hpp"

namespace updater::testing {
namespace {

using vault_core::base64_bytes::encode;

std::vector<std::uint8_t> ed25519_sign(EVP_PKEY* key, std::span<const std::uint8_t> message)
{
    std::vector<std::uint8_t> signature(64);
    std::size_t length = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // No digest is named because Ed25519 does its own hashing, and OpenSSL signs such messages in
    // a single call.
    const bool signed_ok = context != nullptr && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestSign(context, signature.data(), &length, message.data(), message.size()) == 1;
    EVP_MD_CTX_free(context);
    if (!signed_ok || length != 64)
        throw std::runtime_error("cannot sign");
    return signature;
}

} // namespace

// The span only points into the text, so the text must outlive it; a temporary lasts just until
// the end of the full expression.
std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Owns the OpenSSL key. EVP_PKEY_free accepts null, so a failed key generation needs no special
// case.
struct TestSigner::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

TestSigner::TestSigner()
    : m_key(std::make_unique<Key>())
{
    m_key->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    std::size_t length = m_public.key.size();
    if (m_key->pkey == nullptr || EVP_PKEY_get_raw_public_key(m_key->pkey, m_public.key.data(), &length) != 1 ||
        RAND_bytes(m_public.key_id.data(), static_cast<int>(m_public.key_id.size())) != 1)
        throw std::runtime_error("cannot make a key pair");
}

// Defined here, where Key is complete, because unique_ptr cannot delete an incomplete type.
TestSigner::~TestSigner() = default;

std::string TestSigner::public_key_file() const
{
    std::vector<std::uint8_t> line{'E', 'd'};
    line.insert(line.end(), m_public.key_id.begin(), m_public.key_id.end());
    line.insert(line.end(), m_public.key.begin(), m_public.key.end());
    // minisign's own comment: the key id as the little-endian number its eight bytes make.
    std::string id;
    // Walks from the last byte to the first: the id bytes 01 02 03 04 05 06 07 08 are printed as
    // 0807060504030201.
    for (auto it = m_public.key_id.rbegin(); it != m_public.key_id.rend(); ++it) {
        static constexpr char digits[] = "0123456789ABCDEF";
        id += digits[*it >> 4];
        id += digits[*it & 0x0f];
    }
    return "untrusted comment: minisign public key " + id + "\n" + encode(line) + "\n";
}

std::string TestSigner::setting() const
{
    return encode(bytes_of(public_key_file()));
}

std::string TestSigner::sign(std::span<const std::uint8_t> data, std::string_view trusted_comment, Algorithm algorithm,
    const KeyId* key_id) const
{
    const Digest digest = blake2b(data);
    const auto file_signature =
        algorithm == Algorithm::prehashed ? ed25519_sign(m_key->pkey, digest) : ed25519_sign(m_key->pkey, data);
    // "ED" marks a signature over the BLAKE2b digest, "Ed" one over the data itself.
    std::vector<std::uint8_t> line{'E', algorithm == Algorithm::prehashed ? std::uint8_t('D') : std::uint8_t('d')};
    // A given id changes only the label in the file; the signing key stays the same.
    const KeyId& id = key_id != nullptr ? *key_id : m_public.key_id;
    line.insert(line.end(), id.begin(), id.end());
    line.insert(line.end(), file_signature.begin(), file_signature.end());
    // The second signature covers the 64 signature bytes followed by the comment's text, so a
    // comment cannot be changed or moved to another file's signature.
    std::vector<std::uint8_t> covered = file_signature;
    covered.insert(covered.end(), trusted_comment.begin(), trusted_comment.end());
    return "untrusted comment: signature made by a test\n" + encode(line) +
        "\ntrusted comment: " + std::string(trusted_comment) + "\n" + encode(ed25519_sign(m_key->pkey, covered)) + "\n";
}

std::string TestSigner::sign(std::string_view data, std::string_view trusted_comment) const
{
    return sign(bytes_of(data), trusted_comment);
}

} // namespace updater::testing
