#pragma once

#include <cstdint>
#include <string>

namespace http_bridge {

// Why a fetch command failed. Each kind has one display text, which is the command's rejection.
enum class FetchErrorKind {
    invalid_method,
    invalid_header_name,
    invalid_header_value,
    url_not_allowed, // detail: the URL
    scheme_not_supported, // detail: the scheme
    data_url_invalid,
    data_url_undecodable,
    dangerous_settings_refused,
    http_message, // detail: the message's own text
    network, // detail: the HTTP client's text
    request_canceled,
    invalid_utf8, // detail: where the bad sequence is
    unknown_resource, // detail: the id
};

struct FetchError {
    FetchErrorKind kind;
    std::string detail;
};

[[nodiscard]] std::string display(const FetchError& error);

[[nodiscard]] inline FetchError unknown_resource(std::uint32_t id)
{
    return {FetchErrorKind::unknown_resource, std::to_string(id)};
}

} // namespace http_bridge
