#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "shell/core/result.hpp"

// Restarting the application into what is on disk now: a new instance is started detached, told this process's
// id, and waits for this process to end before it claims the application's name on the bus.
namespace restart {

// The option that tells a new instance which process to wait for: "--wait-for-pid=<pid>".
inline constexpr std::string_view wait_option = "--wait-for-pid=";
inline constexpr std::chrono::seconds wait_limit{10};

// What a restart starts.
struct Target {
    std::filesystem::path launcher;
    std::vector<std::string> arguments; // without the program name
};

// Remembers the command line of this process (main calls it first, with argv as given).
void record_launch_arguments(int argc, const char* const* argv);

// The recorded arguments that configure the program. Files and links the app was opened with, and the request
// to capture the selection, are actions: repeating them would capture the same things a second time.
[[nodiscard]] std::vector<std::string> arguments_to_keep(const std::vector<std::string>& arguments);
[[nodiscard]] std::vector<std::string> recorded_arguments();

// The launcher a restart starts: `<root>/bin/quillmark` when this program runs from an install root, else this
// program's own file. Fails when that file cannot be run, so that nothing is shut down for a restart that
// cannot happen.
[[nodiscard]] shell::Result<std::filesystem::path> launcher(
    const std::optional<std::filesystem::path>& install_root, const std::filesystem::path& own_executable);

// Starts the target in a session of its own with "--wait-for-pid=<this pid>" added.
[[nodiscard]] shell::Result<void> start_detached(const Target& target);

// Starts the target, then ends this process with status 0, or with 1 when the target could not be started.
[[noreturn]] void start_and_exit(const Target& target);

// Takes "--wait-for-pid=<pid>" out of the arguments; nothing when absent or not a process id.
[[nodiscard]] std::optional<pid_t> take_wait_option(std::vector<std::string>& arguments);

// Waits until the process has ended, at most `limit`; true when it has.
[[nodiscard]] bool wait_for_exit(pid_t pid, std::chrono::milliseconds limit);

} // namespace restart
