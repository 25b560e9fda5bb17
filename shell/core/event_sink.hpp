#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/result.hpp"

namespace shell {

// The events the host sends to the front end. The front end never emits events to the host.
namespace events {
inline constexpr std::string_view menu_action = "menu-action"; // payload: the menu item id
inline constexpr std::string_view quit_requested = "quit-requested"; // payload: null
inline constexpr std::string_view window_hidden = "window-hidden"; // payload: null
inline constexpr std::string_view window_shown = "window-shown"; // payload: null
inline constexpr std::string_view deep_link = "deep-link"; // payload: {"kind":"note","id":uuid}
inline constexpr std::string_view capture_queued = "capture-queued"; // payload: the capture id
inline constexpr std::string_view capture_failed = "capture-failed"; // payload: a capture error code
inline constexpr std::string_view quick_note_shown = "quick-note-shown"; // payload: null; window "quick-note" only
inline constexpr std::string_view window_focus = "window-focus"; // payload: true or false; that window only
// payload: {rid, event: "Started"|"Progress"|"Finished", contentLength?, chunkLength?}; the downloading window only
inline constexpr std::string_view updater_download = "updater-download";

inline constexpr std::string_view all[] = {
    menu_action,
    quit_requested,
    window_hidden,
    window_shown,
    deep_link,
    capture_queued,
    capture_failed,
    quick_note_shown,
    window_focus,
    updater_download,
};
} // namespace events

// Which web views receive an event: every web view of the application, or the one of a window label.
struct EventTarget {
    std::optional<std::string> window_label; // empty: all web views

    static EventTarget all_webviews() { return {}; }
    static EventTarget window(std::string label) { return {std::move(label)}; }
};

// Delivers events to pages. Emitting fails when the event cannot be handed to any web view; most emitters
// ignore that, the quit flow does not.
class EventSink {
public:
    virtual ~EventSink() = default;
    [[nodiscard]] virtual Result<void> emit(
        std::string_view event, const nlohmann::json& payload, const EventTarget& target) = 0;
};

} // namespace shell
