#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/result.hpp"

namespace shell {
class ArgReader;
}

namespace prefs {

// The user's desktop-integration choices, kept natively in "integration.json" in the configuration directory.
struct ReminderPrefs {
    bool enabled = false;
    std::uint8_t hour = 8;
    std::uint8_t minute = 0;
    bool show_task_names = false;

    bool operator==(const ReminderPrefs&) const = default;
};

struct IntegrationPrefs {
    bool keep_in_menu_bar = true;
    std::optional<std::string> quick_note_shortcut = std::string("Control+Alt+KeyN"); // empty: no shortcut
    std::uint32_t lock_after_minutes = 0; // one of 0, 1, 5, 15, 60 once normalised; 0 never locks
    ReminderPrefs reminders;

    bool operator==(const IntegrationPrefs&) const = default;

    // Reads a record by the rules shared by the file and the command argument: missing keys take their
    // defaults, unknown keys are ignored, a wrong type or an out-of-range number is an error.
    [[nodiscard]] static shell::Result<IntegrationPrefs> from_json(const nlohmann::json& value);
    [[nodiscard]] nlohmann::ordered_json to_json() const;
    // Reads the argument "next" of integration_prefs_set by the same rules; the error rejects the call.
    [[nodiscard]] static shell::Result<IntegrationPrefs> from_command(const shell::ArgReader& args);
};

// Puts a record into its allowed shape: an unknown lock interval becomes 0, an impossible reminder time 08:00,
// a blank shortcut none.
[[nodiscard]] IntegrationPrefs normalise(IntegrationPrefs prefs);

// Parses the text of "integration.json": also refuses a key repeated within one object and trailing text.
[[nodiscard]] shell::Result<IntegrationPrefs> parse_integration_file(std::string_view text);

// The file's text: pretty JSON, two-space indent, no newline at the end.
[[nodiscard]] std::string serialise_integration_file(const IntegrationPrefs& prefs);

inline constexpr std::string_view integration_file_name = "integration.json";

// Managed state: the preferences of this run and the file they came from.
class PrefsState {
public:
    // Never fails: a missing, unreadable or invalid file gives the defaults. Nothing is written back.
    [[nodiscard]] static std::shared_ptr<PrefsState> load(std::filesystem::path path);

    PrefsState(std::filesystem::path path, IntegrationPrefs prefs)
        : m_path(std::move(path))
        , m_prefs(normalise(std::move(prefs)))
    {
    }

    [[nodiscard]] IntegrationPrefs get() const;
    // Normalises the record, writes it to a temporary sibling (synced) and renames that over the file, then keeps
    // it in memory. On failure the system's text; the file in place and the record in memory are unchanged.
    [[nodiscard]] shell::Result<IntegrationPrefs> set(IntegrationPrefs next);
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path; // fixed for the whole run
    mutable std::mutex m_mutex; // guards m_prefs
    IntegrationPrefs m_prefs;
};

} // namespace prefs
