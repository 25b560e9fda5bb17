#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace http_bridge {

// A request method: a standard name exactly as written (upper case) or any other token as an extension method.
[[nodiscard]] bool is_valid_method(std::string_view method);

// An HTTP token (RFC 9110 tchar), which a header name must be.
[[nodiscard]] bool is_valid_header_name(std::string_view name);

// Bytes 0x20 to 0x7E, 0x80 to 0xFF and horizontal tab only: no line breaks, no other controls.
[[nodiscard]] bool is_valid_header_value(std::string_view value);

// Request headers a page may never set: the bridge, the cookie jar and the HTTP client set these.
// `name` is in lower case.
[[nodiscard]] bool is_unsafe_header(std::string_view name);

// The canonical reason phrase of a status code, or "" when the code has none.
[[nodiscard]] std::string_view reason_phrase(int status);

// Describes the first invalid UTF-8 sequence of `text`, or nothing when the text is valid UTF-8.
[[nodiscard]] std::optional<std::string> utf8_error(std::string_view text);

} // namespace http_bridge
