#pragma once

#include <string_view>

namespace shell {

// True when UTF-8 text holds only Unicode White_Space (ASCII spaces and controls \t..\r, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), or nothing. Such a text shows as empty.
[[nodiscard]] bool is_unicode_blank(std::string_view text);

} // namespace shell
