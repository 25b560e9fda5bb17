#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "modules/capture/capture_format.hpp"

// The capture queue's file-system steps over POSIX descriptors, with failures as capture errors that carry the
// system's text. Every file the queue writes is flushed before the rename that publishes it.
namespace capture_store {

// An owned file descriptor, closed on release.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd)
        : m_fd(fd)
    {
    }
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    // Closes now and reports the error close(2) gives for delayed writes.
    [[nodiscard]] CaptureResult<void> close_checked();

private:
    int m_fd = -1;
};

[[nodiscard]] std::string system_error_text(int error);

// The whole content of a file, or none when it does not exist.
[[nodiscard]] CaptureResult<std::optional<std::vector<std::uint8_t>>> read_whole_file(
    const std::filesystem::path& path);

// Creates (or truncates) a file only the user can read, writes the bytes and flushes them to stable storage.
[[nodiscard]] CaptureResult<void> write_synced_file(
    const std::filesystem::path& path, std::span<const std::uint8_t> content);

// Creates (or truncates) a file only the user can read, for writing.
[[nodiscard]] CaptureResult<FileHandle> create_private_file(const std::filesystem::path& path);

// Writes all bytes; a write interrupted by a signal is repeated, one that makes no progress is a failure.
[[nodiscard]] CaptureResult<void> write_all(int fd, std::span<const std::uint8_t> bytes);

[[nodiscard]] CaptureResult<void> sync_file(int fd);
// Flushes a directory's entries (names added, renamed or removed) to stable storage.
[[nodiscard]] CaptureResult<void> sync_directory(const std::filesystem::path& directory);

// Creates the directory, with missing parents, and leaves it with mode 0700 whether it was there or not.
[[nodiscard]] CaptureResult<void> make_private_directory(const std::filesystem::path& directory);

// Reads from the file into the buffer until it is full or the file ends; gives the number of bytes read.
[[nodiscard]] CaptureResult<std::size_t> fill(int fd, std::span<std::uint8_t> buffer);

// Reads exactly buffer.size() bytes at the offset; false on a short read or an error.
[[nodiscard]] bool read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer);

// The sum of the sizes of every entry below the directory, symbolic links not followed; whatever cannot be read
// counts as 0.
[[nodiscard]] std::uint64_t dir_size(const std::filesystem::path& directory);

} // namespace capture_store
