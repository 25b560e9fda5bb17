#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

// Why the process was started, remembered once at start-up.
namespace launch_reason {

inline constexpr std::uint8_t kind_unknown = 0;
inline constexpr std::uint8_t kind_default = 1; // started by the user
inline constexpr std::uint8_t kind_other = 2; // started to open files, links or a capture request

// 0 until the first launch event is seen, then kind_default or kind_other for the rest of the run.
extern std::atomic<std::uint8_t> KIND;
// The one-time decision to hide the main window after a launch for a capture has been taken.
extern std::atomic<bool> USED;

// Records the instant `run` began; only the first call counts.
void mark_started();
[[nodiscard]] std::optional<std::chrono::steady_clock::time_point> started();

// The launch event: on Linux the first "activate" (a plain launch) or "open" (files or links) of the primary
// instance. Only the first report sets KIND; later launches forwarded to the running instance change nothing.
// A start through the "new note from selection" request is a capture request.
enum class LaunchEvent { activate, open_files, capture_request };
void observe_launch(LaunchEvent event);

} // namespace launch_reason
