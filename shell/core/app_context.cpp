/*
 * Turns the generated configuration into the AppContext used at start-up, stopping at the first
 * value that does not hold up. build_context checks the version, then the development address,
 * then looks for the main window, and last builds the permission authority. The helpers work on
 * views of the text and keep no state. The result points into the configuration and asset table it
 * was given, so both must outlive it.
 */
#include "shell/core/app_context.hpp"

#include <charconv>

namespace shell {
namespace {

bool is_identifier_char(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-].
bool valid_identifiers(std::string_view text)
{
    if (text.empty())
        return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        std::string_view part =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Catches a leading, doubled or trailing dot: "a..b" and "a." both produce an empty part.
        if (part.empty())
            return false;
        for (char c : part)
            if (!is_identifier_char(c))
                return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

// Accepts "0" but not "01". from_chars takes no sign for an unsigned type and reports overflow,
// and the check on end refuses leftovers such as "1x". Ports go through here too, so "080" is
// refused.
Result<std::uint64_t> parse_number(std::string_view part)
{
    if (part.empty() || (part.size() > 1 && part[0] == '0'))
        return fail("invalid version number");
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size())
        return fail("invalid version number");
    return value;
}

// The development address: http(s)://host[:port]/path with a non-empty host.
bool valid_dev_url(std::string_view url)
{
    std::string_view rest;
    if (url.starts_with("http://"))
        rest = url.substr(7);
    else if (url.starts_with("https://"))
        rest = url.substr(8);
    else
        return false;
    std::string_view authority = rest.substr(0, rest.find('/'));
    std::string_view host = authority.substr(0, authority.rfind(':'));
    if (host.empty())
        return false;
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        auto port = parse_number(authority.substr(colon + 1));
        if (!port || *port == 0 || *port > 65535)
            return false;
    }
    // Covers the path as well as the host. The cast keeps bytes above 127 from counting as
    // negative and so as control characters.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= ' ' || c == '\\')
            return false;
    return true;
}

} // namespace

// Build metadata is cut off first because it may contain a dash: "1.2.3+a-b" has no pre-release.
// Both suffixes are checked and then discarded, so "1.2.3-beta.1" and "1.2.3" give equal SemVer
// values.
Result<SemVer> parse_semver(std::string_view text)
{
    std::string_view core = text;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        if (!valid_identifiers(core.substr(plus + 1)))
            return fail("invalid build metadata in version " + std::string(text));
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        if (!valid_identifiers(core.substr(dash + 1)))
            return fail("invalid pre-release in version " + std::string(text));
        core = core.substr(0, dash);
    }
    SemVer version;
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    std::size_t start = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t dot = core.find('.', start);
        if ((i < 2) == (dot == std::string_view::npos))
            return fail("version " + std::string(text) + " is not MAJOR.MINOR.PATCH");
        auto number = parse_number(core.substr(start, i < 2 ? dot - start : std::string_view::npos));
        if (!number)
            return fail("version " + std::string(text) + " is not MAJOR.MINOR.PATCH");
        *parts[i] = *number;
        start = dot + 1;
    }
    return version;
}

Result<AppContext> build_context(const AppConfig& config, const AssetTable& assets)
{
    auto version = parse_semver(config.version);
    if (!version)
        return tl::unexpected(version.error());
    if (!valid_dev_url(config.dev_server_url))
        return fail("the development server address does not parse: " + std::string(config.dev_server_url));
    const WindowDefinition* main_window = nullptr;
    // The loop does not stop at a match, so with several windows labelled "main" the last one is
    // taken.
    for (const auto& window : config.windows)
        if (window.label == "main")
            main_window = &window;
    if (!main_window)
        return fail("the window list has no main window");
    return AppContext{&config, *version, &assets, main_window, PermissionAuthority(config)};
}

} // namespace shell
