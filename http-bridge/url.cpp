#include "http-bridge/url.hpp"

#include <algorithm>

namespace http_bridge {
namespace {

struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};

bool is_ascii_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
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

// Printable ASCII other than space and backslash.
bool is_plain_url_text(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7f && c != '\\';
    });
}

// Reads one part; a part the URL does not have reads as "".
shell::Result<std::string> get_part(CURLU* handle, CURLUPart part)
{
    char* raw = nullptr;
    const CURLUcode code = curl_url_get(handle, part, &raw, 0);
    std::unique_ptr<char, CurlFree> owned(raw);
    switch (code) {
    case CURLUE_OK:
        return std::string(raw ? raw : "");
    case CURLUE_NO_USER:
    case CURLUE_NO_PASSWORD:
    case CURLUE_NO_PORT:
    case CURLUE_NO_QUERY:
    case CURLUE_NO_FRAGMENT:
        return std::string();
    default:
        return shell::fail(curl_url_strerror(code));
    }
}

std::string_view default_port(std::string_view scheme)
{
    return scheme == "https" ? "443" : "80";
}

shell::Result<std::string> host_read_again(CURLU* handle)
{
    auto text = get_part(handle, CURLUPART_URL);
    if (!text)
        return tl::unexpected(text.error());
    CurlUrlHandle fresh(curl_url());
    if (!fresh)
        return shell::fail("out of memory");
    if (const CURLUcode code = curl_url_set(fresh.get(), CURLUPART_URL, text->c_str(), 0); code != CURLUE_OK)
        return shell::fail(curl_url_strerror(code));
    return get_part(fresh.get(), CURLUPART_HOST);
}

} // namespace

std::string url_scheme(std::string_view text)
{
    if (text.empty() || !is_ascii_alpha(text.front()))
        return {};
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':')
            return lower(text.substr(0, i));
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
            return {};
    }
    return {};
}

ParsedUrl::ParsedUrl(CurlUrlHandle handle)
    : m_handle(std::move(handle))
{
}

ParsedUrl::ParsedUrl(const ParsedUrl& other)
    : m_handle(curl_url_dup(other.m_handle.get()))
    , m_scheme(other.m_scheme)
    , m_username(other.m_username)
    , m_password(other.m_password)
    , m_host(other.m_host)
    , m_port(other.m_port)
    , m_path(other.m_path)
    , m_query(other.m_query)
    , m_fragment(other.m_fragment)
    , m_serialized(other.m_serialized)
{
}

ParsedUrl& ParsedUrl::operator=(const ParsedUrl& other)
{
    if (this != &other)
        *this = ParsedUrl(other);
    return *this;
}

shell::Result<ParsedUrl> ParsedUrl::parse(std::string_view text)
{
    if (!is_plain_url_text(text))
        return shell::fail("the address holds a space, a backslash, a control character or a non-ASCII byte");
    const std::string scheme = url_scheme(text);
    if (scheme != "http" && scheme != "https")
        return shell::fail("not an http or https address");
    CurlUrlHandle handle(curl_url());
    if (!handle)
        return shell::fail("out of memory");
    const std::string owned(text);
    if (const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), 0); code != CURLUE_OK)
        return shell::fail(curl_url_strerror(code));
    return finish(std::move(handle));
}

shell::Result<ParsedUrl> ParsedUrl::resolve(std::string_view location) const
{
    if (!is_plain_url_text(location))
        return shell::fail("the address holds a space, a backslash, a control character or a non-ASCII byte");
    const std::string scheme = url_scheme(location);
    if (!scheme.empty() && scheme != "http" && scheme != "https")
        return shell::fail("not an http or https address");
    CurlUrlHandle handle(curl_url_dup(m_handle.get()));
    if (!handle)
        return shell::fail("out of memory");
    // Setting a URL on a handle that holds one resolves a relative reference against it.
    const std::string owned(location);
    if (const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), 0); code != CURLUE_OK)
        return shell::fail(curl_url_strerror(code));
    return finish(std::move(handle));
}

shell::Result<ParsedUrl> ParsedUrl::finish(CurlUrlHandle handle)
{
    // Normalise in the handle itself, so that what is judged is exactly what is connected to.
    auto host = get_part(handle.get(), CURLUPART_HOST);
    if (!host)
        return tl::unexpected(host.error());
    if (host->empty() || !is_plain_url_text(*host) || host->find('%') != std::string::npos)
        return shell::fail("the host is not a plain ASCII name");
    if (const std::string lowered = lower(*host); lowered != *host) {
        if (curl_url_set(handle.get(), CURLUPART_HOST, lowered.c_str(), 0) != CURLUE_OK)
            return shell::fail("the host cannot be normalised");
    }
    // libcurl decodes a percent-encoded host after it has normalised numeric ones, so "%36" reads as the name "6"
    // while a connection goes to 0.0.0.6. Only a host that reads the same when its address is read again is judged.
    if (auto again = host_read_again(handle.get()); !again || *again != lower(*host))
        return shell::fail("the host reads differently when the address is read again");
    auto scheme = get_part(handle.get(), CURLUPART_SCHEME);
    auto port = get_part(handle.get(), CURLUPART_PORT);
    if (!scheme || !port)
        return shell::fail("the address cannot be read back");
    if (*scheme != "http" && *scheme != "https")
        return shell::fail("not an http or https address");
    if (*port == default_port(*scheme)) {
        if (curl_url_set(handle.get(), CURLUPART_PORT, nullptr, 0) != CURLUE_OK)
            return shell::fail("the port cannot be normalised");
    }

    ParsedUrl url(std::move(handle));
    CURLU* raw = url.m_handle.get();
    std::pair<std::string*, CURLUPart> parts[] = {
        {&url.m_scheme, CURLUPART_SCHEME},
        {&url.m_username, CURLUPART_USER},
        {&url.m_password, CURLUPART_PASSWORD},
        {&url.m_host, CURLUPART_HOST},
        {&url.m_port, CURLUPART_PORT},
        {&url.m_path, CURLUPART_PATH},
        {&url.m_query, CURLUPART_QUERY},
        {&url.m_fragment, CURLUPART_FRAGMENT},
        {&url.m_serialized, CURLUPART_URL},
    };
    for (auto& [field, part] : parts) {
        auto value = get_part(raw, part);
        if (!value)
            return tl::unexpected(value.error());
        *field = std::move(*value);
    }
    if (url.m_path.empty())
        url.m_path = "/";
    return url;
}

std::string ParsedUrl::origin() const
{
    return m_scheme + "://" + m_host + (m_port.empty() ? "" : ":" + m_port);
}

} // namespace http_bridge
