/*
 * Refuses an update restart by returning the notice text as the error.
 */
#include "src/app/updates.hpp"

namespace updates {

std::atomic<bool> QUICK_NOTE_PENDING{false};

shell::Result<void> update_check_restart()
{
    if (QUICK_NOTE_PENDING.load())
        return shell::fail(std::string(quick_note_pending_text));
    return {};
}

} // namespace updates
