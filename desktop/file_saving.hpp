#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "desktop/windows.hpp"
#include "shell/core/dispatcher.hpp"
#include "shell/core/save_targets.hpp"

namespace desktop {

struct FileSavingServices {
    Windows& windows;
    std::shared_ptr<shell::SaveTargets> targets;
    // Development builds driven by automation: the dialog is not shown and answers with this folder joined with
    // the proposed name, as if the user had accepted it there.
    std::optional<std::filesystem::path> automation_folder;
};

// The save dialog and the whole-file write for downloads:
//   dialog: save {defaultPath, title} -> the picked path as text, or null when cancelled. The native file chooser,
//           over the calling window, asking before it replaces a file; it proposes only the last segment of
//           defaultPath (a name from whoever attached the file) and starts in the download folder.
//   fs:     write_file, raw body, header "qm-path" (the picked path, percent-encoded) -> null. Only a path the
//           dialog gave this window; written to a temporary sibling, synced and moved into place.
[[nodiscard]] shell::Result<void> define_file_saving_operations(
    shell::CommandRegistry& registry, FileSavingServices services);

} // namespace desktop
