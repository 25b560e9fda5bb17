#pragma once

#include "shell/core/app_handle.hpp"
#include "src/host/host.hpp"

namespace background {

inline constexpr std::string_view main_window = "main";

// Posts a hide for the main window (a failure is ignored), then tells every page "window-hidden".
void hide_main_window(shell::AppHandle& app, DesktopIntegration& desktop);

// Posts unminimise, show and focus for the main window (failures ignored), then tells every page "window-shown".
void show_main_window(shell::AppHandle& app, DesktopIntegration& desktop);

} // namespace background
