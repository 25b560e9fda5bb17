#pragma once

#include <atomic>

namespace privacy_overlay {

// Set once the main window is going away or the process is ending; the cover then stays as it is.
extern std::atomic<bool> SHUTTING_DOWN;

} // namespace privacy_overlay
