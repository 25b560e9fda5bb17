#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http-bridge/url.hpp"
#include "modules/capture/rich_clip.hpp"

namespace http_bridge {
class Engine;
}

// The images that captured HTML names by address: finding the sources, decoding data: URLs, judging which
// addresses may be fetched (public web addresses only, every hop and every connected address), fetching one
// image, and rewriting the HTML to the stored copies.
namespace clip_images {

using rich_clip::ClipImage;
using rich_clip::RichClip;

// One image source of the HTML: the value with character references decoded and white space trimmed, and the
// byte span of the whole attribute, from its name's first byte to just after its value (closing quote included).
struct ImgSrc {
    std::string value;
    std::size_t start = 0;
    std::size_t end = 0;
};

// A scanner over the bytes, not an HTML parser: every "src" attribute with a value of every <img> tag.
[[nodiscard]] std::vector<ImgSrc> image_sources(std::string_view html);

// A base64 data: URL of an image type the queue accepts, decoded; nothing otherwise.
[[nodiscard]] std::optional<ClipImage> decode_data_url(std::string_view value);

// An IPv4 or IPv6 address, in network byte order (IPv4 in the first 4 bytes).
struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};

    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};
// A host's text as an address: IPv4 the way the system's resolver reads numbers ("127.1", "0x7f000001" and
// "2130706433" are all loopback), or IPv6 (without brackets). Nothing for a host name.
[[nodiscard]] std::optional<IpAddress> parse_ip(std::string_view text);
// Globally reachable: outside every range the IANA special-purpose address registries (IPv4 and IPv6) mark as
// not globally reachable (private, loopback, link-local, shared, documentation, benchmarking, protocol
// assignments, discard-only, reserved), and not multicast. An address that carries an IPv4 address it reaches
// (IPv4-mapped, NAT64, 6to4) is judged by that address.
[[nodiscard]] bool is_public_ip(const IpAddress& address);
// The addresses of this machine's own network interfaces, read now; nothing when they cannot be read.
[[nodiscard]] std::optional<std::vector<IpAddress>> own_addresses();
// True when the address is one of `own` (an IPv4-mapped address counts as its IPv4 address).
[[nodiscard]] bool is_own_address(const IpAddress& address, const std::vector<IpAddress>& own);
// http or https, with a host that is a public address or a dotted name that is not local.
[[nodiscard]] bool is_public_web_url(const http_bridge::ParsedUrl& url);

// Which addresses a client may reach; the program's policy is the two functions above. Tests reach loopback.
struct AddressPolicy {
    std::function<bool(const http_bridge::ParsedUrl&)> url = is_public_web_url;
    std::function<bool(const IpAddress&)> connect = is_public_ip;
};

// Starts one download; the copy waits for the futures of a batch before it starts the next.
using Fetcher = std::function<std::future<std::optional<ClipImage>>(const http_bridge::ParsedUrl&)>;

inline constexpr std::size_t max_redirects = 5;
inline constexpr std::chrono::seconds fetch_timeout{10};
inline constexpr std::string_view user_agent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";

struct ClientOptions {
    AddressPolicy policy;
    std::vector<std::string> resolve; // CURLOPT_RESOLVE entries ("host:port:address"), for tests only
    std::string ca_file; // an extra certificate authority file, for tests only
    std::chrono::milliseconds timeout = fetch_timeout;
};

// The image client: its own network thread, no cookies, no proxy, TLS checks on, every redirect hop judged by
// the address policy and every connection refused unless the address it reaches passes it. Safe to share.
class Client {
public:
    explicit Client(ClientOptions options = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    [[nodiscard]] const ClientOptions& options() const { return m_options; }
    [[nodiscard]] http_bridge::Engine& engine() { return *m_engine; }

private:
    ClientOptions m_options;
    std::unique_ptr<http_bridge::Engine> m_engine;
};

// Fetches one image: a GET that follows at most 5 redirects, each hop judged; an answer of 400 to 599, without an
// image type the queue accepts, or over 10 MiB (declared or received) gives nothing, as does any failure. No
// connection reaches an address of `own` (the machine's own addresses, read when the batch started), whatever
// the client's policy says: a service listening on all interfaces is reached through any of them.
[[nodiscard]] std::future<std::optional<ClipImage>> fetch(const std::shared_ptr<Client>& client,
    const http_bridge::ParsedUrl& url, std::shared_ptr<const std::vector<IpAddress>> own = nullptr);

// The program's downloads for one clip: the machine's own addresses read now, each download through `client`
// refused at them. When they cannot be read nothing is downloaded.
[[nodiscard]] Fetcher batch_fetcher(std::shared_ptr<Client> client);

// The file extension for an image type: "jpg", "svg", an alphanumeric subtype itself, else "img".
[[nodiscard]] std::string extension_for(std::string_view mime);

// Text safe inside a double-quoted attribute: & " < > escaped, in that order.
[[nodiscard]] std::string escape_attribute(std::string_view text);

// What copying does with one source.
struct Keep { };
struct Decoded {
    std::optional<ClipImage> image; // nothing: the data: URL did not decode
};
struct Remote {
    http_bridge::ParsedUrl url;
};
using Plan = std::variant<Keep, Decoded, Remote>;

inline constexpr std::size_t downloads_at_once = 6;

// Collects the images the clip's HTML names, up to 30 in the clip: data: URLs decoded, public addresses fetched
// 6 at a time; each collected source becomes src="qm-clip:N" (with data-qm-src="<address>" for a fetched one),
// a data: URL that did not decode becomes src="", and everything else stays as written.
[[nodiscard]] RichClip copy_images(RichClip clip, const Fetcher& fetcher);

} // namespace clip_images
