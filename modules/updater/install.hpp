#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "shell/core/result.hpp"

// The self-updating install on disk:
//   <root>/versions/<version>/   one folder per installed version (bin/quillmark in each)
//   <root>/current               a symbolic link to versions/<version>, switched by renaming a new link over it
//   <root>/bin/quillmark         the launcher the desktop entries name; it runs current/bin/quillmark
namespace updater {

// The install root the executable lies in, when it has the shape above and the root can be written; nothing
// otherwise (a development build, a system package).
[[nodiscard]] std::optional<std::filesystem::path> install_root_of(const std::filesystem::path& executable);

// The launcher of an install root, which the desktop and autostart entries name: it runs `current`.
[[nodiscard]] std::filesystem::path launcher_of(const std::filesystem::path& root);

// What a desktop entry starts for this executable: the launcher when it runs from an install root, else itself.
[[nodiscard]] std::filesystem::path entry_executable(const std::filesystem::path& executable);

// Installs a verified release archive (a gzipped tar whose entries all lie under "<version>/"): extracts it into
// a staging folder, refusing any entry that would land outside it (a ".." part, an absolute path, a link leading
// out, a device or other special file) and dropping owners and set-id bits; syncs it; renames it to
// versions/<version>; then renames a new `current` link over the old one. The running version is never removed;
// versions other than the running and the new one are. On failure `current` is unchanged and the archive kept.
[[nodiscard]] shell::Result<void> install_release(const std::filesystem::path& root, std::string_view version,
    const std::filesystem::path& archive, std::string_view running_version);

} // namespace updater
