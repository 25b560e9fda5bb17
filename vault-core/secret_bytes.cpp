/*
 * Holds key bytes in one owned heap buffer; the destructor and move assignment both release it
 * through wipe(), and moves hand over the pointer without copying.
 */
#include "vault-core/secret_bytes.hpp"

#include <cstring>
#include <utility>

#include <openssl/crypto.h>

namespace vault_core {

SecretBytes::SecretBytes(std::size_t size)
    : m_data(size == 0 ? nullptr : std::make_unique<std::uint8_t[]>(size))
    , m_size(size)
{
}

SecretBytes SecretBytes::copy_of(std::string_view text)
{
    SecretBytes secret(text.size());
    if (!text.empty())
        std::memcpy(secret.data(), text.data(), text.size());
    return secret;
}

// The size is zeroed by hand, as a defaulted move would leave the old count beside a null pointer.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : m_data(std::move(other.m_data))
    , m_size(std::exchange(other.m_size, 0))
{
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    // Without this test, self-assignment would wipe the object's own key.
    if (this != &other) {
        wipe();
        m_data = std::move(other.m_data);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes()
{
    wipe();
}

std::string_view SecretBytes::text() const
{
    // Viewing the bytes as characters is the one place the two types meet.
    return {reinterpret_cast<const char*>(m_data.get()), m_size};
}

void SecretBytes::wipe()
{
    // Must precede the reset, which frees the buffer.
    if (m_data)
        OPENSSL_cleanse(m_data.get(), m_size);
    m_data.reset();
    m_size = 0;
}

} // namespace vault_core
