#pragma once

#include <cstdint>

#include "shell/core/dispatcher.hpp"

namespace dropped_files {

// Larger files are refused: the editor shrinks a picture before it enters a note, and nothing else reads drops.
inline constexpr std::uintmax_t dropped_file_read_limit = 64 * 1024 * 1024;

// "dropped_file_read": the bytes of a file dropped on the window from another program. The page gets no bytes for
// such a drop (only the path, through the host's drag events); this read takes only a path the host granted to
// the calling window, and uses the grant up, so each dropped file is read at most once.
[[nodiscard]] shell::Result<void> define(shell::CommandRegistry& registry);

} // namespace dropped_files
