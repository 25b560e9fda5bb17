#pragma once

#include <string>
#include <string_view>

#include "shell/core/hex.hpp"
#include "shell/core/result.hpp"

// Percent-decoding of URL parts. Header-only so that libraries below the shell can use it.
namespace shell {

// "%XY" becomes the byte XY; a "%" not followed by two hex digits stays as it is (as browsers decode paths).
[[nodiscard]] inline std::string percent_decode_lenient(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_digit_value(text[i + 1]);
            const int low = hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// "%XY" becomes the byte XY; a malformed escape is an error.
[[nodiscard]] inline Result<std::string> percent_decode_strict(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size())
            return fail("malformed percent escape");
        const int high = hex_digit_value(text[i + 1]);
        const int low = hex_digit_value(text[i + 2]);
        if (high < 0 || low < 0)
            return fail("malformed percent escape");
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

} // namespace shell
