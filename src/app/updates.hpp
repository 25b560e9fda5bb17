#pragma once

#include <atomic>
#include <string_view>

#include "shell/core/result.hpp"

namespace updates {

// True while the quick-note window holds unsaved text; an update restart must not throw that text away.
extern std::atomic<bool> QUICK_NOTE_PENDING;

inline constexpr std::string_view quick_note_pending_text =
    "Save or clear your unfinished Quick Note before restarting Quillmark.";

// The pre-check of an update restart: refuses while a quick note is pending, otherwise has no effect.
[[nodiscard]] shell::Result<void> update_check_restart();

} // namespace updates
