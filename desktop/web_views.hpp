#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/core/event_sink.hpp"

namespace desktop {

// The web views that carry the command bridge, one per window label. Each view's page generation counts its page
// loads, so an answer meant for a page that has been reloaded since can be recognised and dropped. Views are added
// and removed on the main thread; labels are also read from threads that emit events, hence the lock.
class WebViews {
public:
    struct Entry {
        std::uint64_t id; // unique for the run; never reused, unlike the view's address
        std::string label;
        std::uint64_t generation; // page loads started in the view so far
        WebKitWebView* view; // valid while the entry exists: the entry goes when the view is destroyed
    };

    // Fails (returns nullopt) when a view with this label exists already.
    std::optional<std::uint64_t> add(std::string label, WebKitWebView* view);
    void remove(WebKitWebView* view);
    // Starts the view's next page; returns its generation.
    std::uint64_t start_page(WebKitWebView* view);

    [[nodiscard]] std::optional<Entry> find(const WebKitWebView* view) const;
    [[nodiscard]] std::optional<Entry> find(std::uint64_t id) const;
    [[nodiscard]] std::optional<Entry> find(std::string_view label) const;
    // The views an event for the target goes to.
    [[nodiscard]] std::vector<Entry> targets(const shell::EventTarget& target) const;
    [[nodiscard]] std::vector<Entry> all() const;

private:
    mutable std::mutex m_mutex; // guards all members below
    std::uint64_t m_last_id = 0;
    std::vector<Entry> m_entries;
};

} // namespace desktop
