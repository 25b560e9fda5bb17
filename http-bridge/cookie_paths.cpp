/*
 * Settles where the cookie jar file lives and gives it a private mode before its path is handed
 * out. resolve_active_cookie_path prepares the directory, then uses a jar already there, else
 * copies the one from the cache directory, else creates an empty file. clear_legacy_cookie_jar is
 * a separate step for a jar still left in the cache directory.
 */
#include "http-bridge/cookie_paths.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/core/atomic_file.hpp"

namespace http_bridge::cookie_paths {
namespace {

namespace fs = std::filesystem;

constexpr mode_t private_directory_mode = 0700;
constexpr mode_t private_file_mode = 0600;

bool path_exists(const fs::path& path)
{
    // lstat looks at the entry itself, so a symbolic link counts as present even when its target
    // is gone.
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0;
}

shell::Result<void> prepare_data_directory(const fs::path& data_dir)
{
    std::error_code error;
    fs::create_directories(data_dir, error);
    if (error)
        return shell::fail("cannot create " + data_dir.string() + ": " + error.message());
    struct stat info { };
    if (::stat(data_dir.c_str(), &info) != 0)
        return shell::fail("cannot read " + data_dir.string() + ": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
        return shell::fail(data_dir.string() + " is not a directory");
    // Set explicitly, because create_directories is subject to the umask and leaves the mode of an
    // existing directory alone.
    if (::chmod(data_dir.c_str(), private_directory_mode) != 0)
        return shell::fail("cannot set the mode of " + data_dir.string() + ": " + std::strerror(errno));
    // Linux has no system-wide backup exclusion; nothing to mark.
    return {};
}

// Copies the legacy jar into place. Returns false (and leaves the legacy jar) when the copy cannot be
// trusted; an error only when the verified jar cannot be made private.
shell::Result<bool> migrate(const fs::path& legacy, const fs::path& active)
{
    auto bytes = shell::read_file(legacy);
    if (!bytes || bytes->empty())
        return false;
    // The process id keeps two processes that migrate at once from sharing a temporary file.
    const std::string temp_suffix = ".migrate." + std::to_string(::getpid()) + ".tmp";
    if (!shell::write_file_atomically(active, *bytes, private_file_mode, shell::SyncToDisk::yes, temp_suffix))
        return false;
    auto copied = shell::read_file(active);
    // On a mismatch the new file is removed, so the caller finds no active jar and creates an
    // empty one. The legacy jar is unlinked only past this point.
    if (!copied || *copied != *bytes) {
        ::unlink(active.c_str());
        return false;
    }
    (void)chmod_0600(active);
    ::unlink(legacy.c_str());
    if (auto made_private = chmod_0600(active); !made_private)
        return tl::unexpected(made_private.error());
    return true;
}

} // namespace

shell::Result<void> chmod_0600(const fs::path& path)
{
    if (::chmod(path.c_str(), private_file_mode) != 0)
        return shell::fail("cannot set the mode of " + path.string() + ": " + std::strerror(errno));
    return {};
}

shell::Result<fs::path> resolve_active_cookie_path(const fs::path& data_dir, const fs::path& cache_dir)
{
    if (auto prepared = prepare_data_directory(data_dir); !prepared)
        return tl::unexpected(prepared.error());
    const fs::path active = data_dir / jar_file_name;
    const fs::path legacy = cache_dir / jar_file_name;

    // An existing jar wins over the legacy one, whose older cookies must not replace it.
    if (path_exists(active)) {
        if (path_exists(legacy))
            (void)chmod_0600(legacy);
        if (auto made_private = chmod_0600(active); !made_private)
            return tl::unexpected(made_private.error());
        return active;
    }
    if (path_exists(legacy)) {
        auto migrated = migrate(legacy, active);
        // An error is passed on, while false falls through to the creation of an empty jar.
        if (!migrated)
            return tl::unexpected(migrated.error());
        if (*migrated)
            return active;
        if (path_exists(legacy))
            (void)chmod_0600(legacy);
    }
    // The empty file loads as no cookies: parse_jar refuses empty text and open keeps its empty
    // store. From the next start on it counts as the active jar, so the copy is not tried again.
    if (!path_exists(active)) {
        if (auto created =
                shell::write_file_atomically(active, std::string_view(), private_file_mode, shell::SyncToDisk::yes);
            !created)
            return tl::unexpected(created.error());
    }
    if (auto made_private = chmod_0600(active); !made_private)
        return tl::unexpected(made_private.error());
    return active;
}

shell::Result<void> clear_legacy_cookie_jar(const fs::path& cache_dir)
{
    const fs::path legacy = cache_dir / jar_file_name;
    if (!path_exists(legacy))
        return {};
    (void)chmod_0600(legacy);
    if (::unlink(legacy.c_str()) != 0)
        return shell::fail("remove legacy cookie jar: " + std::string(std::strerror(errno)));
    return {};
}

} // namespace http_bridge::cookie_paths
