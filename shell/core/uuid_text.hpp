#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/core/hex.hpp"

namespace shell {

// 8-4-4-4-12 hexadecimal digits of either case with hyphens; braces, prefixes and the bare 32 digits are not.
[[nodiscard]] constexpr bool is_hyphenated_uuid(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !is_hex_digit(text[i]))
            return false;
    }
    return true;
}

// A random (version 4) UUID in its hyphenated lower-case form, made from 16 random bytes.
[[nodiscard]] inline std::string random_uuid_text(std::array<std::uint8_t, 16> bytes)
{
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80); // the RFC 4122 variant
    const std::string digits = hex_encode(bytes);
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
        "-" + digits.substr(20);
}

} // namespace shell
