#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace http_bridge {

using UtcSeconds = std::chrono::sys_seconds;

// The latest time a cookie can expire at: the jar file writes four-digit years.
[[nodiscard]] UtcSeconds latest_expiry();

// An Expires attribute, read with the lenient date algorithm of RFC 6265 section 5.1.1.
[[nodiscard]] std::optional<UtcSeconds> parse_cookie_date(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ".
[[nodiscard]] std::string format_utc(UtcSeconds time);

// Any RFC 3339 date-time, fractions and offsets included; fractions of a second are dropped.
[[nodiscard]] std::optional<UtcSeconds> parse_rfc3339(std::string_view text);

} // namespace http_bridge
