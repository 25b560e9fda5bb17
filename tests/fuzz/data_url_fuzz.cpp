// Fuzz target for the data: URL decoder the HTTP bridge answers data: fetches with.
//
// Properties: decoding ends in a body or an error; any bytes written into a data: URL, as Base64 or
// percent-encoded, decode to themselves; a decoded URL written again with its MIME type and Base64 decodes to the
// same MIME type and body.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http-bridge/data_url.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using fuzz::require;

std::string base64(const std::vector<std::uint8_t>& bytes)
{
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t chunk = (std::uint32_t{bytes[i]} << 16) |
            (i + 1 < bytes.size() ? std::uint32_t{bytes[i + 1]} << 8 : 0) | (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out.push_back(alphabet[(chunk >> 18) & 63]);
        out.push_back(alphabet[(chunk >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? alphabet[chunk & 63] : '=');
    }
    return out;
}

std::string percent_encode_all(const std::vector<std::uint8_t>& bytes)
{
    static constexpr std::string_view hex = "0123456789ABCDEF";
    std::string out;
    for (const std::uint8_t byte : bytes) {
        out.push_back('%');
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 15]);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::as_text(data, size);
    const std::vector<std::uint8_t> bytes(data, data + size);

    auto as_base64 = http_bridge::process_data_url("data:application/octet-stream;base64," + base64(bytes));
    require(as_base64 && as_base64->body == bytes, "bytes written as Base64 decode to themselves");
    require(as_base64->mime_type == "application/octet-stream", "the written MIME type is kept");
    auto as_percent = http_bridge::process_data_url("data:," + percent_encode_all(bytes));
    require(as_percent && as_percent->body == bytes, "percent-encoded bytes decode to themselves");
    require(as_percent->mime_type == "text/plain;charset=US-ASCII", "a missing MIME type is the default");

    auto decoded = http_bridge::process_data_url(input);
    if (!decoded)
        return 0;
    require(!decoded->mime_type.empty(), "a decoded URL has a MIME type");
    auto again = http_bridge::process_data_url("data:" + decoded->mime_type + ";base64," + base64(decoded->body));
    require(again.has_value(), "a decoded URL written again decodes");
    require(again->body == decoded->body, "a decoded URL written again has the same body");
    require(again->mime_type == decoded->mime_type, "a decoded URL written again has the same MIME type");
    return 0;
}
