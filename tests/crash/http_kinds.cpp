// The cookie jar under the crash runner.
#include <string>

#include "http-bridge/cookie_jar.hpp"
#include "http-bridge/cookie_store.hpp"
#include "shell/core/atomic_file.hpp"
#include "tests/crash/crash_runner.hpp"

namespace crash {

namespace {

namespace fs = std::filesystem;

// Each version sets the cookie "n" to the version and "pad" to a text of a version-dependent length that names it,
// so a jar mixing two versions, cut short or emptied shows.
std::string pad_value(std::uint64_t sequence)
{
    return std::to_string(sequence) + "." + std::string(sequence * 7919 % 3000, 'p');
}

shell::Error write_jar(const fs::path& dir, std::uint64_t first, const Reporter& reporter)
{
    // An empty job runner saves inline, so each change is on disk when the call returns.
    auto jar = http_bridge::CookieJar::open(dir / ".cookies", {});
    auto url = http_bridge::ParsedUrl::parse("https://notes.example/api/v1/session");
    if (!url)
        return {"the address does not parse"};
    reporter.ready();
    for (std::uint64_t sequence = first;; ++sequence) {
        const std::vector<std::string> cookies{
            "n=" + std::to_string(sequence) + "; Path=/; Secure; HttpOnly; Max-Age=86400",
            "pad=" + pad_value(sequence) + "; Path=/; Max-Age=86400",
        };
        jar->store_response_cookies(cookies, *url);
        if (jar->request_save().get() != true)
            return {"a save failed"};
        reporter.done(sequence);
    }
}

shell::Result<std::uint64_t> check_jar(const fs::path& dir, std::uint64_t done)
{
    auto text = shell::read_file(dir / ".cookies");
    if (!text) {
        if (done == 0)
            return 0; // killed before the first save
        return shell::fail("the jar is gone after version " + std::to_string(done) + " was saved");
    }
    auto cookies = http_bridge::parse_jar(*text);
    if (!cookies)
        return shell::fail(
            "the jar does not read (" + std::to_string(text->size()) + " bytes): " + cookies.error().message);
    std::optional<std::uint64_t> version;
    std::string pad;
    for (const auto& cookie : *cookies) {
        if (cookie.name == "n")
            version = std::stoull(cookie.value);
        else if (cookie.name == "pad")
            pad = cookie.value;
    }
    if (!version || pad != pad_value(*version))
        return shell::fail("the jar holds no whole version");
    return *version;
}

} // namespace

std::vector<Kind> http_kinds()
{
    return {{"cookie_jar", write_jar, check_jar}};
}

} // namespace crash
