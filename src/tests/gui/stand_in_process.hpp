#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>

#include "shell/core/result.hpp"

namespace gui_testing {

// The stand-in note service (test-service/), run by Node from its sources for one test, with cheap key
// derivation. Stopped when the object goes.
class StandInProcess {
public:
    [[nodiscard]] static shell::Result<std::unique_ptr<StandInProcess>> start();
    StandInProcess() = default;
    ~StandInProcess();
    StandInProcess(const StandInProcess&) = delete;
    StandInProcess& operator=(const StandInProcess&) = delete;

    std::string origin; // "https://127.0.0.1:<port>"
    std::filesystem::path ca_file; // the throw-away authority to trust

private:
    pid_t m_pid = -1;
};

} // namespace gui_testing
