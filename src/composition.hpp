#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "modules/host/host.hpp"
#include "shell/core/app_handle.hpp"

// Start-up and the application hooks: what is created when the event loop is ready, and where each menu,
// page-load, window and run event goes.
namespace composition {

inline constexpr std::string_view vault_directory_name = "offline-vault";
inline constexpr std::string_view capture_directory_name = "incoming-share";

// Runs once on the main thread after the main window exists. Registers the managed state in order; an error
// aborts start-up, and what was registered before it stays registered.
[[nodiscard]] shell::Result<void> setup(shell::AppHandle& app, host::HostServices& host);

void on_menu_event(shell::AppHandle& app, host::HostServices& host, std::string_view item_id);

// A page started loading in the web view of a window. Only the main window's page owns the vault and the video
// sessions, so only its loads close them; the quick-note window loading its page must not cut the main window off.
void on_page_load_started(shell::AppHandle& app, std::string_view window_label);

// A close request is always refused; the window is hidden or the quit flow starts instead.
enum class CloseDecision { prevent };
CloseDecision on_close_requested(shell::AppHandle& app, host::HostServices& host, std::string_view window_label);

void on_window_destroyed(std::string_view window_label);

enum class RunEventKind {
    exit, // the event loop ended
    exit_requested, // the system or a signal asked the application to end
    urls_opened, // files or links handed to the application
    reopen, // the application was launched again while running
};

struct RunEvent {
    RunEventKind kind;
    std::vector<std::string> urls; // urls_opened only, in the order given
};

// Returns true when the event loop's own exit must be prevented.
bool on_run_event(shell::AppHandle& app, host::HostServices& host, const RunEvent& event);

} // namespace composition
