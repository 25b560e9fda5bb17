#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/result.hpp"

namespace shell {

// The text a page receives for a path: paths on Linux are bytes, and JSON carries only UTF-8, so each invalid
// sequence arrives as U+FFFD (the replacement the bridge and the events use).
[[nodiscard]] std::string page_text_of_path(std::string_view path);

// The files the host itself handed to a window: dropped on it, opened with the application, chosen in a file
// chooser, sent through the Services action. A command that reads a file a page names takes only these, each once
// and for a limited time, so that a page (or a script injected into it) cannot read whatever the user can.
// A page names a path by the text it received, which for a name that is not UTF-8 is not the path itself; the
// grant keeps both and resolves one to the other. Shared between the main thread and the pools: interior lock.
class PathGrants {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::minutes lifetime{10};
    static constexpr std::size_t max_grants = 4096; // the oldest go first beyond this

    explicit PathGrants(Clock clock = std::chrono::steady_clock::now);

    void grant(std::string_view window_label, const std::vector<std::string>& paths);

    // The paths handed to the window under the texts a page sent back, in the same order, using up one live grant
    // per text. When one text has none, nothing is used and the error names the text.
    [[nodiscard]] Result<std::vector<std::string>> take(
        std::string_view window_label, const std::vector<std::string>& texts);

private:
    struct Grant {
        std::string window_label;
        std::string path;
        std::string text; // as the page received it
        std::chrono::steady_clock::time_point expires;
    };

    Clock m_clock;
    std::mutex m_mutex; // guards m_grants
    std::deque<Grant> m_grants; // oldest first
};

} // namespace shell
