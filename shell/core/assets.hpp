#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/result.hpp"

// The front end's files, built into the executable and served to the web views under the app origin.
namespace shell {

// One built file: its URL path ("/index.html", "/assets/index-AbC123xy.js") and its Brotli-compressed content.
struct EmbeddedFile {
    std::string_view key;
    std::span<const std::uint8_t> compressed;
    std::size_t size; // length of the original content
};

// Files sorted by key (bytewise), so a lookup is a binary search.
struct AssetTable {
    std::span<const EmbeddedFile> files;
};

// The table generated from the front-end build by tools/embed-assets.mjs (library qm_embedded_assets).
const AssetTable& embedded_assets();

struct Asset {
    std::vector<std::uint8_t> bytes;
    std::string mime_type;
    std::optional<std::string> csp_header; // set for HTML only: the Content-Security-Policy header value
};

// Resolves a request path against the table and returns the decompressed file.
//
// `request_path` is the path of the request URL as written (percent-encoded, beginning with "/"), such as
// webkit_uri_scheme_request_get_path gives. A query or fragment is not part of the path: if the caller passes
// one anyway, it is ignored ("/x.js?v=1" is "/x.js"); an encoded "%3F" or "%23" stays part of the file name.
//
// Resolution: drop one trailing "/", percent-decode (invalid UTF-8 becomes U+FFFD), an empty path means
// "index.html"; then try "/<path>", "/<path>.html", "/<path>/index.html" and finally "/index.html". The key that
// hit decides the media type and whether the answer is a page, so an unknown route is answered with the page.
// A page gets `content_security_policy` as a meta element at the start of <head> and as `csp_header`.
//
// Fails when nothing matches (only possible for a table without "/index.html") or when the stored data does not
// decompress to exactly the recorded size. Decompresses on every call: nothing is cached.
[[nodiscard]] Result<Asset> get_asset(
    const AssetTable& table, std::string_view request_path, std::string_view content_security_policy);

// Media type served for a key, from its extension.
[[nodiscard]] std::string_view mime_type_for(std::string_view key);

} // namespace shell
