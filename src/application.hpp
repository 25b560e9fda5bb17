#pragma once

#include "desktop/web_shell.hpp"
#include "shell/core/app_context.hpp"

namespace application {

struct RunOptions {
    desktop::Automation automation = desktop::Automation::off;
    // Capture the selection ("--new-note-from-selection"): asked of the running instance, or of this one once it
    // has started.
    bool new_note_from_selection = false;
};

// Runs the application on GTK: a GtkApplication under the bundle identifier (one instance per session: a second
// launch reopens the main window, files and links opened with the app arrive as "URLs opened"), the main window
// from its definition showing the embedded page, the setup hook, the hooks and the command bridge. SIGINT, SIGTERM,
// SIGHUP and the end of the session become an exit request, which the quit flow handles. Returns only when the
// launch was handed to the instance already running, or when GTK cannot start (no display).
int run_application(const shell::AppContext& context, RunOptions options, int argc, char** argv);

} // namespace application
