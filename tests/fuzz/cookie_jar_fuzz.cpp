// Fuzz target for the cookie jar: the jar file's reader, and the Set-Cookie values a server sends.
//
// Input: a jar file's text, read from a file as at start; or, when it starts with "S\n", a request URL line followed by
// one Set-Cookie value per line.
//
// Properties: reading ends in cookies or an error; the jar as restored and written again reads back the same
// cookies (what is read and written again reads the same); a stored cookie belongs to the host that set it,
// is Secure only when it came over https, and the jar written after it reads back as the store holds it.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http-bridge/cookie_jar.hpp"
#include "http-bridge/cookie_store.hpp"
#include "http-bridge/url.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using fuzz::require;
using http_bridge::Cookie;

// A fixed "now", so every run judges expiry the same way: 2026-06-01T00:00:00Z.
constexpr http_bridge::UtcSeconds now{std::chrono::seconds(1780272000)};

bool same_cookie(const Cookie& a, const Cookie& b)
{
    return a.name == b.name && a.value == b.value && a.raw == b.raw && a.domain_kind == b.domain_kind &&
        a.domain == b.domain && a.path == b.path && a.path_from_attribute == b.path_from_attribute &&
        a.secure == b.secure && a.http_only == b.http_only && a.expires == b.expires;
}

// Writes the store's persistent cookies as a save does and reads them back.
void check_written_jar_reads_back(const http_bridge::CookieStore& store)
{
    const std::vector<Cookie> saved = store.persistent_cookies(now);
    auto again = http_bridge::parse_jar(http_bridge::serialize_jar(saved));
    require(again.has_value(), "a written jar reads back");
    require(again->size() == saved.size(), "a written jar holds every saved cookie");
    for (std::size_t i = 0; i < saved.size(); ++i)
        require(same_cookie((*again)[i], saved[i]), "a saved cookie reads back unchanged");
}

// The jar as the bridge holds it: saves are dropped (the target checks what a save would write itself).
std::shared_ptr<http_bridge::CookieJar> open_jar(const std::filesystem::path& path)
{
    return http_bridge::CookieJar::open(
        path, [](std::function<void()>) {}, [] { return now; });
}

// Every cookie of a jar, restored into a store as a save would see them.
http_bridge::CookieStore store_of(const http_bridge::CookieJar& jar)
{
    http_bridge::CookieStore store;
    for (Cookie cookie : jar.cookies())
        store.restore(std::move(cookie), now);
    return store;
}

class JarFile {
public:
    JarFile()
    {
        char name[] = "/tmp/qm-cookie-fuzz-XXXXXX";
        require(::mkdtemp(name) != nullptr, "making a directory");
        m_dir = name;
    }
    ~JarFile()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    JarFile(const JarFile&) = delete;
    JarFile& operator=(const JarFile&) = delete;

    std::filesystem::path write(std::string_view text) const
    {
        const auto path = m_dir / ".cookies";
        std::error_code ignored;
        std::filesystem::remove(path, ignored); // a new file: a truncated one is flushed to the disk on close
        std::ofstream out(path, std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return path;
    }

private:
    std::filesystem::path m_dir;
};

void check_jar_file(std::string_view text)
{
    static const JarFile file;
    const bool parses = http_bridge::parse_jar(text).has_value();
    const auto jar = open_jar(file.write(text));
    require(parses || jar->cookies().empty(), "a jar that does not parse opens empty");
    check_written_jar_reads_back(store_of(*jar));
}

bool belongs_to(const Cookie& cookie, const std::string& host)
{
    if (cookie.domain_kind == http_bridge::CookieDomain::host_only)
        return cookie.domain == host;
    return host == cookie.domain || host.ends_with("." + cookie.domain);
}

void check_set_cookies(std::string_view input)
{
    const auto fields = fuzz::split_fields(input, 2);
    auto url = http_bridge::ParsedUrl::parse(fields[0]);
    if (!url)
        return;
    const auto jar = open_jar("/nonexistent/.cookies");
    std::vector<std::string> values;
    std::string_view rest = fields[1];
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        values.emplace_back(rest.substr(0, newline));
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    }
    jar->store_response_cookies(values, *url);
    for (const Cookie& cookie : jar->cookies()) {
        require(belongs_to(cookie, url->host()), "a cookie belongs to the host that set it");
        require(!cookie.secure || url->is_secure(), "only https sets a Secure cookie");
        require(cookie.path.starts_with('/'), "a cookie's path is absolute");
    }
    (void)jar->cookie_header(*url);
    check_written_jar_reads_back(store_of(*jar));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::as_text(data, size);
    if (input.starts_with("S\n"))
        check_set_cookies(input.substr(2));
    else
        check_jar_file(input);
    return 0;
}
