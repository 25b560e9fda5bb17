/*
 * Splits a data: URL into a MIME type and body bytes. process_data_url cuts the text at the
 * fragment and the first comma, percent-decodes the payload, then removes a trailing base64 marker
 * from the type. What is left of the type goes through normalise_mime_type, whose failure only
 * selects the default type, while a failure in forgiving_base64 fails the whole call.
 */
#include "http-bridge/data_url.hpp"

#include "shell/core/percent_encoding.hpp"

#include <algorithm>
#include <optional>

namespace http_bridge {
namespace {

constexpr std::string_view default_mime_type = "text/plain;charset=US-ASCII";

bool is_ascii_whitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_ascii_whitespace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ascii_whitespace(text.back()))
        text.remove_suffix(1);
    return text;
}

char to_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), to_lower);
    return out;
}

// Covers the standard alphabet only. "=" gives -1 like any other foreign character, so padding
// must be removed before decoding.
int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// The forgiving Base64 decode of the WHATWG infra standard.
std::optional<std::vector<std::uint8_t>> forgiving_base64(std::string_view input)
{
    std::string text;
    for (char c : input)
        if (!is_ascii_whitespace(c))
            text.push_back(c);
    // Padding is dropped only when it completes a group of four: "YQ==" becomes "YQ", but "YQ="
    // keeps its "=" and is refused in the loop below.
    if (text.size() % 4 == 0) {
        if (text.ends_with("=="))
            text.resize(text.size() - 2);
        else if (text.ends_with("="))
            text.resize(text.size() - 1);
    }
    // One character left over carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int value = base64_value(c);
        if (value < 0)
            return std::nullopt;
        // With "YQ" the values are 24 and 16: the buffer becomes 24 * 64 + 16 = 1552 with 12 bits,
        // and 1552 >> 4 = 97, the letter "a". The 4 bits left at the end are discarded. Older bits
        // shifted out at the top have already been written.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xffu));
        }
    }
    return out;
}

bool is_token_char(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    constexpr std::string_view specials = "!#$%&'*+-.^_`|~";
    return specials.find(c) != std::string_view::npos;
}

bool is_token(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

// A MIME type parsed and serialised as the MIME Sniffing standard does: type and subtype in lower case,
// parameter names in lower case, the first value of each name kept, values quoted when they need it.
std::optional<std::string> normalise_mime_type(std::string_view input)
{
    input = trim(input);
    const std::size_t slash = input.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::string_view type = input.substr(0, slash);
    std::string_view rest = input.substr(slash + 1);
    const std::size_t semicolon = rest.find(';');
    // Space around the subtype is trimmed but space before the "/" is not, so "text /plain" fails
    // the token check.
    const std::string_view subtype = trim(rest.substr(0, semicolon));
    if (!is_token(type) || !is_token(subtype))
        return std::nullopt;
    std::string out = lower(type) + "/" + lower(subtype);
    std::vector<std::string> seen;
    // From here on a malformed parameter is skipped and does not fail the type.
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    while (!rest.empty()) {
        while (!rest.empty() && is_ascii_whitespace(rest.front()))
            rest.remove_prefix(1);
        const std::size_t name_end = rest.find_first_of(";=");
        std::string name = lower(rest.substr(0, name_end));
        // A last name without "=" has no value, and nothing can follow it.
        if (name_end == std::string_view::npos)
            break;
        if (rest[name_end] == ';') {
            rest.remove_prefix(name_end + 1);
            continue;
        }
        rest.remove_prefix(name_end + 1);
        std::string value;
        if (!rest.empty() && rest.front() == '"') {
            rest.remove_prefix(1);
            while (!rest.empty() && rest.front() != '"') {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the value. A backslash at the very end of the input is kept as it is.
                if (rest.front() == '\\' && rest.size() > 1)
                    rest.remove_prefix(1);
                value.push_back(rest.front());
                rest.remove_prefix(1);
            }
            // Anything between the closing quote and the next ";" is ignored.
            const std::size_t next = rest.find(';');
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        } else {
            const std::size_t next = rest.find(';');
            value = std::string(trim(rest.substr(0, next)));
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
            // An unquoted empty value drops the parameter; a quoted one is kept and written as "".
            if (value.empty())
                continue;
        }
        if (!is_token(name) || std::find(seen.begin(), seen.end(), name) != seen.end())
            continue;
        seen.push_back(name);
        out += ";" + name + "=";
        if (is_token(value)) {
            out += value;
        } else {
            out += '"';
            for (char c : value) {
                if (c == '"' || c == '\\')
                    out += '\\';
                out += c;
            }
            out += '"';
        }
    }
    return out;
}

} // namespace

shell::Result<DataUrl, DataUrlError> process_data_url(std::string_view url)
{
    // A URL shorter than five characters fails this comparison, which keeps the substr(5) below
    // within range.
    if (lower(url.substr(0, 5)) != "data:")
        return shell::fail(DataUrlError::invalid);
    std::string_view rest = url.substr(5);
    // The fragment is cut before percent-decoding, so a "%23" in the payload survives as "#".
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos)
        rest = rest.substr(0, hash);
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos)
        return shell::fail(DataUrlError::invalid);
    std::string mime(trim(rest.substr(0, comma)));
    const std::string payload = shell::percent_decode_lenient(rest.substr(comma + 1));

    bool base64 = false;
    // The marker counts only after the last ";". In "text/plain;charset=utf-8;base64" it is
    // removed and the charset stays, while a type of just "base64" is no marker and ends up as the
    // default type.
    if (const std::size_t semicolon = mime.rfind(';'); semicolon != std::string::npos) {
        std::string_view marker = mime;
        marker.remove_prefix(semicolon + 1);
        while (!marker.empty() && marker.front() == ' ')
            marker.remove_prefix(1);
        if (lower(marker) == "base64") {
            base64 = true;
            mime.resize(semicolon);
            mime = std::string(trim(mime));
        }
    }
    // A type that starts with its parameters gets the missing name: ";charset=utf-8" becomes
    // "text/plain;charset=utf-8".
    if (mime.starts_with(';'))
        mime = "text/plain" + mime;

    DataUrl result;
    result.mime_type = normalise_mime_type(mime).value_or(std::string(default_mime_type));
    if (base64) {
        auto decoded = forgiving_base64(payload);
        if (!decoded)
            return shell::fail(DataUrlError::undecodable);
        result.body = std::move(*decoded);
    } else {
        result.body.assign(payload.begin(), payload.end());
    }
    return result;
}

} // namespace http_bridge
