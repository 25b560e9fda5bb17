/*
 * Writes whole files through a temporary file and a rename, and reads whole regular files back. A
 * write opens the temporary file, sets its mode, writes, optionally syncs, closes and only then
 * renames. Once the file is open, a failure up to and including the rename goes through give_up,
 * which removes the temporary file, while Fd closes descriptors that are still open on return.
 */
#include "shell/core/atomic_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {
namespace {

std::string errno_text(std::string_view what, const std::filesystem::path& path, int error)
{
    return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

class Fd {
public:
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    // close(2) reports delayed write errors on some file systems, so its result matters for new files.
    [[nodiscard]] int close_checked()
    {
        // Cleared before the close so the destructor cannot close the number a second time, when
        // it may already belong to another file.
        int fd = m_fd;
        m_fd = -1;
        return ::close(fd);
    }

private:
    int m_fd;
};

} // namespace

Result<void> write_file_atomically(const std::filesystem::path& target, std::span<const std::byte> content, mode_t mode,
    SyncToDisk sync, std::string_view temp_suffix)
{
    // Appends to the file name, so "a.json" gives "a.json.tmp" in the same directory; rename
    // cannot cross file systems.
    std::filesystem::path temp = target;
    temp += std::string(temp_suffix);
    // O_NOFOLLOW makes the open fail if a symbolic link sits at the temporary name, rather than
    // truncating the file it points to.
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0)
        return fail(errno_text("cannot create", temp, errno));
    auto give_up = [&](std::string message) -> Result<void> {
        ::unlink(temp.c_str());
        return fail(std::move(message));
    };
    // O_CREAT applies the umask and keeps the mode of an existing leftover; set it explicitly.
    if (::fchmod(fd.get(), mode) != 0)
        return give_up(errno_text("cannot set mode of", temp, errno));
    const auto* data = reinterpret_cast<const char*>(content.data());
    std::size_t left = content.size();
    // write may take fewer bytes than asked: if 4 of 10 are taken, the next round starts at offset
    // 4 with 6 left. Empty content skips the loop and gives an empty file.
    while (left > 0) {
        ssize_t written = ::write(fd.get(), data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return give_up(errno_text("cannot write", temp, errno));
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (sync == SyncToDisk::yes && ::fsync(fd.get()) != 0)
        return give_up(errno_text("cannot sync", temp, errno));
    if (fd.close_checked() != 0)
        return give_up(errno_text("cannot close", temp, errno));
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return give_up(errno_text("cannot move into place", target, errno));
    if (sync == SyncToDisk::yes) {
        // A bare name such as "a.json" has no parent path; its directory is the current one.
        std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
        Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir_fd.get() < 0 || ::fsync(dir_fd.get()) != 0)
            return fail(errno_text("cannot sync directory", dir, errno));
    }
    return {};
}

Result<std::string> read_file(const std::filesystem::path& path)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(errno_text("cannot open", path, errno));
    struct stat info { };
    // Opening a directory read-only succeeds, so the type is checked on the open descriptor.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return fail(path.string() + " is not a regular file");
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno_text("cannot read", path, errno));
        }
        if (got == 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view content, mode_t mode,
    SyncToDisk sync, std::string_view temp_suffix)
{
    return write_file_atomically(
        target, std::as_bytes(std::span(content.data(), content.size())), mode, sync, temp_suffix);
}

} // namespace shell
