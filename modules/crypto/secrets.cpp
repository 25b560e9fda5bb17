/*
 * Wraps OpenSSL's random source and its memory cleansing; an empty result from `random_bytes`
 * means success.
 */
#include "modules/crypto/secrets.hpp"

#include <climits>
#include <cstdint>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

namespace crypto {

std::optional<std::string> random_bytes(std::span<std::uint8_t> out)
{
    if (out.empty())
        return std::nullopt;
    if (out.size() > static_cast<std::size_t>(INT_MAX))
        return std::string("random request too large");
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) == 1)
        return std::nullopt;
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return std::string(text);
}

void wipe(std::string& text)
{
    // OPENSSL_cleanse is not optimised away as a plain overwrite could be, and it must run before
    // `clear` resets the size.
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

} // namespace crypto
