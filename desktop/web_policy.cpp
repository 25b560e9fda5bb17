/*
 * Decides from plain strings what a web view may load, whose call a request is and which addresses
 * go to the system, and keeps the small state behind events and reloads. A navigation passes the
 * reserved paths first, then the app-page test, then the opener's scope, and is refused if none of
 * them settles it. The address functions hold no state; the listeners share one map under a mutex,
 * and the restart object remembers its last reload and wait.
 */
#include "desktop/web_policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>
#include <system_error>

#include <unistd.h>

#include "shell/core/ipc_codec.hpp"
#include "shell/core/media_route.hpp"

namespace desktop {
namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    // Taken as unsigned char because std::tolower is undefined for negative values, which bytes
    // above 0x7f can be in a plain char.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool is_scheme_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool has_control_character(std::string_view text)
{
    // As a signed char, a UTF-8 byte such as 0xE2 would be negative and pass for a control
    // character.
    return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

constexpr std::string_view null_origin = "null";

} // namespace

std::string origin_of(std::string_view url)
{
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])) ||
        !std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char))
        return std::string(null_origin);
    const std::string scheme = lower(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//") || scheme == "file")
        return std::string(null_origin);
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // A backslash is where URL parsers disagree about the host, so such an address has no origin we could trust.
    if (authority.find('\\') != std::string_view::npos || has_control_character(authority))
        return std::string(null_origin);
    // Credentials are not part of the origin.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.empty())
        return std::string(null_origin);
    return scheme + "://" + lower(authority);
}

// The app origin must be given in lower case, as only the address is folded. The character after
// the match keeps "localhost.evil" from passing as "localhost".
bool is_app_page(std::string_view url, std::string_view app_origin)
{
    if (url.size() < app_origin.size() || lower(url.substr(0, app_origin.size())) != app_origin)
        return false;
    const std::string_view rest = url.substr(app_origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

namespace {

// Judged on the decoded, case-folded path, so that no spelling of a reserved path slips through.
bool is_reserved_address(std::string_view url, std::string_view app_origin, std::string_view prefix)
{
    if (!is_app_page(url, app_origin))
        return false;
    std::string_view path = url.substr(app_origin.size());
    // Cut before decoding, so that an encoded "%3F" stays part of the path instead of starting a
    // query.
    path = path.substr(0, path.find_first_of("?#"));
    const auto decoded = shell::percent_decode_strict(path);
    // A path with a broken escape is judged as it was written.
    const std::string folded = lower(decoded ? std::string_view(*decoded) : path);
    // The second comparison leaves off the prefix's last character, which catches the bare
    // "/__ipc" as well as "/__ipc/".
    return folded.starts_with(prefix) || folded == prefix.substr(0, prefix.size() - 1);
}

} // namespace

bool is_bridge_address(std::string_view url, std::string_view app_origin)
{
    return is_reserved_address(url, app_origin, shell::ipc_path_prefix);
}

bool is_media_address(std::string_view url, std::string_view app_origin)
{
    return is_reserved_address(url, app_origin, shell::media_path_prefix);
}

bool is_fetch_only_address(std::string_view url, std::string_view app_origin)
{
    return is_bridge_address(url, app_origin) || is_media_address(url, app_origin);
}

std::string caller_origin(std::string_view view_uri, const std::optional<std::string>& origin_header,
    const std::optional<std::string>& referer, std::string_view app_origin)
{
    // App pages get the app origin itself, so the comparisons below work on one spelling.
    const std::string view_origin = is_app_page(view_uri, app_origin) ? std::string(app_origin) : origin_of(view_uri);
    if (view_origin != app_origin)
        return view_origin;
    if (origin_header) {
        // The Origin header holds an origin already ("null" for an opaque one).
        if (const std::string stated = lower(*origin_header); stated != app_origin)
            return stated.empty() ? std::string(null_origin) : stated;
    }
    // A missing referer changes nothing, but one without a usable origin gives "null", which is
    // not the app.
    if (referer && !is_app_page(*referer, app_origin))
        return origin_of(*referer);
    return view_origin;
}

NavigationDecision decide_navigation(std::string_view url, NavigationKind kind, std::string_view app_origin)
{
    // The command bridge answers fetches only: a form or a load sent there is a page trying to run a command.
    // Decrypted video is fetched by the page, never shown as a document.
    if (is_fetch_only_address(url, app_origin))
        return NavigationDecision::refuse;
    // A new-window request for an app page falls through, and is refused below because the app's
    // scheme is not one the opener takes.
    if (kind != NavigationKind::new_window && is_app_page(url, app_origin))
        return NavigationDecision::load;
    const bool asked_by_user = kind == NavigationKind::link_followed || kind == NavigationKind::new_window;
    if (asked_by_user && check_openable_url(url, std::nullopt))
        return NavigationDecision::open_outside;
    return NavigationDecision::refuse;
}

shell::Result<void> check_openable_url(std::string_view url, const std::optional<std::string>& open_with)
{
    // The opener's scope names no program, so asking for one is outside it as well.
    static constexpr std::array<std::string_view, 4> allowed_prefixes = {"http://", "https://", "mailto:", "tel:"};
    const bool in_scope = std::ranges::any_of(allowed_prefixes, [&](std::string_view p) { return url.starts_with(p); });
    if (!in_scope || has_control_character(url) || open_with)
        return shell::fail("Not allowed to open url " + std::string(url));
    return {};
}

int to_logical_pixels(double physical, int scale_factor)
{
    // A scale of zero or less counts as 1, which also avoids dividing by zero.
    return static_cast<int>(std::lround(physical / std::max(scale_factor, 1)));
}

int to_physical_pixels(int logical, int scale_factor)
{
    return logical * std::max(scale_factor, 1);
}

std::uint32_t EventListeners::listen(
    std::string_view window_label, std::string_view event, std::optional<std::string> target)
{
    std::lock_guard lock(m_mutex);
    // Counts up under the lock and does not go back when listeners are erased, so an id held by an
    // old page does not come to mean another listener.
    const std::uint32_t id = ++m_last_id;
    m_listeners.emplace(id, Listener{std::string(window_label), std::string(event), std::move(target)});
    return id;
}

void EventListeners::unlisten(std::string_view window_label, std::uint32_t id)
{
    std::lock_guard lock(m_mutex);
    // A page may only end its own subscriptions.
    if (auto found = m_listeners.find(id); found != m_listeners.end() && found->second.window_label == window_label)
        m_listeners.erase(found);
}

void EventListeners::forget_window(std::string_view window_label)
{
    std::lock_guard lock(m_mutex);
    // Matches the window that registered the listener, not the one it has as its target.
    std::erase_if(m_listeners, [&](const auto& entry) { return entry.second.window_label == window_label; });
}

std::vector<std::uint32_t> EventListeners::recipients(
    std::string_view window_label, std::string_view event, const shell::EventTarget& target) const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::uint32_t> ids;
    for (const auto& [id, listener] : m_listeners) {
        if (listener.window_label != window_label || listener.event != event)
            continue;
        // An event for every web view reaches every listener; one for a window, the listeners not set on another.
        if (!target.window_label || !listener.target || *listener.target == *target.window_label)
            ids.push_back(id);
    }
    return ids;
}

PageRestarts::Clock::duration PageRestarts::wait_after_death(Clock::time_point now)
{
    Clock::duration wait{};
    // Measured from the planned reload, so a death reported before that moment gives a negative
    // span and also counts as soon. The first quick death gets first_wait, and later ones double
    // it up to longest_wait.
    if (m_last_reload && now - *m_last_reload < soon)
        wait = m_last_wait == Clock::duration{} ? Clock::duration(first_wait)
                                                : std::min<Clock::duration>(m_last_wait * 2, longest_wait);
    m_last_wait = wait;
    m_last_reload = now + wait;
    return wait;
}

bool gl_is_software(const std::filesystem::path& dri_dir, const char* libgl_always_software)
{
    if (libgl_always_software != nullptr && std::string_view(libgl_always_software) != "0" &&
        *libgl_always_software != '\0')
        return true;
    std::error_code error;
    // The error code replaces exceptions: a directory that is missing or cannot be read ends the
    // loop at once, and the answer is software.
    for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Both reading and writing must be permitted; nodes with other names, such as card0, are
        // passed over.
        if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0)
            return false;
    }
    return true;
}

} // namespace desktop
