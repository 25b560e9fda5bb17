/*
 * Brings up the quick-note panel on request: an existing window is presented again and its page
 * told so, a missing one is built, and failures end as a line on standard error.
 */
#include "modules/capture/quick_note.hpp"

#include <cstdio>

#include "modules/ui_strings/ui_strings.hpp"

namespace quick_note {

void show(const shell::AppHandle& app, std::uint32_t event_time)
{
    const auto window = app.state.try_get<Window>();
    if (!window) {
        std::fprintf(stderr, "quick note panel failed to open: this desktop has no quick-note window\n");
        return;
    }
    if (window->exists()) {
        // The callback runs later from the event loop, so it holds the sink itself, not `app`; the
        // sink has to outlive it.
        shell::EventSink& events = app.events;
        window->post_present(event_time, [&events] {
            (void)events.emit(
                shell::events::quick_note_shown, nullptr, shell::EventTarget::window(std::string(window_label)));
        });
        return;
    }
    // A new window's panel focuses its field when it mounts: no "quick-note-shown" for it.
    if (auto built = window->build(ui_strings::text(app, "quickNote.title"), event_time); !built)
        std::fprintf(stderr, "quick note panel failed to open: %s\n", built.error().message.c_str());
}

} // namespace quick_note
