/*
 * Composes, writes, deletes and reads back the small text file that makes a desktop session start
 * the application at login. Turning the setting on replaces the whole file with a freshly composed
 * entry; turning it off deletes it. Existence alone does not count as enabled: the text is parsed
 * too, since an entry can stay on disk and still be switched off inside.
 */
#include "modules/app/autostart.hpp"

#include <system_error>

#include "shell/core/atomic_file.hpp"

namespace autostart {
namespace {

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string exec_argument(std::string_view path)
{
    // The quoting comes first: /opt/a$b becomes "/opt/a\$b", and the second pass then doubles the
    // backslash to give "/opt/a\\$b". In the other order the backslashes added by the quoting
    // would stay single.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        // A lone percent sign would start a field code in an Exec line.
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The value's own escapes come on top of the quoting.
    std::string value;
    for (char c : quoted) {
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        // A raw newline would end the Exec line in the middle of the path.
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        default:
            value += c;
        }
    }
    return value;
}

std::string desktop_entry(std::string_view name, const std::filesystem::path& executable)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
        std::string(name) +
        "\n"
        "Exec=" +
        exec_argument(executable.string()) +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
}

bool entry_enabled(std::string_view text)
{
    bool in_entry_group = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        // The last line may have no newline. Adding 1 to npos would wrap to 0 and return the same
        // text for ever, so that case empties it.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.starts_with('[')) {
            // Keys of a later group, such as [Desktop Action x], must not switch the entry off.
            in_entry_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry_group)
            continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = trim(line.substr(0, equals));
        const std::string_view value = trim(line.substr(equals + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return false;
    }
    // Text with neither key, even empty text, counts as enabled.
    return true;
}

shell::Result<void> XdgAutostart::set_enabled(bool enabled)
{
    std::error_code error;
    if (!enabled) {
        // Removing a missing file sets no error, so disabling twice succeeds.
        std::filesystem::remove(m_entry, error);
        if (error)
            return shell::fail(m_entry.string() + ": " + error.message());
        return {};
    }
    if (!m_executable.is_absolute())
        return shell::fail("the application's own path is not known");
    std::filesystem::create_directories(m_entry.parent_path(), error);
    if (error)
        return shell::fail(m_entry.parent_path().string() + ": " + error.message());
    return shell::write_file_atomically(m_entry, desktop_entry(m_name, m_executable), 0644, shell::SyncToDisk::yes);
}

shell::Result<bool> XdgAutostart::enabled()
{
    std::error_code error;
    if (!std::filesystem::exists(m_entry, error)) {
        // A failed check also comes back as false; only the error code tells it from a missing
        // entry.
        if (error)
            return shell::fail(m_entry.string() + ": " + error.message());
        return false;
    }
    auto text = shell::read_file(m_entry);
    if (!text)
        return tl::unexpected(text.error());
    return entry_enabled(*text);
}

std::filesystem::path entry_path(const std::filesystem::path& config_directory, std::string_view identifier)
{
    // With /home/u/.config/app and the identifier x this gives
    // /home/u/.config/autostart/x.desktop. A trailing slash on the directory would make
    // parent_path drop only the slash.
    return config_directory.parent_path() / "autostart" / (std::string(identifier) + ".desktop");
}

} // namespace autostart
