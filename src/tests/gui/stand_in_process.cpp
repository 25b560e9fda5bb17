/*
 * Starts the note service as a Node child process and learns from its standard output where it
 * listens. start() pipes that output, reads until the line "ready", and takes the origin and the
 * authority's file from "key=value" lines. The object returned owns the process: its destructor
 * ends the child and waits for it.
 */
#include "src/tests/gui/stand_in_process.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace gui_testing {
namespace {

constexpr int start_timeout_ms = 60000;

// The value of "<key>=" on its own line of the service's start-up output, or empty.
std::string line_value(const std::string& output, const std::string& key)
{
    const std::string prefix = key + "=";
    for (std::size_t at = 0; at < output.size();) {
        const std::size_t end = output.find('\n', at);
        const std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.starts_with(prefix))
            return line.substr(prefix.size());
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return {};
}

} // namespace

shell::Result<std::unique_ptr<StandInProcess>> StandInProcess::start()
{
    int from_child[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on its
    // standard output is not affected.
    if (::pipe2(from_child, O_CLOEXEC) != 0)
        return shell::fail(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    // The service's sources run through the front end's TypeScript runner, so no separate build is needed.
    std::string node = QM_NODE_EXECUTABLE;
    std::string runner = QM_VITE_NODE_SCRIPT;
    std::string script = QM_STAND_IN_MAIN;
    std::string args[] = {"--", "--port", "0", "--quiet", "--argon2-memory", "1024", "--argon2-iterations", "1"};
    // These are pointers into the strings above, which must stay unchanged until the spawn.
    std::vector<char*> argv{node.data(), runner.data(), script.data()};
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so errno is not consulted.
    const int spawned = ::posix_spawn(&pid, node.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent's write end must go as well, or the read below would never see the end of the
    // output when the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(from_child[1]);
    if (spawned != 0) {
        ::close(from_child[0]);
        return shell::fail(std::string("cannot start node: ") + std::strerror(spawned));
    }
    // From here the object owns the child, so the failure return below also stops and reaps it.
    auto service = std::make_unique<StandInProcess>();
    service->m_pid = pid;

    std::string output;
    pollfd waiting{from_child[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(start_timeout_ms);
    // "ready" may arrive split over two reads, so the whole output is searched each time. The 100
    // ms poll lets the deadline be checked while the child is silent.
    while (output.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (::poll(&waiting, 1, 100) <= 0)
            continue;
        char buffer[512];
        const ssize_t got = ::read(from_child[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(from_child[0]);
    service->origin = line_value(output, "origin");
    service->ca_file = line_value(output, "ca_file");
    if (service->origin.empty() || service->ca_file.empty())
        return shell::fail("the stand-in service did not start: " + output);
    return service;
}

// The wait after the signal reaps the child, so no zombie is left behind.
StandInProcess::~StandInProcess()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
}

} // namespace gui_testing
