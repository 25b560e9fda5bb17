/*
 * Keeps boolean device preferences in one JSON file, which is read afresh on each call. Reading
 * falls back to the caller's default on any problem, while writing merges one key into the stored
 * object and reports failure with a fixed text.
 */
#include "src/prefs/device_prefs.hpp"

#include <cstdio>
#include <system_error>

#include <nlohmann/json.hpp>

#include "shell/core/atomic_file.hpp"

namespace device_prefs {
namespace {

constexpr mode_t prefs_file_mode = 0600;

nlohmann::json load(const std::filesystem::path& file)
{
    auto text = shell::read_file(file);
    if (!text)
        return nlohmann::json::object();
    // With exceptions off, broken text gives a discarded value, which is not an object. Both "{"
    // and "[true]" therefore end up as an empty object.
    auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object())
        return nlohmann::json::object();
    return parsed;
}

} // namespace

bool read_bool(const std::filesystem::path& config_dir, std::string_view key, bool fallback)
{
    const auto prefs = load(config_dir / file_name);
    auto it = prefs.find(std::string(key));
    if (it == prefs.end() || !it->is_boolean())
        return fallback;
    return it->get<bool>();
}

shell::Result<void> write_bool(const std::filesystem::path& config_dir, std::string_view key, bool value)
{
    if (key.empty() || config_dir.empty())
        return shell::fail(std::string(create_key_error));
    std::error_code error;
    std::filesystem::create_directories(config_dir, error);
    if (error) {
        std::fprintf(stderr, "[device_prefs] cannot create the configuration directory: %s\n", error.message().c_str());
        return shell::fail(std::string(save_error));
    }
    const auto file = config_dir / file_name;
    // Starts from the stored object so that the other keys survive the write.
    auto prefs = load(file);
    prefs[std::string(key)] = value;
    auto written = shell::write_file_atomically(file, prefs.dump(2) + "\n", prefs_file_mode, shell::SyncToDisk::yes);
    if (!written) {
        std::fprintf(stderr, "[device_prefs] %s\n", written.error().message.c_str());
        // The detail goes to stderr only; the caller gets the fixed text.
        return shell::fail(std::string(save_error));
    }
    return {};
}

} // namespace device_prefs
