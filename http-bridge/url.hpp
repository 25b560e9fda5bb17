#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "shell/core/result.hpp"

namespace http_bridge {

struct CurlUrlCleanup {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrlHandle = std::unique_ptr<CURLU, CurlUrlCleanup>;

// The scheme of a URL text as the WHATWG parser reads it: an ASCII letter, then letters, digits, "+", "-" or
// "." up to the first ":", in lower case. Empty when the text has none.
[[nodiscard]] std::string url_scheme(std::string_view text);

// An http or https address parsed once by libcurl's URL parser. The scope judges this object's components and
// the transfer connects to this same handle (CURLOPT_CURLU), so the check and the connection can never read
// one text two ways. Texts with a backslash, a space, a control character or a byte outside ASCII are
// refused before parsing: the page's URL parser never produces them, and they are where parsers disagree
// ("https://allowed\@evil/" is one host to a browser and another to libcurl).
class ParsedUrl {
public:
    [[nodiscard]] static shell::Result<ParsedUrl> parse(std::string_view text);

    // Resolves a redirect's Location against this address under the same rules.
    [[nodiscard]] shell::Result<ParsedUrl> resolve(std::string_view location) const;

    ParsedUrl(const ParsedUrl& other);
    ParsedUrl& operator=(const ParsedUrl& other);
    ParsedUrl(ParsedUrl&&) noexcept = default;
    ParsedUrl& operator=(ParsedUrl&&) noexcept = default;
    ~ParsedUrl() = default;

    [[nodiscard]] const std::string& scheme() const { return m_scheme; } // "http" or "https"
    [[nodiscard]] const std::string& username() const { return m_username; } // as written, percent-encoded
    [[nodiscard]] const std::string& password() const { return m_password; }
    [[nodiscard]] const std::string& host() const { return m_host; } // lower case; "[...]" for IPv6
    [[nodiscard]] const std::string& port() const { return m_port; } // "" for the scheme's default port
    [[nodiscard]] const std::string& path() const { return m_path; } // starts with "/"
    [[nodiscard]] const std::string& query() const { return m_query; } // without "?"
    [[nodiscard]] const std::string& fragment() const { return m_fragment; } // without "#"
    [[nodiscard]] const std::string& serialized() const { return m_serialized; }
    [[nodiscard]] bool is_secure() const { return m_scheme == "https"; }

    // scheme, host and port: two addresses with equal origins reach the same server.
    [[nodiscard]] std::string origin() const;

    // The handle libcurl connects to; owned by this object and never changed after parsing.
    [[nodiscard]] CURLU* handle() const { return m_handle.get(); }

private:
    explicit ParsedUrl(CurlUrlHandle handle);
    [[nodiscard]] static shell::Result<ParsedUrl> finish(CurlUrlHandle handle);

    CurlUrlHandle m_handle;
    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::string m_host;
    std::string m_port;
    std::string m_path;
    std::string m_query;
    std::string m_fragment;
    std::string m_serialized;
};

} // namespace http_bridge
