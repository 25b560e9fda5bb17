#pragma once

#include <string_view>

#include "modules/app/services_names.hpp"
#include "modules/host/host.hpp"
#include "shell/core/app_handle.hpp"

// "New Note from Selection": another program, the desktop's launcher or the command line asks the running
// application to capture what the user has selected. The request carries nothing: only the selection itself (the
// PRIMARY selection, files not taken) becomes the capture.
namespace services {

// Registers the action with the desktop. Off the main thread it says so on standard error and registers nothing;
// the application then runs without it.
void register_action(shell::AppHandle& app, host::DesktopIntegration& desktop);

// The action: keeps the main window out of sight when the application was started for it, reads the PRIMARY
// selection without files and captures it in the background; the toast reports the outcome (an empty selection
// as "CAPTURE_EMPTY").
void new_note(shell::AppHandle& app, host::DesktopIntegration& desktop);

} // namespace services
