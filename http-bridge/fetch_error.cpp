/*
 * Turns a failure into its display text. Some kinds have a fixed sentence and ignore `detail`,
 * some build it into a sentence, and others return it unchanged.
 */
#include "http-bridge/fetch_error.hpp"

namespace http_bridge {

std::string display(const FetchError& error)
{
    switch (error.kind) {
    case FetchErrorKind::invalid_method:
        return "invalid HTTP method";
    case FetchErrorKind::invalid_header_name:
        return "invalid HTTP header name";
    case FetchErrorKind::invalid_header_value:
        return "failed to parse header value";
    case FetchErrorKind::url_not_allowed:
        return "url not allowed on the configured scope: " + error.detail;
    case FetchErrorKind::scheme_not_supported:
        return "scheme " + error.detail + " not supported";
    case FetchErrorKind::data_url_invalid:
        return "failed to process data url";
    case FetchErrorKind::data_url_undecodable:
        return "failed to decode data url into bytes";
    case FetchErrorKind::dangerous_settings_refused:
        return "dangerous settings used but are not enabled";
    // For these kinds `detail` is already the full text, so whoever makes the error must fill it;
    // an empty one displays as an empty string.
    case FetchErrorKind::http_message:
    case FetchErrorKind::network:
    case FetchErrorKind::invalid_utf8:
        return error.detail;
    case FetchErrorKind::request_canceled:
        return "Request canceled";
    case FetchErrorKind::unknown_resource:
        return "The resource id " + error.detail + " is invalid.";
    }
    // Reached only by a value outside the enumerators, as every named kind returns above.
    return error.detail;
}

} // namespace http_bridge
