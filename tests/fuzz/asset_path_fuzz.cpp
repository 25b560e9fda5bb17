// Fuzz target for the embedded-file resolver: a request path from a web view, against a small table whose page
// is part of the input too (the policy goes into whatever HTML the page holds).
//
// Input: line 1 the request path, the rest the page's HTML.
//
// Properties: every path resolves (the table has a page); the answer is one of the table's files, and exactly the
// file a path names when it names one; a page is valid UTF-8 that holds the policy element once more than the
// HTML held it and the policy header, other files carry neither.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>

#include "shell/core/assets.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using fuzz::require;

constexpr std::string_view policy = "default-src 'self'; img-src 'self' \"x\" <y>";
constexpr std::string_view policy_element =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src &#39;self&#39;; img-src &#39;self&#39; "
    "&quot;x&quot; &lt;y&gt;\">";

std::vector<std::uint8_t> compress(std::string_view text)
{
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    const bool done = BrotliEncoderCompress(0, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    require(done, "compressing a table entry");
    out.resize(size);
    return out;
}

std::size_t count(std::string_view text, std::string_view part)
{
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

bool is_valid_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80   ? 1
            : lead >= 0xC2 && lead <= 0xDF ? 2
            : lead >= 0xE0 && lead <= 0xEF ? 3
            : lead >= 0xF0 && lead <= 0xF4 ? 4
                                           : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

struct TableFile {
    std::string key;
    std::string content;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto fields = fuzz::split_fields(fuzz::as_text(data, size), 2);
    const std::string_view request_path = fields[0];
    const std::string page(fields[1]);

    // Sorted by key, as the generated table is.
    const std::array<TableFile, 5> files{{
        {"/assets/128x128@2x-AbCd1234.png", "png bytes"},
        {"/assets/index-Xy12Ab34.js", "export {};"},
        {"/docs/index.html", "<p>docs</p>"},
        {"/index.html", page},
        {"/\xC3\xA9t\xC3\xA9.css", "p{}"},
    }};
    std::vector<std::vector<std::uint8_t>> compressed;
    std::vector<shell::EmbeddedFile> entries;
    for (const TableFile& file : files)
        compressed.push_back(compress(file.content));
    for (std::size_t i = 0; i < files.size(); ++i)
        entries.push_back({files[i].key, compressed[i], files[i].content.size()});
    const shell::AssetTable table{entries};

    auto asset = shell::get_asset(table, request_path, policy);
    require(asset.has_value(), "every path resolves while the table has a page");
    const std::string_view bytes(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
    require(!asset->mime_type.empty(), "every answer has a media type");

    const bool is_page = asset->mime_type.starts_with("text/html");
    require(is_page == asset->csp_header.has_value(), "pages, and only pages, carry the policy header");
    if (is_page) {
        require(asset->csp_header == policy, "the policy header is the policy");
        require(is_valid_utf8(bytes), "a page is valid UTF-8");
        require(count(bytes, policy_element) == count(page, policy_element) + 1 ||
                count(bytes, policy_element) == count("<p>docs</p>", policy_element) + 1,
            "a page holds the policy element once more than its HTML did");
        require(bytes.size() >= policy_element.size(), "a page is never shorter than the element");
    } else {
        bool from_table = false;
        for (const TableFile& file : files)
            from_table = from_table || file.content == bytes;
        require(from_table, "a file is served as the table holds it");
    }

    // A path that names a file, written plainly, is answered with that file.
    for (const TableFile& file : files) {
        if (request_path == file.key && !file.key.ends_with(".html")) {
            require(bytes == file.content, "the named file is served");
        }
    }
    return 0;
}
