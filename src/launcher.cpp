// The program the desktop starts for the application: a launch while an instance runs is handed to it at once
// (see hand_over.hpp); any other launch becomes the full program, which sits beside this one, with the same
// arguments and process.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "modules/launch/hand_over.hpp"
#include "shell/core/app_config.hpp"

namespace {

constexpr const char* full_program_name = "quillmark";

int start_full_program(char** argv)
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        std::fprintf(stderr, "cannot find the application: %s\n", error.message().c_str());
        return 127;
    }
    const std::string program = (self.parent_path() / full_program_name).string();
    argv[0] = const_cast<char*>(program.c_str());
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 127;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (const auto request = hand_over::read_request(arguments)) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus != nullptr) {
            const auto sent = hand_over::send(bus, shell::generated_app_config().identifier, *request);
            switch (sent.outcome) {
            case hand_over::Outcome::handed_over:
                return 0;
            case hand_over::Outcome::failed:
                std::fprintf(stderr, "cannot reach the running application: %s\n", sent.error.c_str());
                return 1;
            case hand_over::Outcome::no_instance:
                break;
            }
        }
        // Without a session bus the full program says what it can do without one.
    }
    return start_full_program(argv);
}
