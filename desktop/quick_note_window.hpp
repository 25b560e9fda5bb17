#pragma once

#include <functional>
#include <string_view>

#include <gtk/gtk.h>

#include "desktop/web_shell.hpp"
#include "desktop/windows.hpp"
#include "modules/capture/quick_note.hpp"
#include "shell/core/event_sink.hpp"

namespace desktop {

// The focus changes of a window, sent to that window's page as "window-focus" (true or false).
void watch_window_focus(GtkWindow* window, std::string label, shell::EventSink& events);

// The quick-note window on GTK: 480 by 230, not resizable, a dialog to the window manager (no minimise or
// maximise), kept above, on every workspace, centred. It has no title bar of its own: the page's title strip asks
// the shell to move the window.
class GtkQuickNoteWindow final : public quick_note::Window {
public:
    // `application` may be null (tests); `close_requested` receives the window's label when the user closes it.
    GtkQuickNoteWindow(GtkApplication* application, WebShell& web, Windows& windows,
        std::function<void(std::string_view label)> close_requested);

    [[nodiscard]] bool exists() override;
    [[nodiscard]] shell::Result<void> build(const std::string& title, std::uint32_t event_time) override;
    void post_present(std::uint32_t event_time, std::function<void()> then) override;
    void post_title(std::string title) override;

private:
    static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);

    GtkApplication* m_application;
    WebShell& m_web;
    Windows& m_windows; // outlives the window and the messages posted for it
    std::function<void(std::string_view)> m_close_requested;
};

} // namespace desktop
