#include "modules/vault/vault_platform.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

namespace vault_platform {
namespace {

using vault_core::VaultError;

constexpr mode_t private_directory_mode = 0700;

// Closes the descriptor it owns on every path.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    [[nodiscard]] int get() const { return m_fd; }

private:
    int m_fd;
};

vault_core::VaultResult<void> create_when_missing(const std::filesystem::path& directory)
{
    struct stat info { };
    if (::lstat(directory.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode))
            return shell::fail(VaultError::INVALID_PATH);
        return {};
    }
    if (errno != ENOENT)
        return shell::fail(VaultError::IO);
    // Mode 0777 before the process's file-creation mask, as for any directory the user creates.
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
        return shell::fail(VaultError::IO);
    return {};
}

} // namespace

vault_core::VaultResult<void> protect_directory(const std::filesystem::path& directory)
{
    if (auto created = create_when_missing(directory); !created)
        return created;

    // The mode is set through a descriptor opened without following a link, so that a link put in the
    // directory's place after the check above is refused instead of having its target's mode changed.
    Descriptor opened(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (opened.get() < 0)
        return shell::fail(errno == ELOOP || errno == ENOTDIR ? VaultError::INVALID_PATH : VaultError::IO);
    if (::fchmod(opened.get(), private_directory_mode) != 0)
        return shell::fail(VaultError::IO);

    const std::string& text = directory.native();
    if (!g_utf8_validate_len(text.data(), text.size(), nullptr))
        return shell::fail(VaultError::INVALID_PATH);
    return {};
}

} // namespace vault_platform
