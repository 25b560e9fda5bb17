// A stand-in for the restarted application: waits for the instance it replaces as the application does, then
// writes its arguments, one a line, and "waited <pid> ended" (or "not ended") to the file named by
// QM_RESTART_MARKER, moved into place whole.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modules/app/restart.hpp"

int main(int argc, char** argv)
{
    const char* marker = std::getenv("QM_RESTART_MARKER");
    if (marker == nullptr)
        return 2;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::vector<std::string> rest = arguments;
    const auto waited = restart::take_wait_option(rest);
    const bool ended = waited && restart::wait_for_exit(*waited, restart::wait_limit);
    const std::string temporary = std::string(marker) + ".tmp";
    {
        std::ofstream out(temporary);
        for (const std::string& argument : arguments)
            out << argument << "\n";
        out << "waited " << (waited ? std::to_string(*waited) : "none") << (ended ? " ended" : " not ended") << "\n";
    }
    std::filesystem::rename(temporary, marker);
    return 0;
}
