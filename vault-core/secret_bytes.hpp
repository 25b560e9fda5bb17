#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace vault_core {

// Key material: a fixed-size buffer that is wiped with OPENSSL_cleanse when released or overwritten.
// Move-only, and never resized, so no stray copy of the bytes is left behind in freed memory.
class SecretBytes {
public:
    SecretBytes() = default;
    // size zero bytes
    explicit SecretBytes(std::size_t size);
    [[nodiscard]] static SecretBytes copy_of(std::string_view text);

    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes();

    [[nodiscard]] std::uint8_t* data() { return m_data.get(); }
    [[nodiscard]] const std::uint8_t* data() const { return m_data.get(); }
    [[nodiscard]] std::size_t size() const { return m_size; }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {m_data.get(), m_size}; }
    // The bytes as text, for keys that are text (the vault key is 64 hexadecimal characters).
    [[nodiscard]] std::string_view text() const;

private:
    void wipe();

    std::unique_ptr<std::uint8_t[]> m_data; // owned buffer of m_size bytes; null when empty
    std::size_t m_size = 0; // number of bytes in m_data
};

} // namespace vault_core
