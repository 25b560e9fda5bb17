#pragma once

#include <filesystem>
#include <string_view>

#include "shell/core/result.hpp"

// Booleans that belong to this computer rather than to the account. On Linux they live in a small JSON file in
// the application's configuration directory, the counterpart of the system preferences domain of other systems.
namespace device_prefs {

inline constexpr std::string_view file_name = "device-prefs.json";
inline constexpr std::string_view require_touch_id_key = "requireTouchIdOnResume"; // default false
inline constexpr std::string_view hide_when_inactive_key = "hideContentWhenInactive"; // default true

inline constexpr std::string_view create_key_error = "Could not create preference key.";
inline constexpr std::string_view save_error = "Could not save device preference.";

// The stored boolean, or the default when the file, the key or a boolean value is missing. A damaged file gives
// what can still be read of it. Never fails.
[[nodiscard]] bool read_bool(const std::filesystem::path& config_dir, std::string_view key, bool fallback);

// Stores the value, keeping the other keys, through an atomic write of the file. Of a damaged file it keeps what
// can still be read (the rest take their defaults) and says so in the log.
[[nodiscard]] shell::Result<void> write_bool(const std::filesystem::path& config_dir, std::string_view key, bool value);

} // namespace device_prefs
