#pragma once

#include <string>
#include <string_view>

namespace vault_core {

// Well-formed UTF-8 as Unicode defines it: shortest forms only, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The text with each ill-formed sequence replaced by U+FFFD, for file names shown as text.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

} // namespace vault_core
