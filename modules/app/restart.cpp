/*
 * Replaces the running process with a new instance through a handover by process id. The old side
 * builds a command line from its launcher and arguments, appends its own id, spawns the child and
 * exits. The new side strips that option from its arguments and waits for the id to disappear. The
 * recorded launch arguments are shared under a mutex.
 */
#include "modules/app/restart.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "modules/updater/install.hpp"

extern char** environ;

namespace restart {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_arguments; // guarded by g_mutex

// Options of the program itself that a restarted instance keeps.
constexpr std::string_view kept_options[] = {"--automation"};

} // namespace

void record_launch_arguments(int argc, const char* const* argv)
{
    // Skips the program name; with argc 0 both ends of the range are equal and the list becomes
    // empty.
    std::lock_guard lock(g_mutex);
    g_arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::vector<std::string> arguments_to_keep(const std::vector<std::string>& arguments)
{
    std::vector<std::string> kept;
    // Only an exact match survives, in the original order: "--automation" with "/tmp/a.txt" keeps
    // just "--automation".
    for (const std::string& argument : arguments)
        for (std::string_view option : kept_options)
            if (argument == option)
                kept.push_back(argument);
    return kept;
}

std::vector<std::string> recorded_arguments()
{
    std::lock_guard lock(g_mutex);
    return g_arguments;
}

shell::Result<std::filesystem::path> launcher(
    const std::optional<std::filesystem::path>& install_root, const std::filesystem::path& own_executable)
{
    // Checked while the application is still whole, so the caller can report the failure and carry
    // on.
    const std::filesystem::path path = install_root ? updater::launcher_of(*install_root) : own_executable;
    if (path.empty() || ::access(path.c_str(), X_OK) != 0)
        return shell::fail("Quillmark cannot be restarted: " + path.string() + " cannot be run");
    return path;
}

shell::Result<void> start_detached(const Target& target)
{
    std::vector<std::string> arguments{target.launcher.string()};
    arguments.insert(arguments.end(), target.arguments.begin(), target.arguments.end());
    arguments.push_back(std::string(wait_option) + std::to_string(::getpid()));
    // The pointers refer into the strings of arguments, so that vector must be complete by now:
    // adding to it later could move the strings and leave argv dangling. posix_spawn also needs
    // the closing null.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return shell::fail("cannot prepare the restart");
    // A session of its own: the new instance outlives this process and its terminal.
    (void)posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int error = posix_spawn(&child, target.launcher.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error number directly instead of setting errno.
    if (error != 0)
        return shell::fail("cannot start " + target.launcher.string() + ": " + std::strerror(error));
    return {};
}

void start_and_exit(const Target& target)
{
    auto started = start_detached(target);
    if (!started)
        std::fprintf(stderr, "[updates] the restart failed: %s\n", started.error().message.c_str());
    else
        std::fprintf(stderr, "[updates] restarting into %s\n", target.launcher.c_str());
    // _exit does not flush stdio buffers, so pending output has to be written here.
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit, not exit: static destructors must not run while the pools' threads and WebKit are still alive.
    _exit(started ? 0 : 1);
}

std::optional<pid_t> take_wait_option(std::vector<std::string>& arguments)
{
    std::optional<pid_t> pid;
    // Every argument with the prefix is removed, even a malformed one, so none is later taken for
    // a file or link. "--wait-for-pid=4242" yields 4242, while "--wait-for-pid=42x" fails the end
    // test and "--wait-for-pid=1" the range test. With several valid ones the last wins.
    std::erase_if(arguments, [&pid](const std::string& argument) {
        if (!argument.starts_with(wait_option))
            return false;
        const std::string_view digits = std::string_view(argument).substr(wait_option.size());
        pid_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error == std::errc() && end == digits.data() + digits.size() && value > 1)
            pid = value;
        return true;
    });
    return pid;
}

bool wait_for_exit(pid_t pid, std::chrono::milliseconds limit)
{
    // A pidfd becomes readable when its process ends, so poll sleeps until then, and the
    // descriptor keeps referring to that process even if the number is reused.
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (descriptor >= 0) {
        pollfd watch{descriptor, POLLIN, 0};
        int ready = 0;
        do
            ready = ::poll(&watch, 1, static_cast<int>(limit.count()));
        while (ready < 0 && errno == EINTR);
        ::close(descriptor);
        // Zero means the time ran out with the process still alive.
        return ready > 0;
    }
    // No such process: it ended before the wait began.
    if (errno == ESRCH)
        return true;
    // No pidfd (an old kernel): ask in small steps.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Signal 0 delivers nothing and only tests existence; EPERM means the process exists but
    // belongs to someone else, so it counts as running.
    while (::kill(pid, 0) == 0 || errno == EPERM) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace restart
