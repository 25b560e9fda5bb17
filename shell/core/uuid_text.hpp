#pragma once

#include <cstddef>
#include <string_view>

namespace shell {

[[nodiscard]] constexpr bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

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

} // namespace shell
