/*
 * Turns the pictures that a clip's HTML refers to into images stored in the clip, and points the
 * HTML at those copies. copy_images drives the work: image_sources returns byte spans, each span
 * gets a plan (keep, decode or download), and the results are spliced back over the same spans. A
 * download is a Transfer that runs on its Client's network thread and hands its result back
 * through a promise, while the calling thread waits on the futures. Addresses are judged as text
 * before a download and at each redirect, then again as numbers when libcurl asks for a socket.
 * The Client has to outlive its downloads, because a Transfer holds only a plain pointer to it.
 */
#include "modules/capture/clip_images.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "http-bridge/engine.hpp"
#include "modules/capture/capture_rules.hpp"
#include "shell/core/exception_text.hpp"
#include "vault-core/base64_bytes.hpp"

namespace clip_images {
namespace {

constexpr std::uint64_t max_image_bytes = rich_clip::max_image_bytes;
constexpr std::size_t max_data_url_payload = 13'981'015; // the Base64 of 10 MiB
constexpr std::size_t max_reference_bytes = 12; // "&" to ";" included

// Maps A to Z and nothing else, whatever the locale, so the bytes of a multi-byte UTF-8 character
// pass through unchanged.
char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ascii_lower(c); });
    return out;
}

// The prefix has to be in lower case already: only the text's characters are lowered before the
// comparison, so a capital in the prefix would never match.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
        std::equal(
            prefix.begin(), prefix.end(), text.begin(), [](char lower, char c) { return ascii_lower(c) == lower; });
}

// HTML's own set of white space. Unlike std::isspace it leaves out the vertical tab and does not
// depend on the locale.
bool is_html_space(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

std::string_view trim_ascii_space(std::string_view text)
{
    while (!text.empty() && is_html_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_html_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// The character a reference ("&...;", delimiters included) stands for, when it is one this scanner knows.
std::optional<std::string> reference_text(std::string_view reference)
{
    // Drops the "&" and the ";". The subtraction needs at least two bytes, which decode_references
    // ensures by passing a span that starts with one and ends with the other; "&;" gives an empty
    // name and so no character.
    const std::string_view name = reference.substr(1, reference.size() - 2);
    if (name == "lt")
        return "<";
    if (name == "gt")
        return ">";
    if (name == "quot")
        return "\"";
    if (name == "apos")
        return "'";
    if (name == "amp")
        return "&";
    if (!name.starts_with('#'))
        return std::nullopt;
    std::string_view digits = name.substr(1);
    int base = 10;
    if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
        base = 16;
        digits.remove_prefix(1);
    }
    // std::from_chars takes no plus sign, so one is removed here; a second one still makes the
    // parse fail.
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    std::uint32_t code = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
    // The whole text has to be a number: "&#65;" gives "A", as "&#x41;" does in base 16, but
    // "&#65z;" stops before the "z" and is not a reference.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    // Surrogates and values past U+10FFFF are not characters and have no valid UTF-8 form, so such
    // a reference stays in the text as written.
    if (code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return std::nullopt;
    std::string out;
    capture_store::append_utf8(out, code);
    return out;
}

// Decodes in a single pass and never looks again at what it has produced. "&amp;lt;" therefore
// becomes "&lt;" and not "<": the first five bytes give "&", and the scan goes on at "lt;", which
// holds no further "&".
std::string decode_references(std::string_view value)
{
    if (value.find('&') == std::string_view::npos)
        return std::string(value);
    std::string out;
    std::size_t i = 0;
    while (i < value.size()) {
        if (value[i] != '&') {
            out += value[i++];
            continue;
        }
        // The search for ";" covers only a short window from the "&", so a query string full of
        // bare "&" does not cause a scan to the end of the value for each one. Without a known
        // reference in the window the "&" is copied as plain text.
        const std::size_t semicolon = value.substr(i, max_reference_bytes).find(';');
        if (semicolon != std::string_view::npos) {
            if (auto text = reference_text(value.substr(i, semicolon + 1))) {
                out += *text;
                i += semicolon + 1;
                continue;
            }
        }
        out += '&';
        ++i;
    }
    return out;
}

bool in_v4_range(const std::uint8_t* a, std::uint32_t network, int prefix)
{
    const std::uint32_t value =
        (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
    // Prefix 0 needs its own case because shifting a 32-bit value by 32 is undefined behaviour.
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (value & mask) == (network & mask);
}

// True when the first `prefix` bits of the IPv6 address `a` are those of `network` (given up to its last
// non-zero byte).
bool in_v6_range(const std::uint8_t* a, std::initializer_list<std::uint8_t> network, int prefix)
{
    std::array<std::uint8_t, 16> bytes{};
    std::copy(network.begin(), network.end(), bytes.begin());
    // Compares bit by bit, so a prefix need not end on a byte boundary. With 2001::/23 the first
    // two bytes and the upper seven bits of the third have to match: 2001:1ff:: is inside the
    // range and 2001:200:: is outside. The prefix may not exceed 128, nor the list 16 bytes.
    for (int bit = 0; bit < prefix; ++bit) {
        const auto mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
        if ((a[bit / 8] & mask) != (bytes[static_cast<std::size_t>(bit / 8)] & mask))
            return false;
    }
    return true;
}

bool is_public_v4(const std::uint8_t* a)
{
    struct Range {
        std::uint32_t network;
        int prefix;
    };
    static constexpr Range refused[] = {
        {0x00000000, 8}, // "this network", 0.0.0.0 among it
        {0x0a000000, 8}, // private
        {0x64400000, 10}, // shared address space (carrier NAT)
        {0x7f000000, 8}, // loopback
        {0xa9fe0000, 16}, // link-local
        {0xac100000, 12}, // private
        {0xc0000000, 24}, // protocol assignments (DS-Lite, NAT64 discovery and the rest)
        {0xc0000200, 24}, // documentation (TEST-NET-1)
        {0xc0586300, 24}, // the retired 6to4 relay anycast
        {0xc0a80000, 16}, // private
        {0xc6120000, 15}, // benchmarking
        {0xc6336400, 24}, // documentation (TEST-NET-2)
        {0xcb007100, 24}, // documentation (TEST-NET-3)
        {0xe0000000, 4}, // multicast
        {0xf0000000, 4}, // reserved, 255.255.255.255 among it
    };
    // A list of refusals: an address that matches no row counts as public, so a further special
    // range has to be added to the table to be refused.
    return std::none_of(std::begin(refused), std::end(refused),
        [&](const Range& range) { return in_v4_range(a, range.network, range.prefix); });
}

bool is_visible_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        // The conversion to unsigned makes bytes from 0x80 up compare as large values on platforms
        // where char is signed.
        const auto code = static_cast<unsigned char>(c);
        return code == '\t' || (code >= 32 && code <= 126);
    });
}

// The image type of a Content-Type value: before any parameter, trimmed, in lower case; nothing unless it is an
// image type the queue's importer accepts.
std::optional<std::string> image_type_of(std::string_view content_type)
{
    if (!is_visible_ascii(content_type))
        return std::nullopt;
    // "Image/PNG; q=1" gives "image/png". Without a ";" find returns npos, and substr then takes
    // the whole value.
    std::string type = ascii_lower(trim_ascii_space(content_type.substr(0, content_type.find(';'))));
    if (!type.starts_with("image/") || !capture_store::is_mime_type(type))
        return std::nullopt;
    return type;
}

// The last segment of the address's path, as written; empty when the path ends with "/".
std::string last_path_segment(const http_bridge::ParsedUrl& url)
{
    const std::string& path = url.path();
    // When the path has no "/", rfind returns npos and adding 1 wraps to 0, so the whole path is
    // the segment.
    return path.substr(path.rfind('/') + 1);
}

// One image download: one easy handle per hop, driven by the client's network thread.
class Transfer final : public http_bridge::TransferOwner, public std::enable_shared_from_this<Transfer> {
public:
    // Members are initialised in the order they are declared, and two steps rely on it: m_original
    // copies the address before m_current moves from it, and m_deadline reads the options through
    // m_client. The time limit starts here, so waiting for the network thread counts towards it.
    Transfer(Client& client, http_bridge::ParsedUrl url, std::shared_ptr<const std::vector<IpAddress>> own)
        : m_client(&client)
        , m_own(std::move(own))
        , m_original(url)
        , m_current(std::move(url))
        , m_deadline(std::chrono::steady_clock::now() + m_client->options().timeout)
    {
    }

    // Works only on an object held by a shared_ptr, as fetch creates it, because shared_from_this
    // needs an owner. The posted task holds a reference, which keeps the transfer alive until
    // begin_hop passes another one to the engine.
    std::future<std::optional<ClipImage>> start()
    {
        auto future = m_promise.get_future();
        auto self = shared_from_this();
        m_client->engine().post([self] { self->begin_hop(); });
        return future;
    }

    // Decides what follows a finished hop: another hop for a redirect, otherwise the end of the
    // download. Each path either calls begin_hop or finish, since a path that did neither would
    // leave the caller waiting on the future.
    void transfer_done(CURL* easy, CURLcode result) override
    {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (result != CURLE_OK || m_too_large) {
            finish(std::nullopt);
            return;
        }
        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            // With FOLLOWLOCATION off, libcurl reports the target here, already resolved to an
            // absolute address. The string belongs to the easy handle, so it is parsed before
            // begin_hop replaces that handle.
            char* location = nullptr;
            curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
            // The count is compared before it is raised, so five redirects are followed, which
            // makes six requests at most; a sixth redirect ends the download with nothing.
            if (location == nullptr || m_redirects == max_redirects) {
                finish(std::nullopt);
                return;
            }
            auto next = http_bridge::ParsedUrl::parse(location);
            // A redirect can lead from a public address to a local one, so the target goes through
            // the same kind of URL check before any request is made to it.
            if (!next || !m_client->options().policy.url(*next)) {
                finish(std::nullopt);
                return;
            }
            ++m_redirects;
            m_current = std::move(*next);
            begin_hop();
            return;
        }
        char* content_type = nullptr;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &content_type);
        const auto type = content_type != nullptr ? image_type_of(content_type) : std::nullopt;
        if (status >= 400 || !type) {
            finish(std::nullopt);
            return;
        }
        // The name comes from the address the HTML gave, not from the one a redirect ended at. A
        // path ending in "/" has no last segment, so a PNG is then called "image.png".
        std::string name = last_path_segment(m_original);
        if (name.empty())
            name = "image." + extension_for(*type);
        finish(ClipImage{std::move(name), *type, std::move(m_body)});
    }

private:
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto* self = static_cast<Transfer*>(user);
        const std::size_t bytes = size * count;
        // Checks before storing, so the body never grows past the limit; a body of exactly
        // max_image_bytes is accepted. This also covers answers that declare no length, which
        // MAXFILESIZE_LARGE cannot stop in advance.
        if (self->m_body.size() + bytes > max_image_bytes) {
            self->m_too_large = true;
            return 0; // ends the transfer
        }
        self->m_body.insert(self->m_body.end(), data, data + bytes);
        return bytes;
    }

    // Every socket the transfer would open, to the address it is about to reach: a refused address is never
    // connected to, whatever name or redirect led there.
    static curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address)
    {
        auto* self = static_cast<Transfer*>(user);
        if (purpose != CURLSOCKTYPE_IPCXN)
            return CURL_SOCKET_BAD;
        // Starts zeroed and as IPv4. The twelve bytes an IPv4 address leaves unused stay zero,
        // which the whole-array comparison in is_own_address relies on.
        IpAddress ip;
        if (address->family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
            std::memcpy(ip.bytes.data(), &in->sin_addr, 4);
        } else if (address->family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
            ip.v6 = true;
            std::memcpy(ip.bytes.data(), &in6->sin6_addr, 16);
        } else {
            return CURL_SOCKET_BAD;
        }
        if (!self->m_client->options().policy.connect(ip) || (self->m_own && is_own_address(ip, *self->m_own)))
            return CURL_SOCKET_BAD;
        // SOCK_CLOEXEC keeps the socket from being inherited by a program this process starts
        // while the download runs.
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    void begin_hop()
    {
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now());
        // Zero has to stop here too: libcurl reads a timeout of 0 as no limit at all, and the cast
        // rounds anything under a millisecond down to 0. If the limit is 10 s and the first hop
        // took 7 s, the next one gets 3000 ms or less.
        if (remaining.count() <= 0) {
            finish(std::nullopt);
            return;
        }
        // Drops what the previous hop sent, so the text of a redirect answer does not end up in
        // front of the image.
        m_body.clear();
        m_easy.reset(curl_easy_init());
        CURL* easy = m_easy.get();
        const ClientOptions& options = m_client->options();
        m_resolve.reset();
        for (const std::string& entry : options.resolve)
            m_resolve.reset(curl_slist_append(m_resolve.release(), entry.c_str()));
        // The chain stops at the first option that cannot be set, and adding to the engine comes
        // last, so a handle never runs with only some of its restrictions. FOLLOWLOCATION stays 0
        // so that each redirect returns to transfer_done for judging. NOSIGNAL is there because
        // libcurl runs on a thread of its own here.
        const bool ready = easy != nullptr && curl_easy_setopt(easy, CURLOPT_CURLU, m_current.handle()) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            // No proxy, whatever the environment says: the address check must see the real peer.
            curl_easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_NOPROXY, "*") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(user_agent).c_str()) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count())) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_image_bytes)) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this) == CURLE_OK &&
            (options.resolve.empty() || curl_easy_setopt(easy, CURLOPT_RESOLVE, m_resolve.get()) == CURLE_OK) &&
            (options.ca_file.empty() || curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str()) == CURLE_OK) &&
            m_client->engine().add(easy, shared_from_this());
        if (!ready)
            finish(std::nullopt);
    }

    void finish(std::optional<ClipImage> image)
    {
        // A promise takes one value, and a second set_value would throw, so the first outcome
        // stands and later calls do nothing.
        if (m_finished)
            return;
        m_finished = true;
        m_promise.set_value(std::move(image));
    }

    // Not owned: a transfer runs on the client's network thread, which the client's end stops (dropping the
    // transfer) before anything else of it goes. Owning it here could end the client on its own thread.
    Client* m_client;
    std::shared_ptr<const std::vector<IpAddress>> m_own; // never connected to; none: no such rule
    http_bridge::ParsedUrl m_original;
    http_bridge::ParsedUrl m_current; // the hop in flight; its handle is the one libcurl connects to
    std::chrono::steady_clock::time_point m_deadline; // one time limit for the whole fetch, redirects included
    std::size_t m_redirects = 0;
    // Declared after m_current so that it is destroyed first: the handle refers to the URL that
    // m_current owns.
    http_bridge::CurlEasy m_easy;
    http_bridge::CurlSlist m_resolve;
    rich_clip::Bytes m_body;
    bool m_too_large = false;
    bool m_finished = false;
    std::promise<std::optional<ClipImage>> m_promise;
};

// A download that failed as a task counts as nothing, as a failed download does; the log keeps what was thrown.
std::optional<ClipImage> wait_for(std::future<std::optional<ClipImage>>& download)
{
    try {
        // A default-constructed future is not valid; copy_images puts one in the batch when a
        // download could not start. If a transfer is dropped before it finishes, its promise is
        // destroyed without a value and get() throws std::future_error, which ends up in the
        // handler below.
        return download.valid() ? download.get() : std::nullopt;
    } catch (...) {
        std::fprintf(stderr, "[capture] an image download failed: %s\n", shell::current_exception_text().c_str());
        return std::nullopt;
    }
}

bool begins_data_url(std::string_view value)
{
    return starts_with_ignoring_case(value, "data:");
}

} // namespace

// Returns spans in ascending order that do not overlap, which the splicing in copy_images depends
// on. In "<img src='a.png'>" the span is 5 to 16: from the "s" to just after the closing quote. A
// tag with two src attributes yields two entries.
std::vector<ImgSrc> image_sources(std::string_view html)
{
    std::vector<ImgSrc> sources;
    std::size_t i = 0;
    // The subtraction cannot wrap, because i never passes the end of the text. Four bytes is the
    // length of "<img", so a shorter rest cannot hold a tag.
    while (html.size() - i >= 4) {
        const std::size_t open = html.find('<', i);
        if (open == std::string_view::npos || html.size() - open < 4)
            break;
        i = open + 1;
        if (!starts_with_ignoring_case(html.substr(open + 1), "img") || open + 4 >= html.size())
            continue;
        const char after = html[open + 4];
        // The byte after "img" has to end the tag name; otherwise a longer name such as "<imgx"
        // would count as an image.
        if (!is_html_space(after) && after != '/' && after != '>')
            continue;
        i = open + 4;
        // Each turn moves i forward: over a separator, over a name, or over a value. A ">" ends
        // the tag only between attributes or after an unquoted value; inside quotes it is part of
        // the value.
        while (i < html.size() && html[i] != '>') {
            if (is_html_space(html[i]) || html[i] == '/') {
                ++i;
                continue;
            }
            const std::size_t name_start = i;
            while (i < html.size() && !is_html_space(html[i]) && html[i] != '/' && html[i] != '=' && html[i] != '>')
                ++i;
            const std::string_view name = html.substr(name_start, i - name_start);
            // Looks ahead with j and leaves i just after the name. In "alt src=x" the byte after
            // the space is not "=", so "alt" has no value and the scan resumes at i, where "src"
            // is still unread.
            std::size_t j = i;
            while (j < html.size() && is_html_space(html[j]))
                ++j;
            if (j >= html.size() || html[j] != '=')
                continue; // no value; the next attribute begins at i
            ++j;
            while (j < html.size() && is_html_space(html[j]))
                ++j;
            std::string_view value;
            if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
                const char quote = html[j];
                const std::size_t close = html.find(quote, j + 1);
                // A quote that is never closed makes the value run to the end of the text, which
                // also ends the scan.
                const std::size_t value_end = close == std::string_view::npos ? html.size() : close;
                value = html.substr(j + 1, value_end - j - 1);
                i = close == std::string_view::npos ? html.size() : close + 1;
            } else {
                std::size_t value_end = j;
                while (value_end < html.size() && !is_html_space(html[value_end]) && html[value_end] != '>')
                    ++value_end;
                value = html.substr(j, value_end - j);
                i = value_end;
            }
            if (ascii_lower(name) == "src")
                sources.push_back(
                    {std::string(capture_store::trim_white_space(decode_references(value))), name_start, i});
        }
        if (i < html.size())
            ++i; // past ">"
    }
    return sources;
}

std::optional<ClipImage> decode_data_url(std::string_view value)
{
    if (!begins_data_url(value))
        return std::nullopt;
    // Skips the five bytes of "data:". What is left splits at the first comma into the type with
    // its parameters and the payload.
    const std::string_view rest = value.substr(5);
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    std::string_view header = rest.substr(0, comma);
    const std::string_view payload = rest.substr(comma + 1);

    const std::string type = ascii_lower(trim_ascii_space(header.substr(0, header.find(';'))));
    // Only types the queue's importer accepts: a stored clip with any other would be refused whole.
    if (!type.starts_with("image/") || !capture_store::is_mime_type(type))
        return std::nullopt;
    bool base64 = false;
    // Goes through the parameters after the type, one for each ";". For "image/png;a=b;base64" it
    // looks at "a=b" and then at "base64", after which no semicolon is left and the loop ends. The
    // marker is accepted at any position.
    for (std::size_t semicolon = header.find(';'); semicolon != std::string_view::npos;) {
        header.remove_prefix(semicolon + 1);
        semicolon = header.find(';');
        if (ascii_lower(trim_ascii_space(header.substr(0, semicolon))) == "base64")
            base64 = true;
    }
    if (!base64)
        return std::nullopt;

    // Line breaks and spaces inside a long attribute value are removed before decoding, and the
    // size limit then counts only what remains.
    std::string compact;
    compact.reserve(payload.size());
    for (const char c : payload)
        if (!is_html_space(c))
            compact += c;
    if (compact.size() > max_data_url_payload)
        return std::nullopt;
    auto bytes = vault_core::base64_bytes::decode_canonical(compact);
    if (!bytes)
        return std::nullopt;
    return ClipImage{"image." + extension_for(type), type, std::move(*bytes)};
}

std::optional<IpAddress> parse_ip(std::string_view text)
{
    const std::string host(text);
    IpAddress address;
    in_addr v4{};
    // Text with a colon goes straight to the IPv6 parser. Both system calls fill their result in
    // network byte order, so the bytes are copied as they are.
    if (host.find(':') == std::string::npos && ::inet_aton(host.c_str(), &v4) != 0) {
        std::memcpy(address.bytes.data(), &v4, 4);
        return address;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        address.v6 = true;
        std::memcpy(address.bytes.data(), &v6, 16);
        return address;
    }
    return std::nullopt;
}

bool is_public_ip(const IpAddress& address)
{
    const std::uint8_t* a = address.bytes.data();
    if (!address.v6)
        return is_public_v4(a);
    const bool first_80_zero = std::all_of(a, a + 10, [](std::uint8_t b) { return b == 0; });
    if (first_80_zero && a[10] == 0xff && a[11] == 0xff)
        return is_public_v4(a + 12); // IPv4-mapped
    if (first_80_zero && a[10] == 0 && a[11] == 0)
        return false; // ::, ::1 and the IPv4-compatible addresses, which nothing routes
    static constexpr std::uint8_t nat64[12] = {0x00, 0x64, 0xff, 0x9b};
    if (std::equal(a, a + 12, nat64))
        return is_public_v4(a + 12);
    // Here the IPv4 address follows the first two bytes: 2002:7f00:1:: holds 7f 00 00 01, which is
    // loopback.
    if (a[0] == 0x20 && a[1] == 0x02)
        return is_public_v4(a + 2); // 6to4 carries the IPv4 address it reaches
    if (in_v6_range(a, {0x00, 0x64, 0xff, 0x9b, 0x00, 0x01}, 48))
        return false; // local-use IPv4/IPv6 translation 64:ff9b:1::/48
    if (in_v6_range(a, {0x01, 0x00}, 63))
        return false; // discard-only 100::/64 and the dummy prefix 100:0:0:1::/64 beside it
    if (in_v6_range(a, {0x20, 0x01, 0x00, 0x00}, 23))
        return false; // protocol assignments 2001::/23 (Teredo, benchmarking, ORCHID among them)
    if (in_v6_range(a, {0x20, 0x01, 0x0d, 0xb8}, 32) || in_v6_range(a, {0x3f, 0xff}, 20))
        return false; // documentation 2001:db8::/32 and 3fff::/20
    if (in_v6_range(a, {0x5f, 0x00}, 16))
        return false; // segment routing identifiers 5f00::/16
    // The mask keeps the upper two bits of the second byte, so fe80 to febf match, which is what a
    // prefix of ten bits means.
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80)
        return false; // link-local fe80::/10
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0)
        return false; // site-local fec0::/10
    if ((a[0] & 0xfe) == 0xfc)
        return false; // unique local fc00::/7
    if (a[0] == 0xff)
        return false; // multicast
    return true;
}

std::optional<std::vector<IpAddress>> own_addresses()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return std::nullopt;
    std::vector<IpAddress> own;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface can be listed without an address, in which case the pointer is null.
        if (entry->ifa_addr == nullptr)
            continue;
        IpAddress address;
        if (entry->ifa_addr->sa_family == AF_INET) {
            std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, 4);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            address.v6 = true;
            std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, 16);
        } else {
            continue;
        }
        own.push_back(address);
    }
    ::freeifaddrs(list);
    return own;
}

bool is_own_address(const IpAddress& address, const std::vector<IpAddress>& own)
{
    IpAddress judged = address;
    const std::uint8_t* a = address.bytes.data();
    if (address.v6 && std::all_of(a, a + 10, [](std::uint8_t b) { return b == 0; }) && a[10] == 0xff && a[11] == 0xff) {
        judged = IpAddress{};
        std::copy(a + 12, a + 16, judged.bytes.begin());
    }
    return std::ranges::find(own, judged) != own.end();
}

bool is_public_web_url(const http_bridge::ParsedUrl& url)
{
    if (url.scheme() != "http" && url.scheme() != "https")
        return false;
    std::string_view host = url.host();
    if (host.empty())
        return false;
    // An IPv6 host is written in brackets in a URL, and parse_ip expects it without them.
    if (host.starts_with('['))
        host.remove_prefix(1);
    if (host.ends_with(']'))
        host.remove_suffix(1);
    if (auto address = parse_ip(host))
        return is_public_ip(*address);
    // A trailing dot only marks a name as complete, so "localhost." has to meet the same tests as
    // "localhost". Removing it also keeps "intranet." from passing as a dotted name.
    while (host.ends_with('.'))
        host.remove_suffix(1);
    const std::string name = ascii_lower(host);
    return !name.empty() && name != "localhost" && !name.ends_with(".localhost") && !name.ends_with(".local") &&
        name.find('.') != std::string::npos;
}

// The engine is declared after the options, so it is destroyed before them, and transfers on its
// thread can read the options for as long as it runs.
Client::Client(ClientOptions options)
    : m_options(std::move(options))
    , m_engine(std::make_unique<http_bridge::Engine>())
{
}

// Defined here because the header only declares Engine, and unique_ptr needs the complete type to
// delete it.
Client::~Client() = default;

// The caller keeps the client alive until the future is ready, as the transfer takes no share in
// it. copy_images has judged the first address before a fetcher sees it; from there the transfer
// applies the policy to redirects and sockets.
std::future<std::optional<ClipImage>> fetch(const std::shared_ptr<Client>& client, const http_bridge::ParsedUrl& url,
    std::shared_ptr<const std::vector<IpAddress>> own)
{
    return std::make_shared<Transfer>(*client, url, std::move(own))->start();
}

Fetcher batch_fetcher(std::shared_ptr<Client> client)
{
    auto own = own_addresses();
    // Without the list, the rule against the machine's own addresses could not be kept, so each
    // call gets a future that already holds nothing. An empty list is different: it was read, and
    // downloads go ahead.
    if (!own) {
        return [](const http_bridge::ParsedUrl&) {
            std::promise<std::optional<ClipImage>> nothing;
            nothing.set_value(std::nullopt);
            return nothing.get_future();
        };
    }
    // The function shares ownership of the client, so the client lives at least as long as the
    // fetcher, and copy_images waits for its downloads while it still has that fetcher.
    return [client = std::move(client), own = std::make_shared<const std::vector<IpAddress>>(std::move(*own))](
               const http_bridge::ParsedUrl& url) { return fetch(client, url, own); };
}

std::string extension_for(std::string_view mime)
{
    if (mime == "image/jpeg")
        return "jpg";
    if (mime == "image/svg+xml")
        return "svg";
    // "image/png" gives "png", while "image/x-icon" has a hyphen and gives "img". The size test
    // matters for a bare "image/": all_of is true for an empty range and would lead to an empty
    // extension.
    if (mime.starts_with("image/") && mime.size() > 6 && std::all_of(mime.begin() + 6, mime.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        }))
        return std::string(mime.substr(6));
    return "img";
}

// Each input character is handled once, so the "&" of an inserted entity is not escaped again: a&b
// becomes a&amp;b. Single quotes stay, since they cannot end a double-quoted value.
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
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

RichClip copy_images(RichClip clip, const Fetcher& fetcher)
{
    if (!clip.html)
        return clip;
    const std::string& html = *clip.html;
    const std::vector<ImgSrc> sources = image_sources(html);
    // The comparison comes first because the sizes are unsigned, and a clip already over the limit
    // would make the subtraction wrap to a huge budget.
    std::size_t budget = clip.images.size() >= rich_clip::max_images ? 0 : rich_clip::max_images - clip.images.size();

    std::vector<Plan> plans;
    std::vector<const http_bridge::ParsedUrl*> remote;
    plans.reserve(sources.size());
    for (const ImgSrc& source : sources) {
        // Sources that already point at a stored image are left alone and use no budget. Once the
        // budget is spent, data: URLs stay as written as well. An attempt costs one place whether
        // or not it succeeds, so failures also bound the number of downloads.
        if (source.value.starts_with("qm-clip:") || budget == 0) {
            plans.emplace_back(Keep{});
        } else if (begins_data_url(source.value)) {
            --budget;
            plans.emplace_back(Decoded{decode_data_url(source.value)});
        } else if (auto url = http_bridge::ParsedUrl::parse(source.value); url && is_public_web_url(*url)) {
            --budget;
            plans.emplace_back(Remote{std::move(*url)});
        } else {
            plans.emplace_back(Keep{});
        }
    }
    // Collects pointers into plans, so plans may not grow or shrink from here on. The order of the
    // sources is kept, which is how the downloads are matched up again later.
    for (const Plan& plan : plans)
        if (const auto* target = std::get_if<Remote>(&plan))
            remote.push_back(&target->url);

    // Downloads, a batch at a time; the next batch starts when the whole previous one has finished.
    std::vector<std::optional<ClipImage>> downloads;
    downloads.reserve(remote.size());
    // With 8 remote images the first batch covers 0 to 5 and the second 6 and 7.
    for (std::size_t first = 0; first < remote.size(); first += downloads_at_once) {
        const std::size_t last = std::min(first + downloads_at_once, remote.size());
        std::vector<std::future<std::optional<ClipImage>>> batch;
        for (std::size_t i = first; i < last; ++i) {
            try {
                batch.push_back(fetcher(*remote[i]));
            } catch (...) {
                std::fprintf(stderr, "[capture] an image download could not start: %s\n",
                    shell::current_exception_text().c_str());
                // The empty entry holds the place, so each later result still belongs to its own
                // source.
                batch.emplace_back(); // nothing
            }
        }
        for (auto& download : batch)
            downloads.push_back(wait_for(download));
    }

    std::string rewritten;
    rewritten.reserve(html.size());
    std::size_t copied = 0;
    std::size_t next_download = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const ImgSrc& source = sources[i];
        std::optional<ClipImage> image;
        if (auto* decoded = std::get_if<Decoded>(&plans[i]))
            image = std::move(decoded->image);
        else if (std::holds_alternative<Remote>(plans[i]))
            image = next_download < downloads.size() ? std::move(downloads[next_download++]) : std::nullopt;
        else
            continue;
        if (image && image->data.empty())
            image.reset(); // an empty picture is nothing, as a failed download is
        const bool data_url = begins_data_url(source.value);
        if (!image && !data_url)
            continue; // a download that failed leaves the source as written
        // Copies the untouched text between the previous replacement and this one. For "<img
        // src='a.png'>" that is "<img ", then the new attribute is written, and copied moves to 16
        // so that ">" follows later. A source skipped above leaves copied alone, so its text goes
        // along with the next piece.
        rewritten.append(html, copied, source.start - copied);
        copied = source.end;
        if (!image) {
            rewritten += "src=\"\"";
            continue;
        }
        // The number is the index the image is about to get, so it has to be read before
        // push_back: in a clip that already holds two images, the first one added is qm-clip:2.
        rewritten += "src=\"qm-clip:" + std::to_string(clip.images.size()) + "\"";
        // Keeps the address a fetched picture came from. The value had its references decoded, so
        // it is escaped again. For a data: URL this would store the picture's bytes a second time.
        if (!data_url)
            rewritten += " data-qm-src=\"" + escape_attribute(source.value) + "\"";
        clip.images.push_back(std::move(*image));
    }
    rewritten.append(html, copied);
    // Comes last because html refers to the string inside the clip, and the appends above still
    // read from it.
    clip.html = std::move(rewritten);
    return clip;
}

} // namespace clip_images
