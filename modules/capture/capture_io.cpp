/*
 * Reads, writes, flushes and measures the capture queue's files through POSIX calls, turning a
 * failed call into a CAPTURE_IO error in most functions. `write_synced_file` chains the smaller
 * steps: create, write, flush, close, stopping at the first failure. FileHandle owns a descriptor,
 * so early returns still close it, while functions taking a plain `fd` leave it open for their
 * caller. `read_exact_at` and `dir_size` report no cause, just false or a smaller sum.
 */
#include "modules/capture/capture_io.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace capture_store {
namespace {

constexpr mode_t private_file_mode = 0600;
constexpr mode_t private_directory_mode = 0700;

// Call it directly after the failing system call, since another call in between may overwrite
// errno.
tl::unexpected<CaptureError> fail_errno()
{
    return fail_io(system_error_text(errno));
}

// Owns the descriptor from the start, on the failure path too, so the caller must not close it. A
// directory's own size counts along with its content: a 100-byte file beside a 4096-byte
// subdirectory holding 50 bytes gives 4246. One descriptor stays open per level of nesting.
std::uint64_t dir_size_at(int directory_fd)
{
    // fdopendir takes over the descriptor, and closedir closes it.
    DIR* listing = ::fdopendir(directory_fd);
    if (!listing) {
        ::close(directory_fd);
        return 0;
    }
    std::uint64_t total = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info { };
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        total += static_cast<std::uint64_t>(info.st_size);
        if (S_ISDIR(info.st_mode)) {
            // O_NOFOLLOW matters although the entry was just seen to be a directory: it may have
            // been replaced by a link since.
            const int child =
                ::openat(::dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                total += dir_size_at(child);
        }
    }
    ::closedir(listing);
    return total;
}

} // namespace

FileHandle::~FileHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Leaves -1 behind, so the descriptor has one owner and is closed once.
FileHandle::FileHandle(FileHandle&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    // Without this test, assigning a handle to itself would close the descriptor and keep its
    // number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

// Needs a valid handle: on an empty one close(2) fails with EBADF. The member becomes -1 before
// the call, so the destructor does not close again, even after a failure.
CaptureResult<void> FileHandle::close_checked()
{
    // close(2) is never retried: after EINTR the descriptor is already gone and may belong to another thread.
    if (::close(std::exchange(m_fd, -1)) != 0)
        return fail_errno();
    return {};
}

std::string system_error_text(int error)
{
    return std::strerror(error);
}

CaptureResult<std::optional<std::vector<std::uint8_t>>> read_whole_file(const std::filesystem::path& path)
{
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        // A missing file is a normal answer, distinct from an empty file, which gives an empty
        // vector.
        if (errno == ENOENT)
            return std::optional<std::vector<std::uint8_t>>();
        return fail_errno();
    }
    std::vector<std::uint8_t> content;
    std::uint8_t buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail_errno();
        }
        if (got == 0)
            return std::optional(std::move(content));
        content.insert(content.end(), buffer, buffer + got);
    }
}

CaptureResult<FileHandle> create_private_file(const std::filesystem::path& path)
{
    // A symbolic link as the last part of the path makes the open fail, so the link's target is
    // not truncated.
    FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, private_file_mode));
    if (!file.valid())
        return fail_errno();
    return file;
}

// A write may take part of the data: if 4096 of 10000 bytes are accepted, the next round offers
// the remaining 5904. A count of 0 would otherwise repeat forever.
CaptureResult<void> write_all(int fd, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail_errno();
        }
        if (written == 0)
            return fail_io("write made no progress");
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

CaptureResult<void> sync_file(int fd)
{
    if (::fsync(fd) != 0)
        return fail_errno();
    return {};
}

// The flush follows the last write so that it covers the whole content, and the close result is
// returned because it can still report an error. A failure midway leaves a partial file at the
// path.
CaptureResult<void> write_synced_file(const std::filesystem::path& path, std::span<const std::uint8_t> content)
{
    auto file = create_private_file(path);
    if (!file)
        return tl::unexpected(file.error());
    if (auto written = write_all(file->get(), content); !written)
        return written;
    if (auto synced = sync_file(file->get()); !synced)
        return synced;
    return file->close_checked();
}

CaptureResult<void> sync_directory(const std::filesystem::path& directory)
{
    FileHandle handle(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle.valid())
        return fail_errno();
    return sync_file(handle.get());
}

CaptureResult<void> make_private_directory(const std::filesystem::path& directory)
{
    std::error_code error;
    // A bare relative name has an empty parent path, which is skipped. Created parents get the
    // default permissions; the private mode is set on the last directory alone.
    if (directory.has_parent_path())
        std::filesystem::create_directories(directory.parent_path(), error);
    if (error)
        return fail_io(error.message());
    if (::mkdir(directory.c_str(), private_directory_mode) != 0 && errno != EEXIST)
        return fail_errno();
    // mkdir applies the umask, and a directory made earlier may carry wider permissions.
    if (::chmod(directory.c_str(), private_directory_mode) != 0)
        return fail_errno();
    return {};
}

// For a non-empty buffer, a result below its size means the file ended: with 3 bytes left, a
// 4-byte buffer gives 3, and the next call gives 0.
CaptureResult<std::size_t> fill(int fd, std::span<std::uint8_t> buffer)
{
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail_errno();
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

// Uses pread, so the descriptor's own position does not move and sequential reads with `fill` are
// undisturbed. After false the buffer may be partly overwritten.
bool read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t got = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::uint64_t dir_size(const std::filesystem::path& directory)
{
    // A missing directory, or a link in its place, gives 0. The descriptor passes to
    // `dir_size_at`, which closes it.
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    return dir_size_at(fd);
}

} // namespace capture_store
