#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "modules/host/host.hpp"
#include "shell/core/result.hpp"

// Starting the application at login through an XDG autostart entry: "<identifier>.desktop" in
// $XDG_CONFIG_HOME/autostart, whose Exec line names the executable by its absolute path.
namespace autostart {

// The path as one argument of an Exec line: quoted, with '"', '`', '$' and '\' escaped inside the quotes and '%'
// doubled, then the value's own escapes applied (so a backslash is written as four).
[[nodiscard]] std::string exec_argument(std::string_view path);

// The whole entry.
[[nodiscard]] std::string desktop_entry(std::string_view name, const std::filesystem::path& executable);

// Whether an entry's text leaves it enabled: neither Hidden=true nor X-GNOME-Autostart-enabled=false in its
// [Desktop Entry] group.
[[nodiscard]] bool entry_enabled(std::string_view text);

class XdgAutostart final : public host::LaunchAtLogin {
public:
    // `entry` is the file's path; `executable` the absolute path the entry starts.
    XdgAutostart(std::filesystem::path entry, std::string name, std::filesystem::path executable)
        : m_entry(std::move(entry))
        , m_name(std::move(name))
        , m_executable(std::move(executable))
    {
    }

    // Writes the entry through a temporary sibling and a rename, or removes it.
    [[nodiscard]] shell::Result<void> set_enabled(bool enabled) override;
    // The entry exists and is not switched off inside.
    [[nodiscard]] shell::Result<bool> enabled() override;

private:
    std::filesystem::path m_entry;
    std::string m_name;
    std::filesystem::path m_executable;
};

// "autostart/<identifier>.desktop" beside the application's configuration directory (in $XDG_CONFIG_HOME).
[[nodiscard]] std::filesystem::path entry_path(
    const std::filesystem::path& config_directory, std::string_view identifier);

} // namespace autostart
