/*
 * Resolves a request path to one embedded Brotli file and returns its bytes with a media type,
 * adding the content security policy to HTML pages. get_asset drives the flow: it trims and
 * decodes the path, tries candidate keys with find_file, inflates the hit through decompress and
 * takes the type from the key that matched. For a page, with_policy makes the text valid UTF-8 and
 * inserts a meta element where policy_insertion_point says. Nothing is kept between calls, and the
 * binary search relies on the table being sorted by key.
 */
#include "shell/core/assets.hpp"

#include "shell/core/percent_encoding.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include <brotli/decode.h>

namespace shell {
namespace {

constexpr std::string_view page_path = "index.html";
constexpr std::string_view replacement_character = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

// Length of the valid UTF-8 sequence starting at `at`, or 0 after storing in `consumed` how many bytes form the
// longest valid-looking prefix (at least 1), which is replaced by one U+FFFD.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at, std::size_t& consumed)
{
    // The cast matters because plain char may be signed, in which case bytes from 0x80 up would
    // compare as negative numbers.
    const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte_at(at);
    consumed = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    // Only the second byte has a range that depends on the lead byte; later continuation bytes use
    // the full 0x80..0xBF.
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        second_min = lead == 0xE0 ? 0xA0 : 0x80; // no overlong forms
        second_max = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        second_min = lead == 0xF0 ? 0x90 : 0x80;
        second_max = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        // Continuation bytes, 0xC0, 0xC1 and 0xF5 upward cannot start a sequence, so each counts
        // as one invalid byte on its own.
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (at + k >= bytes.size()) {
            return 0;
        }
        const unsigned char next = byte_at(at + k);
        const unsigned char min = k == 1 ? second_min : 0x80;
        const unsigned char max = k == 1 ? second_max : 0xBF;
        if (next < min || next > max) {
            return 0;
        }
        // With E2 82 41, the byte 82 raises consumed to 2 and 41 then fails the range check, so
        // two bytes become one U+FFFD and 41 is decoded afresh as "A".
        consumed = k + 1;
    }
    return length;
}

// Invalid sequences become U+FFFD, one per maximal invalid subpart, as browsers decode.
std::string to_valid_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t consumed = 0;
        const std::size_t length = utf8_sequence_length(bytes, at, consumed);
        if (length > 0) {
            out.append(bytes.substr(at, length));
            at += length;
        } else {
            out.append(replacement_character);
            at += consumed;
        }
    }
    return out;
}

// Returns a pointer into the table's storage, or null if no key matches exactly. lower_bound
// yields the first key not less than the wanted one, hence the equality check after it.
const EmbeddedFile* find_file(const AssetTable& table, std::string_view key)
{
    const auto files = table.files;
    const auto found = std::lower_bound(files.begin(), files.end(), key,
        [](const EmbeddedFile& file, std::string_view wanted) { return file.key < wanted; });
    if (found == files.end() || found->key != key) {
        return nullptr;
    }
    return &*found;
}

std::string key_for(std::string_view path)
{
    if (path.starts_with('/')) {
        return std::string(path);
    }
    return "/" + std::string(path);
}

// Decodes exactly `file.size` bytes; anything else (bad stream, short, long, trailing data) is corruption.
Result<std::vector<std::uint8_t>> decompress(const EmbeddedFile& file)
{
    const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) {
        return fail("out of memory decompressing " + std::string(file.key));
    }
    // At least one byte is allocated so that data() has storage behind it for an empty file; the
    // resize after decoding restores the recorded size.
    std::vector<std::uint8_t> out(std::max<std::size_t>(file.size, 1));
    std::size_t available_in = file.compressed.size();
    const std::uint8_t* next_in = file.compressed.data();
    std::size_t available_out = file.size;
    std::uint8_t* next_out = out.data();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // One call sees the whole input and output, so a result asking for more input means a
    // truncated stream, and one asking for more output means content longer than recorded.
    // Leftover output space means it was shorter, leftover input means trailing data.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0 || available_out != 0) {
        return fail("embedded file " + std::string(file.key) + " is corrupt");
    }
    out.resize(file.size);
    return out;
}

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Looks for the dot only after the last slash: "/v1.2/readme" has no extension, while
// "/img/Logo.PNG" gives "png".
std::string lowercase_extension(std::string_view key)
{
    const std::size_t slash = key.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(), ascii_lower);
    return extension;
}

constexpr std::string_view html_type = "text/html; charset=utf-8";

bool is_page(std::string_view key)
{
    return lowercase_extension(key) == "html";
}

// Works in one pass over the input, so an "&" it has written is not escaped again. The quotes in a
// policy's 'self' become character references, which the HTML parser turns back into quotes.
std::string escape_attribute(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// The prefix must be lower case, as only the text is folded. `at` must not exceed text.size(), or
// the unsigned subtraction wraps around.
bool starts_with_ignoring_case(std::string_view text, std::size_t at, std::string_view prefix)
{
    if (text.size() - at < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[at + i]) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// Keeps "<header" from passing as "<head": the character after the prefix is "e", not a delimiter.
// The end of the text counts as a delimiter.
bool ends_tag_name(std::string_view text, std::size_t at)
{
    if (at >= text.size()) {
        return true;
    }
    const char c = text[at];
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Position just after the start tag `<name ...>` whose "<" is at `at`; skips quoted attribute values.
std::size_t after_start_tag(std::string_view html, std::size_t at)
{
    // Holds the open quote character, or 0 outside quotes, so the ">" inside title="a>b" does not
    // end the tag.
    char quote = 0;
    for (std::size_t i = at + 1; i < html.size(); ++i) {
        const char c = html[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return html.size();
}

// Where the policy element goes: right after <head>; without one, after <html> or the doctype, where the HTML
// parser still puts a <meta> into the head. Comments are skipped so a commented-out tag is not taken.
std::size_t policy_insertion_point(std::string_view html)
{
    std::size_t after_html = std::string_view::npos;
    std::size_t after_doctype = 0;
    std::size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        if (html.substr(i, 4) == "<!--") {
            const std::size_t end = html.find("-->", i + 4);
            if (end == std::string_view::npos) {
                break;
            }
            i = end + 3;
            continue;
        }
        if (starts_with_ignoring_case(html, i, "<head") && ends_tag_name(html, i + 5)) {
            return after_start_tag(html, i);
        }
        if (starts_with_ignoring_case(html, i, "<body") && ends_tag_name(html, i + 5)) {
            break; // no <head> tag before the body: the head is implied
        }
        if (after_html == std::string_view::npos && starts_with_ignoring_case(html, i, "<html") &&
            ends_tag_name(html, i + 5)) {
            after_html = after_start_tag(html, i);
            i = after_html;
            continue;
        }
        if (starts_with_ignoring_case(html, i, "<!doctype")) {
            after_doctype = after_start_tag(html, i);
            i = after_doctype;
            continue;
        }
        ++i;
    }
    // A document with a doctype followed straight by a title gives 15, the length of "<!doctype
    // html>"; one with neither an html tag nor a doctype gives 0, its very start.
    return after_html != std::string_view::npos ? after_html : after_doctype;
}

// The text is made valid before the position is computed, since replacements can change its
// length. A policy in a meta element governs only what follows it, so it has to come before the
// page's scripts and styles.
std::vector<std::uint8_t> with_policy(const std::vector<std::uint8_t>& content, std::string_view policy)
{
    std::string html = to_valid_utf8(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    const std::string element =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"" + escape_attribute(policy) + "\">";
    html.insert(policy_insertion_point(html), element);
    return {html.begin(), html.end()};
}

} // namespace

std::string_view mime_type_for(std::string_view key)
{
    struct Known {
        std::string_view extension;
        std::string_view mime_type;
    };
    // The size must equal the number of entries: a larger one would leave an empty pair, which a
    // key without an extension would match.
    static constexpr std::array<Known, 17> known{{
        {"html", html_type},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"woff2", "font/woff2"},
        {"woff", "font/woff"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"wasm", "application/wasm"},
        {"txt", "text/plain; charset=utf-8"},
    }};
    const std::string extension = lowercase_extension(key);
    for (const Known& entry : known) {
        if (entry.extension == extension) {
            return entry.mime_type;
        }
    }
    return "application/octet-stream";
}

Result<Asset> get_asset(
    const AssetTable& table, std::string_view request_path, std::string_view content_security_policy)
{
    // A query or fragment never belongs to the path.
    std::string_view raw_path = request_path.substr(0, request_path.find_first_of("?#"));
    // The slash goes before decoding, so an encoded "%2F" at the end is not dropped. "/" becomes
    // empty here and ends up as index.html.
    if (raw_path.ends_with('/')) {
        raw_path.remove_suffix(1);
    }
    std::string path = to_valid_utf8(shell::percent_decode_lenient(raw_path));
    if (path.empty()) {
        path = page_path;
    } else if (path.starts_with('/')) {
        path.erase(0, 1);
    }

    // For "/settings" the keys are "/settings", "/settings.html", "/settings/index.html" and
    // "/index.html", tried in that order, so an exact file wins over the fallback page.
    const std::array<std::string, 4> candidates{
        key_for(path),
        key_for(path + ".html"),
        key_for(path + "/index.html"),
        key_for(page_path),
    };
    const EmbeddedFile* file = nullptr;
    for (const std::string& candidate : candidates) {
        file = find_file(table, candidate);
        if (file != nullptr) {
            break;
        }
    }
    if (file == nullptr) {
        return fail("no embedded file for " + std::string(request_path));
    }

    auto content = decompress(*file);
    if (!content) {
        return tl::unexpected(std::move(content.error()));
    }
    Asset asset{std::move(*content), std::string(mime_type_for(file->key)), std::nullopt};
    if (is_page(file->key)) {
        asset.bytes = with_policy(asset.bytes, content_security_policy);
        asset.csp_header = std::string(content_security_policy);
    }
    return asset;
}

} // namespace shell
