#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Hexadecimal text: two digits per byte, high nibble first. Writers always write lower case; each reader says
// which letters it takes, because the callers differ (a key the page writes is lower case only, a vault key and
// a percent escape may be either). Header-only so that libraries below the shell can use it.
namespace shell {

enum class HexLetters {
    LowerCase, // "a" to "f" only: the text has exactly one accepted spelling
    EitherCase, // "a" to "f" and "A" to "F"
};

inline constexpr std::string_view lower_hex_digits = "0123456789abcdef";

// The value of one hexadecimal digit, or -1.
[[nodiscard]] constexpr int hex_digit_value(char c, HexLetters letters = HexLetters::EitherCase)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (letters == HexLetters::EitherCase && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A digit of either case.
[[nodiscard]] constexpr bool is_hex_digit(char c)
{
    return hex_digit_value(c) >= 0;
}

// Writes 2 x bytes.size() lower-case digits into `out`, which must be exactly that long (so key material can
// be written straight into memory that is wiped).
inline void hex_encode_into(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> out)
{
    if (out.size() != 2 * bytes.size()) {
        std::fputs("[hex] the output is not twice the input's size\n", stderr);
        std::abort();
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = static_cast<std::uint8_t>(lower_hex_digits[bytes[i] >> 4]);
        out[2 * i + 1] = static_cast<std::uint8_t>(lower_hex_digits[bytes[i] & 0x0f]);
    }
}

[[nodiscard]] inline std::string hex_encode(std::span<const std::uint8_t> bytes)
{
    std::string text(2 * bytes.size(), '0');
    hex_encode_into(bytes, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    return text;
}

// Fills `out` from exactly 2 x out.size() digits of the accepted letters; false for any other text, and then
// `out` may hold part of the bytes (a caller decoding a secret decodes into memory that is wiped).
[[nodiscard]] inline bool hex_decode_into(std::string_view text, std::span<std::uint8_t> out, HexLetters letters)
{
    if (text.size() != 2 * out.size())
        return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hex_digit_value(text[2 * i], letters);
        const int low = hex_digit_value(text[2 * i + 1], letters);
        if (high < 0 || low < 0)
            return false;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

// The bytes of an even number of digits of the accepted letters; nothing for any other text.
[[nodiscard]] inline std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text, HexLetters letters)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(text.size() / 2);
    if (!hex_decode_into(text, bytes, letters))
        return std::nullopt;
    return bytes;
}

} // namespace shell
