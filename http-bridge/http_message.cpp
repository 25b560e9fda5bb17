/*
 * Checks and tables for the parts of an HTTP message. Methods and header names share one token
 * test, header values have a byte-range test, and a deny list picks out request headers that
 * callers may not set. The rest maps status codes to phrases and finds the first bad UTF-8
 * sequence in a text. The functions keep no state, so they can be called in any order and from any
 * thread.
 */
#include "http-bridge/http_message.hpp"

#include <algorithm>
#include <array>

namespace http_bridge {
namespace {

bool is_tchar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    constexpr std::string_view specials = "!#$%&'*+-.^_`|~";
    return specials.find(c) != std::string_view::npos;
}

bool is_token(std::string_view text)
{
    // `all_of` is true for an empty range, so the empty string has to be turned down separately.
    return !text.empty() && std::all_of(text.begin(), text.end(), is_tchar);
}

} // namespace

bool is_valid_method(std::string_view method)
{
    // Case is neither checked nor changed: "get" passes as a token of its own, distinct from
    // "GET".
    return is_token(method);
}

bool is_valid_header_name(std::string_view name)
{
    return is_token(name);
}

bool is_valid_header_value(std::string_view value)
{
    // An empty value passes. The cast matters where `char` is signed: byte 0xE9 would otherwise
    // compare as a negative number and fail the 0x20 test.
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == 0x09 || (byte >= 0x20 && byte != 0x7f);
    });
}

bool is_unsafe_header(std::string_view name)
{
    // Names are compared exactly, so "Cookie" would slip past "cookie" unless the caller lowers it
    // first. Keep the array size equal to the number of entries: a larger size adds empty views,
    // which match an empty name.
    constexpr std::array<std::string_view, 19> forbidden = {
        "accept-charset",
        "accept-encoding",
        "access-control-request-headers",
        "access-control-request-method",
        "connection",
        "content-length",
        "cookie",
        "date",
        "dnt",
        "expect",
        "host",
        "origin",
        "referer",
        "set-cookie",
        "te",
        "trailer",
        "transfer-encoding",
        "upgrade",
        "via",
    };
    if (std::find(forbidden.begin(), forbidden.end(), name) != forbidden.end())
        return true;
    // The prefixes cover whole families, such as "proxy-authorization" and "sec-fetch-mode".
    return name.starts_with("proxy-") || name.starts_with("sec-");
}

std::string_view reason_phrase(int status)
{
    // Each phrase is a string literal, so the returned view stays valid for the life of the
    // program. A code not listed, such as 299, gives an empty view.
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 102:
        return "Processing";
    case 103:
        return "Early Hints";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 207:
        return "Multi-Status";
    case 208:
        return "Already Reported";
    case 226:
        return "IM Used";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 418:
        return "I'm a teapot";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 506:
        return "Variant Also Negotiates";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 510:
        return "Not Extended";
    case 511:
        return "Network Authentication Required";
    default:
        return "";
    }
}

std::optional<std::string> utf8_error(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t width = 0;
        // `low` and `high` bound the second byte only; later bytes may be anything from 0x80 to
        // 0xbf.
        unsigned char low = 0x80;
        unsigned char high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf) {
            width = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            width = 3;
            // After 0xe0 a second byte below 0xa0 would be an overlong form; after 0xed one above
            // 0x9f would encode a UTF-16 surrogate.
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            width = 4;
            // After 0xf0 a second byte below 0x90 would be overlong; after 0xf4 one above 0x8f
            // would go past U+10FFFF.
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        } else {
            // Lands here for a continuation byte without a lead, for 0xc0 and 0xc1, which could
            // only start overlong forms, and for 0xf5 and above.
            return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
        }
        // The length of the bad sequence is the number of bytes that were valid so far, the first one included.
        std::size_t valid = 1;
        // For F0 9F 41 the lead sets the width to 4, 9F passes, and 41 fails with `valid` at 2,
        // giving "invalid utf-8 sequence of 2 bytes from index 0". If the text stopped after 9F,
        // the result would be "incomplete utf-8 byte sequence from index 0".
        for (; valid < width; ++valid) {
            if (i + valid >= size)
                return "incomplete utf-8 byte sequence from index " + std::to_string(i);
            const unsigned char next = bytes[i + valid];
            const unsigned char min = valid == 1 ? low : 0x80;
            const unsigned char max = valid == 1 ? high : 0xbf;
            if (next < min || next > max)
                return "invalid utf-8 sequence of " + std::to_string(valid) + " bytes from index " + std::to_string(i);
        }
        i += width;
    }
    return std::nullopt;
}

} // namespace http_bridge
