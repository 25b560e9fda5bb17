#pragma once

#include "shell/core/app_config.hpp"
#include "shell/core/app_handle.hpp"
#include "shell/core/dispatcher.hpp"

// The self-update service as the page reaches it:
//   plugin:updater|check {timeoutMs?, headers?}  -> null | {rid, version, notes, date}
//   plugin:updater|download {rid, timeoutMs?}    -> null once downloaded and verified; meanwhile the window hears
//                                                   "updater-download" {rid, event: "Started", contentLength?},
//                                                   {rid, event: "Progress", chunkLength}, {rid, event: "Finished"}
//   plugin:updater|install {rid}                 -> null once installed
//   plugin:resources|close {rid}                 -> null
// Every failure is a plain text. The permission table gives them to the main window alone.
namespace updater_commands {

// The development builds' overrides of the update settings (the stand-in service's release and authority).
inline constexpr std::string_view dev_endpoint_variable = "QUILLMARK_DEV_UPDATE_ENDPOINT";
inline constexpr std::string_view dev_key_variable = "QUILLMARK_DEV_UPDATE_PUBKEY";

// Registers the service as managed state, from the update settings and where this program lies.
void setup(shell::AppHandle& app, const shell::AppConfig& config);

[[nodiscard]] shell::Result<void> define(shell::CommandRegistry& registry);

} // namespace updater_commands
