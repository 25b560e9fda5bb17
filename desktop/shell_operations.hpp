#pragma once

#include "desktop/web_policy.hpp"
#include "desktop/windows.hpp"
#include "shell/core/app_config.hpp"
#include "shell/core/dispatcher.hpp"

namespace desktop {

struct ShellOperationServices {
    const shell::AppConfig& config;
    Windows& windows;
    EventListeners& listeners;
};

// Defines the shell's own operations that the front end calls through the bridge, each acting for the calling
// window ("plugin:<family>|<operation>"; the permission authority decides which window may call which):
//   event:  listen {event, target} -> listener id; unlisten {event, eventId}
//   window: set_theme {theme: "light"|"dark"|null}, start_dragging, show, hide, set_focus, center,
//           set_size {width, height}, set_min_size / set_max_size {size: {width, height} | null},
//           set_position {x, y}, inner_size, outer_size, inner_position, outer_position, scale_factor,
//           current_monitor (sizes and positions in physical pixels)
//   app:    version, name
//   opener: open_url {url, with: null}
// Every operation runs on the main thread.
[[nodiscard]] shell::Result<void> define_shell_operations(
    shell::CommandRegistry& registry, ShellOperationServices services);

} // namespace desktop
