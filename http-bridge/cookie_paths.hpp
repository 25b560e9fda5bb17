#pragma once

#include <filesystem>
#include <string_view>

#include "shell/core/result.hpp"

namespace http_bridge::cookie_paths {

inline constexpr std::string_view jar_file_name = ".cookies";

// Prepares the data directory (created when missing, mode 0700) and returns the path of the jar file in it,
// which exists afterwards with mode 0600. On the first start after an older version, the jar that version
// kept in the cache directory is copied over, verified byte for byte and only then removed; when anything in
// that copy fails, the old jar stays where it was (mode 0600) and the new one starts empty.
[[nodiscard]] shell::Result<std::filesystem::path> resolve_active_cookie_path(
    const std::filesystem::path& data_dir, const std::filesystem::path& cache_dir);

// Sets an existing file's mode to 0600; a missing file or a failure is an error.
[[nodiscard]] shell::Result<void> chmod_0600(const std::filesystem::path& path);

// Removes the jar an older version kept in the cache directory, once the user has signed in with this one.
// Nothing to remove is success. The file is made private first so its cookies are never readable by others
// while it goes. Fails with "remove legacy cookie jar: " and the system's text.
[[nodiscard]] shell::Result<void> clear_legacy_cookie_jar(const std::filesystem::path& cache_dir);

} // namespace http_bridge::cookie_paths
