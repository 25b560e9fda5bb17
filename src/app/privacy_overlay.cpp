/*
 * Holds the process-wide shutdown flag, false at start and atomic across threads.
 */
#include "src/app/privacy_overlay.hpp"

namespace privacy_overlay {

std::atomic<bool> SHUTTING_DOWN{false};

} // namespace privacy_overlay
