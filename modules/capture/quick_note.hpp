#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shell/core/app_handle.hpp"
#include "shell/core/result.hpp"

// The quick-note window: a small window above all others in which the user types a note from anywhere, saved into
// the capture queue by its page. Created on first use and never destroyed; closing it only hides it.
namespace quick_note {

inline constexpr std::string_view window_label = "quick-note";

// The desktop's quick-note window, registered as managed state by the shell. Main thread only.
class Window {
public:
    virtual ~Window() = default;
    [[nodiscard]] virtual bool exists() = 0;
    // Builds the window showing the application's page, centred and focused with the event's time.
    [[nodiscard]] virtual shell::Result<void> build(const std::string& title, std::uint32_t event_time) = 0;
    // Queues centre, show and focus on the event loop, then `then`.
    virtual void post_present(std::uint32_t event_time, std::function<void()> then) = 0;
    // Queues the new title on the event loop.
    virtual void post_title(std::string title) = 0;
};

// Shows the quick-note window: an existing one is centred, shown and focused, then its page (only) hears
// "quick-note-shown"; otherwise it is built. A window that cannot be built is reported on standard error only.
// `event_time` is the time of the key press or click that asked for it (0: now).
void show(const shell::AppHandle& app, std::uint32_t event_time = 0);

} // namespace quick_note
