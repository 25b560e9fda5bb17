/*
 * Makes a directory exist with owner-only access, stopping with an error at the first check that
 * fails.
 */
#include "src/vault_platform.hpp"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace vault_platform {

shell::Result<void> protect_directory(const std::filesystem::path& directory)
{
    constexpr mode_t private_mode = 0700;
    std::error_code error;
    // The error is not read here: if nothing was created, lstat below fails and reports it.
    std::filesystem::create_directories(directory, error);
    struct stat info { };
    if (::lstat(directory.c_str(), &info) != 0)
        return shell::fail("cannot inspect " + directory.string() + ": " + std::strerror(errno));
    // Must precede chmod, which would follow a symbolic link and change its target's mode.
    if (!S_ISDIR(info.st_mode))
        return shell::fail(directory.string() + " is not a directory");
    if (::chmod(directory.c_str(), private_mode) != 0)
        return shell::fail("cannot protect " + directory.string() + ": " + std::strerror(errno));
    return {};
}

} // namespace vault_platform
