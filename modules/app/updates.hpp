#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/host/host.hpp"
#include "shell/core/result.hpp"

namespace updates {

// True while the quick-note window holds unsaved text; an update restart must not throw that text away.
extern std::atomic<bool> QUICK_NOTE_PENDING;

inline constexpr std::string_view quick_note_pending_text =
    "Save or clear your unfinished Quick Note before restarting Quillmark.";

// The pre-check of an update restart: refuses while a quick note is pending, otherwise has no effect.
[[nodiscard]] shell::Result<void> update_check_restart();

// Where this program runs from, for the restart.
struct RestartPlan {
    std::optional<std::filesystem::path> install_root; // nothing: not a self-updating install
    std::filesystem::path own_executable;
    std::vector<std::string> arguments; // the launch arguments to pass on (already filtered)
};

// The plan of this process: its executable, the install root it lies in, and the options it was started with.
[[nodiscard]] RestartPlan current_restart_plan();

// Restarts into the application as it now stands on disk: refuses while a quick note is pending (nothing else
// happens then) or when the launcher cannot be run (checked before anything shuts down); otherwise shuts the
// process down in the quit flow's order and starts the new instance. Returns only with a refusal, or when the
// quit flow is a stand-in that does not end the process.
[[nodiscard]] shell::Result<void> update_restart(host::QuitFlow& quit, const RestartPlan& plan);

} // namespace updates
