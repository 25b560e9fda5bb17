#include "modules/prefs/device_prefs.hpp"

#include <cstdio>
#include <regex>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "shell/core/atomic_file.hpp"

namespace device_prefs {
namespace {

constexpr mode_t prefs_file_mode = 0600;

// The settings still readable in a file that does not parse as a whole: every member written "name": true or
// "name": false, the later one winning, as in a whole file. A damaged file keeps its other settings this way
// when one of them is written; what cannot be read falls back to its default.
nlohmann::json salvage(std::string_view text)
{
    static const std::regex member(R"re("((?:[^"\\]|\\.)*)"\s*:\s*(true|false)\b)re");
    nlohmann::json kept = nlohmann::json::object();
    const std::string copy(text);
    for (auto it = std::sregex_iterator(copy.begin(), copy.end(), member); it != std::sregex_iterator(); ++it) {
        auto name = nlohmann::json::parse("\"" + (*it)[1].str() + "\"", nullptr, /*allow_exceptions=*/false);
        if (name.is_string())
            kept[name.get<std::string>()] = (*it)[2].str() == "true";
    }
    return kept;
}

enum class Damage { quiet, logged };

// The file's settings: all of them when it parses, what can be read of them when it does not.
nlohmann::json load(const std::filesystem::path& file, Damage damage)
{
    auto text = shell::read_file(file);
    if (!text)
        return nlohmann::json::object();
    auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object())
        return parsed;
    auto kept = salvage(*text);
    if (damage == Damage::logged)
        std::fprintf(stderr,
            "[device_prefs] %s is damaged; kept %zu readable setting(s), the rest take their defaults\n",
            file.filename().c_str(), kept.size());
    return kept;
}

} // namespace

bool read_bool(const std::filesystem::path& config_dir, std::string_view key, bool fallback)
{
    const auto prefs = load(config_dir / file_name, Damage::quiet);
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
    auto prefs = load(file, Damage::logged);
    prefs[std::string(key)] = value;
    auto written = shell::write_file_atomically(file, prefs.dump(2) + "\n", prefs_file_mode, shell::SyncToDisk::yes);
    if (!written) {
        std::fprintf(stderr, "[device_prefs] %s\n", written.error().message.c_str());
        return shell::fail(std::string(save_error));
    }
    return {};
}

} // namespace device_prefs
