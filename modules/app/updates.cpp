/*
 * Decides whether the application may restart into what is on disk, and starts that restart. The
 * plan records where the process runs from, and update_restart turns it into a launcher for the
 * quit flow.
 */
#include "modules/app/updates.hpp"

#include <system_error>

#include "modules/app/restart.hpp"
#include "modules/updater/install.hpp"

namespace updates {

std::atomic<bool> QUICK_NOTE_PENDING{false};

shell::Result<void> update_check_restart()
{
    if (QUICK_NOTE_PENDING.load())
        return shell::fail(std::string(quick_note_pending_text));
    return {};
}

RestartPlan current_restart_plan()
{
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // With an unreadable link the plan carries an empty path, and the install root is worked out
    // from that same empty path.
    if (error)
        executable.clear();
    return {
        updater::install_root_of(executable), executable, restart::arguments_to_keep(restart::recorded_arguments())};
}

shell::Result<void> update_restart(host::QuitFlow& quit, const RestartPlan& plan)
{
    // Tested again here: the quick-note window may have taken text since the pre-check.
    if (QUICK_NOTE_PENDING.load())
        return shell::fail(std::string(quick_note_pending_text));
    auto launcher = restart::launcher(plan.install_root, plan.own_executable);
    if (!launcher)
        return tl::unexpected(launcher.error());
    quit.restart_process(*launcher, plan.arguments);
    return {};
}

} // namespace updates
