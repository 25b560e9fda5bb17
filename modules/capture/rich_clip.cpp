/*
 * Turns a clipboard snapshot into one clip value and formats capture times. The read tries local
 * files first, then a lone image, then text with optional HTML; a step that finds nothing usable
 * falls through to the next. The helpers share no state and reach the data through the snapshot's
 * target lookup, checking text for valid UTF-8 and converting marked UTF-16 HTML before it enters
 * a clip. Images not offered as PNG go through the caller's converter.
 */
#include "modules/capture/rich_clip.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <memory>

#include <curl/curl.h>

#include "modules/capture/capture_rules.hpp"
#include "shell/core/file_uris.hpp"

namespace rich_clip {
namespace {

constexpr std::string_view gnome_copied_files = "x-special/gnome-copied-files";
constexpr std::string_view uri_list = "text/uri-list";
constexpr std::string_view html_target = "text/html";
constexpr std::string_view png_target = "image/png";
// UTF-8 text, best first. Plain "text/plain" counts only when its bytes are UTF-8.
constexpr std::array<std::string_view, 3> text_targets = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"};

// The view borrows the snapshot's bytes, so it must not outlive them; callers copy what they keep.
std::string_view text_of(const Bytes& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// X11 clients often end a text target with a terminating NUL; it is not part of the text.
std::string_view without_terminator(std::string_view text)
{
    while (!text.empty() && text.back() == '\0')
        text.remove_suffix(1);
    return text;
}

// Ends lines at LF or CRLF. A final line break adds no empty line, but blank lines in between are
// kept: "a\r\n\r\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<std::string> utf8_text(const Snapshot& snapshot)
{
    for (const std::string_view target : text_targets) {
        const Bytes* bytes = snapshot.find(target);
        if (bytes == nullptr)
            continue;
        const std::string_view text = without_terminator(text_of(*bytes));
        // A target with invalid bytes is passed over, not repaired, so a less preferred one can
        // still supply the text.
        if (capture_store::is_utf8(text))
            return std::string(text);
    }
    return std::nullopt;
}

// UTF-16 after a byte-order mark, as UTF-8; nothing when a surrogate is unpaired or a byte is left over.
std::optional<std::string> utf16_to_utf8(const Bytes& bytes)
{
    // The caller has already matched one of the two marks, so two bytes exist and a first byte of
    // 0xff means little-endian.
    const bool little_endian = bytes[0] == 0xff;
    std::size_t size = bytes.size();
    // Stopping below 4 bytes keeps the two-byte mark out of the trimming.
    while (size >= 4 && bytes[size - 1] == 0 && bytes[size - 2] == 0)
        size -= 2; // a terminating NUL
    if (size % 2 != 0)
        return std::nullopt;
    auto unit_at = [&](std::size_t i) -> char32_t {
        return little_endian ? static_cast<char32_t>(bytes[i] | (bytes[i + 1] << 8))
                             : static_cast<char32_t>((bytes[i] << 8) | bytes[i + 1]);
    };
    std::string out;
    out.reserve(size);
    for (std::size_t i = 2; i < size; i += 2) {
        char32_t unit = unit_at(i);
        if (unit >= 0xdc00 && unit <= 0xdfff)
            return std::nullopt;
        if (unit >= 0xd800 && unit <= 0xdbff) {
            if (i + 2 >= size)
                return std::nullopt;
            const char32_t low = unit_at(i + 2);
            if (low < 0xdc00 || low > 0xdfff)
                return std::nullopt;
            // Each half carries ten bits: 0xd83d and 0xde00 give 0x10000 + (0x3d << 10) + 0x200 =
            // 0x1f600. The extra step of `i` then skips the low half, which would be refused as
            // unpaired if it were read on its own.
            unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
            i += 2;
        }
        capture_store::append_utf8(out, unit);
    }
    return out;
}

// "text/html" as UTF-8: UTF-8 as it stands, or UTF-16 with a byte-order mark converted.
std::optional<std::string> html_text(const Snapshot& snapshot)
{
    const Bytes* bytes = snapshot.find(html_target);
    if (bytes == nullptr)
        return std::nullopt;
    // The bytes 0xff and 0xfe never occur in UTF-8, so this test cannot mistake valid UTF-8 for
    // UTF-16.
    if (bytes->size() >= 2 &&
        (((*bytes)[0] == 0xff && (*bytes)[1] == 0xfe) || ((*bytes)[0] == 0xfe && (*bytes)[1] == 0xff)))
        return utf16_to_utf8(*bytes);
    const std::string_view text = without_terminator(text_of(*bytes));
    if (!capture_store::is_utf8(text))
        return std::nullopt;
    return std::string(text);
}

// True when the text is an absolute URL with a host, as a browser puts beside a copied image.
bool is_address_with_host(const std::string& text)
{
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    // The flag admits schemes this libcurl cannot transfer. No default scheme is asked for, so a
    // bare word such as "hello" fails to parse and counts as ordinary text.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return false;
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return false;
    const bool has_host = host != nullptr && host[0] != '\0';
    // libcurl allocated the host string, so it goes back through curl_free, after its first
    // character has been looked at.
    curl_free(host);
    return has_host;
}

// A non-empty PNG is taken as it is, wherever it stands in the list. Otherwise the other image
// targets are tried in the clipboard's order, and the first that converts to something non-empty
// wins.
std::optional<ClipImage> single_image(const Snapshot& snapshot, const ImageToPng& image_to_png)
{
    if (const Bytes* png = snapshot.find(png_target); png != nullptr && !png->empty())
        return ClipImage{std::string(pasted_image_name), std::string(png_target), *png};
    for (const auto& [target, data] : snapshot.targets) {
        // Calling an empty std::function would throw, so without a converter these targets are
        // skipped.
        if (!target.starts_with("image/") || target == png_target || data.empty() || !image_to_png)
            continue;
        if (auto converted = image_to_png(target, data); converted && !converted->empty())
            return ClipImage{std::string(pasted_image_name), std::string(png_target), std::move(*converted)};
    }
    return std::nullopt;
}

// The longest start of the text of at most `limit` bytes that ends on a character boundary.
std::string cut_at_boundary(std::string text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    // `text[end]` is the first byte to be dropped; while it is a continuation byte the cut would
    // split a character. With limit 4, "abc" plus a two-byte character steps back from 4 to 3 and
    // leaves "abc".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

} // namespace

const Bytes* Snapshot::find(std::string_view target) const
{
    for (const auto& [name, bytes] : targets)
        if (name == target)
            return &bytes;
    return nullptr;
}

bool is_wanted_target(std::string_view target)
{
    return target == gnome_copied_files || target == uri_list || target == html_target ||
        target.starts_with("image/") ||
        std::find(text_targets.begin(), text_targets.end(), target) != text_targets.end();
}

std::vector<std::string> file_urls(const Snapshot& snapshot)
{
    std::vector<std::string> uris;
    if (const Bytes* copied = snapshot.find(gnome_copied_files)) {
        auto lines = lines_of(without_terminator(text_of(*copied)));
        // Without the leading verb the list is ignored, and `uris` stays empty so that the plain
        // URI list is consulted instead.
        if (!lines.empty() && (lines.front() == "copy" || lines.front() == "cut"))
            uris.assign(lines.begin() + 1, lines.end());
    }
    if (uris.empty()) {
        if (const Bytes* list = snapshot.find(uri_list)) {
            for (std::string& line : lines_of(without_terminator(text_of(*list))))
                if (!line.empty() && !line.starts_with('#'))
                    uris.push_back(std::move(line));
        }
    }
    // Filtering comes after the choice of list: a first list holding nothing but remote files
    // yields no paths, and the second list is not tried.
    return shell::local_paths_of(uris);
}

Clip read(const Snapshot& snapshot, bool files_allowed, const ImageToPng& image_to_png)
{
    if (files_allowed) {
        if (auto paths = file_urls(snapshot); !paths.empty())
            return Files{std::move(paths)};
    }

    std::string text = utf8_text(snapshot).value_or(std::string());
    const std::string trimmed(capture_store::trim_white_space(text));
    // The white-space test comes first, so only a single word is parsed as an address. Trimming
    // serves this decision alone; the clip below keeps the text as it was offered.
    if (trimmed.empty() || (!capture_store::has_white_space(trimmed) && is_address_with_host(trimmed))) {
        if (auto image = single_image(snapshot, image_to_png))
            return std::move(*image);
    }

    RichClip clip{std::move(text), {}, html_text(snapshot)};
    if (clip.html) {
        // Oversized HTML is dropped whole, since a cut could land inside a tag. The text is then
        // left at full length, because the shorter text limit applies just where HTML is kept.
        if (clip.html->size() > max_html_bytes) {
            clip.html.reset();
            clip.images.clear();
        } else {
            clip.text = cut_at_boundary(std::move(clip.text), max_text_bytes_with_html);
        }
    }
    // HTML alone does not make a clip usable: with blank text and no images the result is empty
    // even if HTML was found.
    if (capture_store::is_blank(clip.text) && clip.images.empty())
        return Empty{};
    return clip;
}

std::string capture_time(std::chrono::system_clock::time_point now)
{
    using namespace std::chrono;
    // Clamping before the split keeps the millisecond remainder within 0 to 999; a negative time
    // would give a negative remainder. For example, 1741183629042 ms splits into 1741183629 s and
    // 42 ms, printed as "09.042Z" at the end.
    const auto since_epoch = std::max(duration_cast<milliseconds>(now.time_since_epoch()), milliseconds(0));
    const auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    gmtime_r(&whole, &utc);
    std::array<char, 96> out{}; // room for any int the compiler can imagine
    std::snprintf(out.data(), out.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>((since_epoch - seconds).count()));
    return out.data();
}

} // namespace rich_clip
