#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <sys/types.h>

#include "shell/core/result.hpp"

namespace shell {

enum class SyncToDisk {
    yes, // data that must survive a crash: flushed before the rename, directory flushed after it
    no, // small files that are cheap to lose
};

// The one way files are written: into a temporary sibling, optionally flushed, then renamed over the target,
// so a reader sees the old file or the new one and never half of either. On failure the target is untouched
// and the temporary file is removed.
[[nodiscard]] Result<void> write_file_atomically(const std::filesystem::path& target,
    std::span<const std::byte> content, mode_t mode, SyncToDisk sync, std::string_view temp_suffix = ".tmp");

[[nodiscard]] Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view content,
    mode_t mode, SyncToDisk sync, std::string_view temp_suffix = ".tmp");

// Reads a whole regular file. A missing file, a directory or a read error is an error, never an exception.
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path);

} // namespace shell
