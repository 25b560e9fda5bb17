#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/core/result.hpp"

namespace desktop {

// Opens an address with the system's handler for it, after the opener's scope check (http, https, mailto, tel).
// The check runs here, natively, whatever the page already checked: a file: or .desktop address handed to the
// system could start a program. Main thread only.
[[nodiscard]] shell::Result<void> open_with_system(std::string_view url, const std::optional<std::string>& open_with);

} // namespace desktop
