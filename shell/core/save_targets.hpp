#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "shell/core/result.hpp"

namespace shell {

// The name a save dialog proposes for a file whose name came from someone else (an attachment's uploader): only
// its last path segment, without control characters, so that "../../.config/autostart/x.desktop" proposes
// "x.desktop". Empty when nothing usable is left ("", ".", "..", a name of slashes).
[[nodiscard]] std::string proposed_file_name(std::string_view name);

// The files the user picked in a save dialog for a window. A page may write a whole file only to such a path,
// named exactly as the dialog gave it to the page, so that a page (or a script injected into it) cannot write
// wherever the user can. Kept for the run; shared between the main thread and the pools: interior lock.
class SaveTargets {
public:
    static constexpr std::size_t max_targets = 1024; // the oldest go first beyond this

    void admit(std::string_view window_label, const std::filesystem::path& path);

    // The picked path behind the text a page sent. Refuses relative paths, paths with "." or ".." segments and
    // any path the dialog did not give this window.
    [[nodiscard]] Result<std::filesystem::path> check(std::string_view window_label, std::string_view text) const;

private:
    struct Target {
        std::string window_label;
        std::filesystem::path path;
        std::string text; // as the page received it
    };

    mutable std::mutex m_mutex; // guards m_targets
    std::deque<Target> m_targets; // oldest first
};

// Writes the bytes to a picked path: into a temporary sibling, synced, then moved into place.
[[nodiscard]] Result<void> write_saved_file(
    const SaveTargets& targets, std::string_view window_label, std::string_view text, std::span<const std::byte> bytes);

} // namespace shell
