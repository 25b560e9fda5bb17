// Fuzz target for the preference files' readers: the integration preferences' strict reader and the device
// preferences' file, as found on disk at start.
//
// Input: the text of "integration.json"; when it starts with "D\n", the text of "device-prefs.json".
//
// Properties: reading ends in preferences or the defaults, never a fault; integration preferences read, put into
// shape and written again read back the same; a device preference written over any file reads back as written,
// and the file's other boolean preferences stay as they were.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "device_prefs.hpp"
#include "integration_prefs.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

namespace fs = std::filesystem;
using fuzz::require;

// A directory in memory where there is one: device preferences are written with a flush to the disk.
class ConfigDir {
public:
    ConfigDir()
    {
        std::string name =
            (fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) / "qm-prefs-fuzz-XXXXXX";
        require(::mkdtemp(name.data()) != nullptr, "making a directory");
        m_path = name;
    }
    ~ConfigDir()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    ConfigDir(const ConfigDir&) = delete;
    ConfigDir& operator=(const ConfigDir&) = delete;
    [[nodiscard]] const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

void check_integration(std::string_view text)
{
    auto read = prefs::parse_integration_file(text);
    if (!read)
        return;
    const prefs::IntegrationPrefs shaped = prefs::normalise(*read);
    require(prefs::normalise(shaped) == shaped, "putting preferences into shape twice changes nothing");
    auto again = prefs::parse_integration_file(shaped.to_json().dump(2));
    require(again.has_value(), "written preferences read back");
    require(*again == shaped, "written preferences read back the same");
}

void check_device(std::string_view text)
{
    static const ConfigDir dir;
    const fs::path file = dir.path() / device_prefs::file_name;
    {
        std::error_code ignored;
        fs::remove(file, ignored);
        std::ofstream out(file, std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const auto before = nlohmann::json::parse(text, nullptr, false);
    const bool hide = device_prefs::read_bool(dir.path(), device_prefs::hide_when_inactive_key, true);
    if (before.is_object()) {
        const auto it = before.find(std::string(device_prefs::hide_when_inactive_key));
        require(hide == (it != before.end() && it->is_boolean() ? it->get<bool>() : true), "a stored boolean is read");
    }
    const bool wanted = !device_prefs::read_bool(dir.path(), device_prefs::require_touch_id_key, false);
    require(device_prefs::write_bool(dir.path(), device_prefs::require_touch_id_key, wanted).has_value(), "a write");
    require(device_prefs::read_bool(dir.path(), device_prefs::require_touch_id_key, !wanted) == wanted,
        "a written preference reads back");
    require(device_prefs::read_bool(dir.path(), device_prefs::hide_when_inactive_key, true) == hide,
        "writing one preference keeps the others");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::as_text(data, size);
    if (input.starts_with("D\n"))
        check_device(input.substr(2));
    else
        check_integration(input);
    return 0;
}
