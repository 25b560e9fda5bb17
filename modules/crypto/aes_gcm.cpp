/*
 * Seals and opens AES-256-GCM messages through OpenSSL's EVP interface. Both directions check the
 * lengths, create a context, load key and nonce with `start`, feed the associated data and then
 * the text, and finish with the tag. That order is fixed by GCM: associated data must precede the
 * text, sealing can read the tag only after the final call, and opening must set it before that
 * call. A failing OpenSSL call is reported as `refused`, apart from the context's allocation.
 */
#include "modules/crypto/aes_gcm.hpp"

#include <climits>
#include <memory>

#include <openssl/evp.h>

namespace crypto {
namespace {

// Frees the context on every return path; EVP_CIPHER_CTX_free also clears the key state held
// inside.
struct FreeCipherContext {
    void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, FreeCipherContext>;

// OpenSSL takes these lengths as int, so a larger size would be changed by the casts below.
bool fits_int(std::size_t size)
{
    return size <= static_cast<std::size_t>(INT_MAX);
}

// The key, then the nonce's length (GCM takes other lengths than 12), then key and nonce.
bool start(EVP_CIPHER_CTX* context, int encrypt, std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce)
{
    // The cipher is chosen first because the nonce length is a setting of the chosen cipher, and
    // it must be set before the nonce is read. `encrypt` is 1 to seal and 0 to open.
    return EVP_CipherInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) == 1 &&
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
        EVP_CipherInit_ex(context, nullptr, nullptr, key.data(), nonce.data(), encrypt) == 1;
}

bool lengths_usable(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> associated_data, std::size_t text_length)
{
    return key.size() == aes_gcm_key_bytes && !nonce.empty() && fits_int(nonce.size()) &&
        fits_int(associated_data.size()) && fits_int(text_length);
}

} // namespace

AesGcmStatus aes_256_gcm_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out)
{
    // The lengths are checked before the sum, so the addition cannot wrap. Five bytes of plaintext
    // need an `out` of exactly 21.
    if (!lengths_usable(key, nonce, associated_data, plaintext.size()) ||
        out.size() != plaintext.size() + aes_gcm_tag_bytes)
        return AesGcmStatus::refused;
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        return AesGcmStatus::no_context;
    int length = 0;
    // A null output pointer marks the input as associated data: it is authenticated but not
    // written anywhere.
    if (!start(context.get(), 1, key, nonce) ||
        EVP_EncryptUpdate(
            context.get(), nullptr, &length, associated_data.data(), static_cast<int>(associated_data.size())) != 1)
        return AesGcmStatus::refused;
    // EVP_EncryptUpdate rejects a null output pointer even for empty input, so empty plaintext skips the call.
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(context.get(), out.data(), &length, plaintext.data(), static_cast<int>(plaintext.size())) !=
            1)
        return AesGcmStatus::refused;
    int final_length = 0;
    // GCM does not pad, so the final call computes the tag and should add no bytes; any other
    // count is refused.
    if (EVP_EncryptFinal_ex(context.get(), out.data() + plaintext.size(), &final_length) != 1 || final_length != 0)
        return AesGcmStatus::refused;
    // The tag goes right behind the ciphertext, at offset 5 for five bytes of plaintext.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(aes_gcm_tag_bytes),
            out.data() + plaintext.size()) != 1)
        return AesGcmStatus::refused;
    return AesGcmStatus::ok;
}

AesGcmStatus aes_256_gcm_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> ciphertext_and_tag,
    std::span<std::uint8_t> out)
{
    // Must precede the subtraction, which would wrap to a huge size for an input of 15 bytes.
    // Exactly 16 bytes are a valid empty message.
    if (ciphertext_and_tag.size() < aes_gcm_tag_bytes)
        return AesGcmStatus::refused;
    const std::size_t text_length = ciphertext_and_tag.size() - aes_gcm_tag_bytes;
    if (!lengths_usable(key, nonce, associated_data, ciphertext_and_tag.size()) || out.size() != text_length)
        return AesGcmStatus::refused;
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        return AesGcmStatus::no_context;
    int length = 0;
    if (!start(context.get(), 0, key, nonce) ||
        EVP_DecryptUpdate(
            context.get(), nullptr, &length, associated_data.data(), static_cast<int>(associated_data.size())) != 1)
        return AesGcmStatus::refused;
    if (text_length > 0 &&
        EVP_DecryptUpdate(
            context.get(), out.data(), &length, ciphertext_and_tag.data(), static_cast<int>(text_length)) != 1)
        return AesGcmStatus::refused;
    // OpenSSL takes the expected tag through a non-const pointer but only reads it; a copy keeps the input const.
    std::uint8_t tag[aes_gcm_tag_bytes];
    std::copy(ciphertext_and_tag.begin() + static_cast<std::ptrdiff_t>(text_length), ciphertext_and_tag.end(), tag);
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(aes_gcm_tag_bytes), tag) != 1)
        return AesGcmStatus::refused;
    // The final call wants an output pointer; this scratch block serves even when `out` is empty.
    std::uint8_t final_block[16];
    int final_length = 0;
    // The tag comparison happens here, so a wrong key, nonce, associated data or ciphertext shows
    // up as a failure of this call.
    if (EVP_DecryptFinal_ex(context.get(), final_block, &final_length) != 1)
        return AesGcmStatus::refused;
    return AesGcmStatus::ok;
}

} // namespace crypto
