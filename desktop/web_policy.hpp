#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/event_sink.hpp"
#include "shell/core/file_uris.hpp"
#include "shell/core/result.hpp"

// The decisions the GTK shell takes about pages, calls and links, kept free of GTK so they are tested without a
// display. The adapters in this directory only feed them what WebKit reports and carry out the answer.
namespace desktop {

// The serialised origin of an address: "<scheme>://<host>[:<port>]" with scheme and host in lower case, or
// "null" for an address without a host (data:, about:, mailto:, file:) or one that does not parse.
[[nodiscard]] std::string origin_of(std::string_view url);

// True when the address is a page of the app origin itself (a look-alike host or a port does not count).
[[nodiscard]] bool is_app_page(std::string_view url, std::string_view app_origin);

// True when the address is the command bridge's reserved path on the app origin, however it is spelt.
[[nodiscard]] bool is_bridge_address(std::string_view url, std::string_view app_origin);

// True when the address is the media path (decrypted video for the page's fetches) on the app origin.
[[nodiscard]] bool is_media_address(std::string_view url, std::string_view app_origin);

// True for the app origin's paths that answer the page's fetches and are never shown as a document: the command
// bridge and the media path. A view refuses every navigation there, before any rule that lets the app's pages in.
[[nodiscard]] bool is_fetch_only_address(std::string_view url, std::string_view app_origin);

// The page origin a bridge call is judged under. WebKit names the calling view, whose address is what the view
// shows; a same-origin request also carries a Referer (and a cross-origin one an Origin header). Any of them
// that is not the app origin decides, so a call is local only when all that is present agrees on the app origin.
[[nodiscard]] std::string caller_origin(std::string_view view_uri, const std::optional<std::string>& origin_header,
    const std::optional<std::string>& referer, std::string_view app_origin);

// What a navigation in a bridged view may do. Views show only the app origin: a link elsewhere that the user
// followed opens in the system's handler, anything else is refused, and so is every navigation to the command
// bridge's path or the media path (a form posted there, a link, a frame or a script load).
enum class NavigationKind {
    link_followed, // the user clicked a link
    new_window, // a link or script asked for a new window
    other, // loads by script, redirects, form posts, reloads, drops
};
enum class NavigationDecision {
    load,
    open_outside,
    refuse,
};
[[nodiscard]] NavigationDecision decide_navigation(
    std::string_view url, NavigationKind kind, std::string_view app_origin);

// The URL opener's scope: http, https, mailto and tel addresses (case-sensitive, as written), no control
// characters, no named program. Refusal: "Not allowed to open url <url>".
[[nodiscard]] shell::Result<void> check_openable_url(std::string_view url, const std::optional<std::string>& open_with);

// The page speaks physical pixels; GTK 3 places windows in logical pixels (an integer scale factor).
[[nodiscard]] int to_logical_pixels(double physical, int scale_factor);
[[nodiscard]] int to_physical_pixels(int logical, int scale_factor);

// True when this machine's GL is a software renderer: no GPU render node (`renderD*`) in `dri_dir` that the user
// may read and write, or `LIBGL_ALWAYS_SOFTWARE` asks for one (its value as read from the environment, null when
// unset; "0" and "" ask for nothing).
[[nodiscard]] bool gl_is_software(const std::filesystem::path& dri_dir, const char* libgl_always_software);

// When a window's page process dies, the window loads its page again, so the user is never left with a blank window.
// A page that keeps dying must not keep a core busy: the first death is answered at once, and each death that
// follows the previous reload within `soon` waits twice as long as the one before (1 s, 2 s, 4 s ... up to
// `longest_wait`). A page that lived for `soon` after its reload starts over at once.
class PageRestarts {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds soon{60};
    static constexpr std::chrono::seconds first_wait{1};
    static constexpr std::chrono::seconds longest_wait{60};

    // The wait before the page is loaded again after a death at `now`; notes that reload as the latest.
    [[nodiscard]] Clock::duration wait_after_death(Clock::time_point now);

private:
    std::optional<Clock::time_point> m_last_reload; // when the page was (or will be) loaded again last
    Clock::duration m_last_wait{}; // the wait before that reload
};

// The event listeners of the pages, by window label. A page subscribes through the bridge and the host then
// sends each event only to the listeners that asked for it; a page load forgets the page's listeners. Used from
// the main thread and from any thread that emits, so it has its own lock.
class EventListeners {
public:
    // Returns the new listener's id, unique for the run. `target` restricts it to events sent to every web view
    // or to that window label; empty: any target.
    std::uint32_t listen(std::string_view window_label, std::string_view event, std::optional<std::string> target);
    void unlisten(std::string_view window_label, std::uint32_t id);
    void forget_window(std::string_view window_label);
    // The ids of the window's listeners that an event sent to `target` reaches, in the order they subscribed.
    [[nodiscard]] std::vector<std::uint32_t> recipients(
        std::string_view window_label, std::string_view event, const shell::EventTarget& target) const;

private:
    struct Listener {
        std::string window_label;
        std::string event;
        std::optional<std::string> target;
    };

    mutable std::mutex m_mutex; // guards both members below
    std::uint32_t m_last_id = 0;
    std::map<std::uint32_t, Listener> m_listeners; // ordered by id, so by subscription
};

} // namespace desktop
